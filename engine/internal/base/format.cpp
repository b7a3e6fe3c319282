/*
 * Implements the template formatter and Go-style quoting. formatArgs scans the template once,
 * takes arguments in order, reads an optional '+' and '.N' before each verb, and passes the verb
 * and the argument's variant to render, which appends text or reports a mismatch written as
 * %!verb(kind). quote walks the text one UTF-8 sequence at a time through decodeRune.
 */
#include "base/format.hpp"

#include <charconv>
#include <cstdio>

namespace lirato {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at `s[i]`; returns the rune and its length, or -1 and 1 when
// the bytes there are not valid UTF-8.
std::pair<std::int32_t, std::size_t> decodeRune(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  // The lead byte's high bits give the length and its payload bits; e.g. 0xC3 0xA9 gives
  // (0x03<<6)|0x29 = 0xE9 with length 2.
  std::size_t len = 0;
  std::int32_t rune = 0;
  std::int32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, rune = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, rune = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (i + len > s.size()) return {-1, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    rune = (rune << 6) | (b & 0x3F);
  }
  // Overlong forms (C0 80 decodes to 0, below min 0x80), values past U+10FFFF and surrogates are
  // refused, so each byte is either part of one valid rune or escaped on its own.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return {-1, 1};
  return {rune, len};
}

// C0 controls, DEL, C1 controls and four invisible or line-breaking code points count as
// unprintable, so quote escapes them.
bool printableRune(std::int32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0x9F) return false;  // C1 controls
  return r != 0xAD && r != 0x2028 && r != 0x2029 && r != 0xFEFF;
}

void appendHexEscape(std::string& out, char kind, std::uint32_t value, int digits) {
  out += '\\';
  out += kind;
  // Emits exactly `digits` hex digits, highest first: value 0x1F with 2 digits uses shifts 4 and
  // 0, giving \x1f.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

std::string shortestDouble(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "NaN";
  return std::string(buf, end);
}

std::string fixedDouble(double v, int precision) {
  char buf[512];
  // snprintf returns the full length even when it truncates, so a longer result (1e308 with 300
  // decimals) is written again into a buffer of n+1 for the terminator, which resize then drops.
  const int n = std::snprintf(buf, sizeof buf, "%.*f", precision, v);
  if (n < 0) return "NaN";
  if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", precision, v);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

std::string listText(const FormatArg::List& list, bool quoted) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    if (i) out += ' ';
    // Only lists built from strings quote their items; integer lists print bare even under %q.
    out += quoted && list.strings ? quote(list.items[i]) : list.items[i];
  }
  return out + "]";
}

std::string fieldsText(const Fields& f, bool named) {
  std::string out = "{";
  for (std::size_t i = 0; i < f.items.size(); ++i) {
    if (i) out += ' ';
    if (named) out += f.items[i].first + ':';
    out += f.items[i].second;
  }
  return out + "}";
}

const char* kindName(const FormatArg::Value& v) {
  // The indices follow the order of the types in FormatArg::Value; the last one, List, falls to
  // default.
  switch (v.index()) {
    case 0: return "string";
    case 1: return "bool";
    case 2: return "int";
    case 3: return "uint";
    case 4: return "float";
    case 5: return "error";
    case 6: return "record";
    default: return "list";
  }
}

// Renders one placeholder; returns false when the argument does not fit the verb.
bool render(std::string& out, char verb, bool plus, int precision, const FormatArg::Value& v, Error* wrapped) {
  // Each type accepts only its own verbs; falling out of its branch returns false. A %w on an
  // Error stores it in *wrapped, so with two %w the later one wins.
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if (verb == 's' || verb == 'v') return out += x, true;
          if (verb == 'q') return out += quote(x), true;
        } else if constexpr (std::is_same_v<T, bool>) {
          if (verb == 'v' || verb == 't') return out += x ? "true" : "false", true;
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          if (verb == 'd' || verb == 'v') return out += std::to_string(x), true;
        } else if constexpr (std::is_same_v<T, double>) {
          // Without a precision, %f prints six decimals.
          if (verb == 'f') return out += fixedDouble(x, precision < 0 ? 6 : precision), true;
          if (verb == 'v') return out += shortestDouble(x), true;
        } else if constexpr (std::is_same_v<T, Error>) {
          if (verb == 'w') {
            if (wrapped) *wrapped = x;
            return out += x.text(), true;
          }
          if (verb == 's' || verb == 'v') return out += x.text(), true;
          if (verb == 'q') return out += quote(x.text()), true;
        } else if constexpr (std::is_same_v<T, Fields>) {
          if (verb == 'v') return out += fieldsText(x, plus), true;
        } else {
          if (verb == 'v' || verb == 's' || verb == 'd' || verb == 'q') return out += listText(x, verb == 'q'), true;
        }
        return false;
      },
      v);
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto [rune, len] = decodeRune(text, i);
    if (rune < 0) {
      // An invalid byte is shown alone, as \xff for byte 0xFF, and the scan advances by one byte.
      appendHexEscape(out, 'x', static_cast<unsigned char>(text[i]), 2);
    } else if (rune == '"' || rune == '\\') {
      out += '\\';
      out += static_cast<char>(rune);
    } else if (printableRune(rune)) {
      out.append(text.substr(i, len));
    } else {
      switch (rune) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (rune < 0x80) {
            appendHexEscape(out, 'x', static_cast<std::uint32_t>(rune), 2);
          } else if (rune <= 0xFFFF) {
            appendHexEscape(out, 'u', static_cast<std::uint32_t>(rune), 4);
          } else {
            appendHexEscape(out, 'U', static_cast<std::uint32_t>(rune), 8);
          }
      }
    }
    i += len;
  }
  return out + "\"";
}

std::string formatArgs(std::string_view tmpl, std::span<const FormatArg> args, Error* wrapped) {
  std::string out;
  out.reserve(tmpl.size() + 16 * args.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    const char c = tmpl[i];
    // A '%' as the template's last character is copied as it is.
    if (c != '%' || i + 1 >= tmpl.size()) {
      out += c;
      continue;
    }
    ++i;
    if (tmpl[i] == '%') {
      out += '%';
      continue;
    }
    bool plus = false;
    int precision = -1;
    if (tmpl[i] == '+') {
      plus = true;
      // A template that ends inside a placeholder stops the output there, without any marker.
      if (++i >= tmpl.size()) break;
    }
    if (tmpl[i] == '.') {
      precision = 0;
      while (++i < tmpl.size() && tmpl[i] >= '0' && tmpl[i] <= '9') precision = precision * 10 + (tmpl[i] - '0');
      if (i >= tmpl.size()) break;
    }
    const char verb = tmpl[i];
    // Once the arguments run out, each further placeholder shows %!verb(MISSING).
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg::Value& v = args[next++].value();
    // A mismatch keeps the argument consumed: format("%d items", "x") gives "%!d(string) items".
    if (!render(out, verb, plus, precision, v, wrapped)) {
      out += "%!";
      out += verb;
      out += '(';
      out += kindName(v);
      out += ')';
    }
  }
  return out;
}

}  // namespace lirato
