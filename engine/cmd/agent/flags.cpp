/*
 * Parses command-line flags into caller-owned variables. Registering a flag writes its default
 * into the target at once, so flags never given keep their defaults. parse walks the arguments
 * until "--" or the first non-flag, sets each value through `set` and keeps the remainder in
 * rest_. Errors print the message and the usage listing before returning.
 */
#include "flags.hpp"

#include <charconv>

#include "base/format.hpp"

namespace lirato::agent {

// One shared instance is returned on every call, so a help request can be recognised among
// returned errors.
const Error& FlagSet::HelpRequested() {
  static const Error help("se pidio la ayuda");
  return help;
}

void FlagSet::text(const std::string& name, std::string* target, std::string def, std::string usage) {
  *target = def;
  // Registering a name again replaces the earlier record; the default is copied into the target
  // before being moved here.
  flags_[name] = Flag{true, target, nullptr, std::move(def), 0, std::move(usage)};
}

void FlagSet::integer(const std::string& name, std::int64_t* target, std::int64_t def, std::string usage) {
  *target = def;
  flags_[name] = Flag{false, nullptr, target, {}, def, std::move(usage)};
}

void FlagSet::printUsage(std::ostream& out) const {
  out << "Uso de " << name_ << ":\n";
  for (const auto& [name, f] : flags_) {
    out << "  -" << name << (f.isText ? " texto" : " entero") << "\n    \t" << f.usage;
    // The listing is sorted by name; a default is shown only when it is non-empty text or a
    // nonzero integer.
    if (f.isText && !f.defText.empty()) out << " (predeterminado " << quote(f.defText) << ")";
    if (!f.isText && f.defInteger != 0) out << " (predeterminado " << f.defInteger << ")";
    out << "\n";
  }
}

Error FlagSet::set(const std::string& name, Flag& flag, const std::string& value) {
  if (flag.isText) {
    *flag.text = value;
    return {};
  }
  std::int64_t v = 0;
  const char* first = value.data();
  const char* last = value.data() + value.size();
  // One leading '+' is allowed; the rest must parse completely as base-10. "+" alone, "12x" and ""
  // all fail, and a value beyond int64 is reported as out of range.
  if (first != last && *first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (value.empty() || ec != std::errc() || ptr != last) {
    return errorf("valor %q invalido para el flag -%s: %s", value, name,
                  ec == std::errc::result_out_of_range ? "fuera de rango" : "no es un numero entero");
  }
  *flag.integer = v;
  return {};
}

Error FlagSet::parse(const std::vector<std::string>& args, std::ostream& out) {
  rest_.clear();
  const auto failWith = [&](Error err) {
    out << err.text() << "\n";
    printUsage(out);
    return err;
  };
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" or any argument not starting with '-' ends the flags; "-5" would be read as a
    // flag named "5".
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {
      ++i;
      break;
    }
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    // Rejects names starting with a third dash or "=", such as "---x" or "-=v".
    if (name.empty() || name[0] == '-' || name[0] == '=') return failWith(errorf("sintaxis de flag invalida: %s", arg));
    std::string value;
    bool hasValue = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Help is recognised only when no flag of that name was registered.
      if (name == "help" || name == "h") {
        printUsage(out);
        return HelpRequested();
      }
      return failWith(errorf("flag no definido: -%s", name));
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return failWith(errorf("el flag necesita un argumento: -%s", name));
      // The next argument is taken as the value even if it starts with '-': "-server -x" sets
      // server to "-x".
      value = args[++i];
    }
    if (Error err = set(name, it->second, value)) return failWith(err);
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

}  // namespace lirato::agent
