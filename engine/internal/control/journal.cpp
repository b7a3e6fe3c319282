#include "control/journal.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <limits>
#include <streambuf>
#include <vector>

#include "base/clock.hpp"
#include "base/encoding.hpp"
#include "base/file.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "base/log.hpp"

namespace lirato::control {

namespace {

lirato::Error persistenceError(lirato::Error cause) {
  std::string text = "no se pudo guardar el registro durable: " + cause.text();
  return lirato::Error::withPayload(std::move(text), PersistenceError{cause}, cause);
}

// The journal file as a stream for the JSON reader, read in pieces from the start. Each entry
// is read inside a window of kMaxJournalEntryBytes: past it the stream ends, so one endless
// line costs no more than the window. The stream also ends before a NUL byte, which the JSON
// reader would otherwise take for the end of its input.
class EntryStream final : public std::streambuf {
 public:
  explicit EntryStream(JournalFile& file) : file_(file) {}

  // The next entry starts here: its window opens.
  void startEntry() { setLimit(position() + kMaxJournalEntryBytes); }
  // Between entries: white space of any length is free.
  void endEntry() { setLimit(kUnlimited); }

  // The file offset of the next byte to be handed out.
  std::uint64_t offset() const { return position(); }
  // True when the stream ended at a read error rather than at damage in the bytes.
  bool readFailed() const { return static_cast<bool>(readError_); }

  // Why the stream ended early, if it did: a read error, an entry past its window, a NUL byte.
  lirato::Error fault() const {
    if (readError_) return readError_;
    if (hitLimit_) return errorf("entrada de más de %d bytes", kMaxJournalEntryBytes);
    if (hitNul_) return lirato::Error(format("JSON inválido: byte nulo en la posición %d", nulAt_));
    return {};
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::uint64_t pos = position();
    if (pos >= limit_) {
      hitLimit_ = true;
      return traits_type::eof();
    }
    if (pos >= end_) {  // everything read is handed out: the next piece
      auto got = file_.readAt(pos, buf_, sizeof buf_);
      if (!got) {
        readError_ = got.error();
        return traits_type::eof();
      }
      if (*got == 0) return traits_type::eof();
      start_ = pos;
      end_ = pos + *got;
      setg(buf_, buf_, buf_);  // position() follows the new piece from here
      if (const void* nul = std::memchr(buf_, '\0', *got)) {
        nulAt_ = start_ + static_cast<std::uint64_t>(static_cast<const char*>(nul) - buf_);
      }
    }
    if (pos >= nulAt_) {
      hitNul_ = true;
      return traits_type::eof();
    }
    setg(buf_, buf_ + (pos - start_), buf_ + (readable() - start_));
    return traits_type::to_int_type(*gptr());
  }

 private:
  static constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

  std::uint64_t position() const { return start_ + static_cast<std::uint64_t>(gptr() - eback()); }
  // The end of what may be handed out now: the piece read, cut at the window and at a NUL.
  std::uint64_t readable() const { return std::min({end_, limit_, nulAt_}); }
  void setLimit(std::uint64_t limit) {
    const std::uint64_t pos = position();
    limit_ = limit;
    setg(buf_, buf_ + (pos - start_), buf_ + (std::max(readable(), pos) - start_));
  }

  JournalFile& file_;
  char buf_[65536];
  std::uint64_t start_ = 0;  // file offset of buf_[0]
  std::uint64_t end_ = 0;    // file offset just past the bytes in buf_
  std::uint64_t limit_ = kUnlimited;
  std::uint64_t nulAt_ = kUnlimited;  // file offset of the first NUL byte seen
  bool hitLimit_ = false;
  bool hitNul_ = false;
  lirato::Error readError_;
};

// Where replay stopped and why. `entryStart` is the file offset at which the entry that could
// not be read begins; `syntax` is set when its bytes are not one whole JSON value (cut short,
// NULs, an endless line), which is what an interrupted append leaves behind.
struct Damage {
  lirato::Error cause;
  std::uint64_t entryStart = 0;
  bool syntax = false;
  bool missingID = false;
};

// Decodes the JSON values of the file one after another (white space between them is free),
// entry by entry, so memory follows the entries kept rather than the file's size.
std::optional<Damage> replay(JournalFile& file, std::map<std::string, std::optional<Result>, std::less<>>& results) {
  EntryStream stream(file);
  std::istream in(&stream);
  for (;;) {
    stream.endEntry();
    in >> std::ws;
    const bool end = in.peek() == std::char_traits<char>::eof();
    const std::uint64_t at = stream.offset();
    if (lirato::Error err = stream.fault()) return Damage{err, at, !stream.readFailed()};
    if (end) return std::nullopt;
    stream.startEntry();
    auto value = readJSONValue(in);
    if (lirato::Error err = stream.fault()) return Damage{err, at, !stream.readFailed()};
    if (!value) return Damage{value.error(), at, true};
    JournalEntry entry;
    if (lirato::Error err = fromJSON(*value, entry)) return Damage{err, at, false};
    if (entry.CommandID.empty()) return Damage{{}, at, false, true};
    results.insert_or_assign(entry.CommandID, std::move(entry.Result));
  }
}

bool isBlank(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the bytes from `from` to the end are what an interrupted append of one entry can
// leave: a single line that is a prefix of an entry, with runs of zeros where the file system
// kept the size but not the data (at its start, inside it, or as all of it), and white space
// or zeros after it. A line break followed by more bytes means entries past the damage.
lirato::Result<bool> tornTail(JournalFile& file, std::uint64_t from) {
  char buf[65536];
  std::uint64_t pos = from;
  std::uint64_t firstLineFeed = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t contentEnd = from;  // just past the last byte that is neither blank nor zero
  char first = '\0';
  for (;;) {
    auto got = file.readAt(pos, buf, sizeof buf);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    for (std::size_t i = 0; i < *got; ++i) {
      const std::uint64_t at = pos + i;
      if (at == from) first = buf[i];
      if (buf[i] == '\n' && at < firstLineFeed) firstLineFeed = at;
      if (!isBlank(buf[i])) contentEnd = at + 1;
    }
    pos += *got;
  }
  if (contentEnd == from) return true;  // zeros and white space only
  if (first != '{' && first != '\0') return false;
  if (contentEnd - from > kMaxJournalEntryBytes) return false;
  return firstLineFeed >= contentEnd;
}

// A name beside the journal that says what the copy is and when it was made; never an
// existing entry.
std::filesystem::path damagedCopyName(const std::filesystem::path& journal) {
  const LocalTime t = toLocal(now());
  const auto two = [](int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
  const std::string base =
      journal.filename().string() + ".corrupto-" + dayName(t) + "-" + two(t.hour) + two(t.minute) + two(t.second);
  std::filesystem::path candidate = journal.parent_path() / base;
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)); ++n) {
    candidate = journal.parent_path() / (base + "-" + std::to_string(n));
  }
  return candidate;
}

// Copies the whole journal to `target` (a new, owner-only file) and flushes it and its folder.
lirato::Error copyJournal(JournalFile& from, const std::filesystem::path& target) {
  auto to = JournalFile::open(target);
  if (!to) return to.error();
  char buf[65536];
  for (std::uint64_t pos = 0;;) {
    auto got = from.readAt(pos, buf, sizeof buf);
    if (!got) return got.error();
    if (*got == 0) break;
    if (lirato::Error err = (*to)->append(std::string_view(buf, *got))) return err;
    pos += *got;
  }
  if (lirato::Error err = (*to)->sync()) return err;
  if (lirato::Error err = (*to)->close()) return err;
  return files::syncFolder(target.parent_path());
}

// The damage cannot be repaired: the open stops, and the text says where and what to do.
lirato::Error refuse(const std::filesystem::path& path, const Damage& d) {
  const std::string where = format("%s, byte %d", path.string(), d.entryStart);
  const std::string remedy = format(
      "con el motor detenido, guarde una copia del archivo y recórtelo en el byte %d, o apártelo para empezar "
      "con un registro vacío (las órdenes que el servidor aún liste podrían ejecutarse otra vez)",
      d.entryStart);
  if (d.missingID) return lirato::Error(format("registro durable sin ID: %s. Solución: %s", where, remedy));
  return lirato::Error(
      format("registro durable corrupto: %s: %s. Solución: %s", where, d.cause.text(), remedy), d.cause);
}

// Keeps a copy of the damaged file beside it, cuts the journal back to `keep` bytes and says
// so in one line. A copy that cannot be made does not stop the repair: the bytes dropped are
// the remains of one entry that was never acted on.
lirato::Error repairTail(JournalFile& file, const std::filesystem::path& path, std::uint64_t keep) {
  auto size = file.size();
  if (!size) return size.error();
  const std::filesystem::path copy = damagedCopyName(path);
  std::string copyText = copy.string();
  if (lirato::Error err = copyJournal(file, copy)) {
    std::error_code ec;
    std::filesystem::remove(copy, ec);
    copyText = format("ninguna (%s)", err.text());
  }
  if (lirato::Error err = file.truncate(keep)) return err;
  if (lirato::Error err = file.sync()) return err;
  log::printf("registro durable reparado: %s terminaba en una entrada incompleta; se descartaron %d bytes desde el "
              "byte %d; copia del archivo dañado: %s",
              path.string(), *size - keep, keep, copyText);
  return {};
}

// Flushes the state folder (and, when it was just made, the folder that holds it). A failure
// is logged and the start goes on: the journal itself is flushed with every entry.
void syncFolders(const std::filesystem::path& stateDir, bool createdDir) {
  std::vector<std::filesystem::path> folders{stateDir};
  if (createdDir && stateDir.has_parent_path()) folders.push_back(stateDir.parent_path());
  for (const auto& folder : folders) {
    if (lirato::Error err = files::syncFolder(folder)) {
      log::printf("no se pudo volcar al disco la carpeta %s: %s", folder.string(), err.text());
    }
  }
}

}  // namespace

std::string journalKey(std::string_view base, std::string_view deviceID) {
  return std::string(base) + "|" + std::string(deviceID);
}

std::string journalFileName(std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr);
  return hexEncode(std::string_view(reinterpret_cast<const char*>(digest), size)) + ".jsonl";
}

Journal::~Journal() { (void)close(); }

lirato::Result<std::unique_ptr<Journal>> openJournal(const std::filesystem::path& stateDir, std::string_view key) {
  std::error_code ec;
  bool createdDir = false;
  if (!std::filesystem::is_directory(stateDir, ec)) {
    createdDir = true;
    std::filesystem::create_directories(stateDir, ec);
    if (ec) return fail(lirato::Error(format("no se pudo crear %s: %s", stateDir.string(), ec.message())));
    std::filesystem::permissions(stateDir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 ec);
    if (ec) return fail(lirato::Error(format("no se pudo proteger %s: %s", stateDir.string(), ec.message())));
  }

  std::unique_ptr<Journal> j(new Journal());
  j->path_ = stateDir / journalFileName(key);
  const bool existed = std::filesystem::exists(std::filesystem::symlink_status(j->path_, ec));
  auto file = JournalFile::open(j->path_);
  if (!file) return fail(file.error());
  j->file_ = std::move(*file);

  if (lirato::Error err = lockJournal(*j->file_)) {
    (void)j->file_->close();
    return fail(errorf("el registro ya está en uso: %w", err));
  }
  // A journal whose entries ran but whose folder entry never reached the disk would be lost
  // at a power cut, and those commands would run again: a new file and folder are flushed.
  if (!existed) syncFolders(stateDir, createdDir);

  if (auto damage = replay(*j->file_, j->results_)) {
    lirato::Error err;
    if (damage->syntax) {
      auto torn = tornTail(*j->file_, damage->entryStart);
      if (!torn) {
        err = errorf("registro durable corrupto: %w", torn.error());
      } else if (*torn) {
        if (lirato::Error repairErr = repairTail(*j->file_, j->path_, damage->entryStart)) {
          err = errorf("no se pudo reparar el registro durable: %w", repairErr);
        }
      } else {
        err = refuse(j->path_, *damage);
      }
    } else {
      err = refuse(j->path_, *damage);
    }
    if (err) {
      (void)j->file_->close();
      return fail(err);
    }
  }
  return j;
}

lirato::Error Journal::record(std::string_view commandID, const std::optional<Result>& result) {
  if (!file_ || !file_->isOpen()) return persistenceError(lirato::Error("el registro está cerrado"));
  const std::string line = dumpJSON(toJSON(JournalEntry{std::string(commandID), result})) + "\n";
  // An entry the next start could not read back would stop every later start: it is refused
  // before it reaches the file.
  if (line.size() > kMaxJournalEntryBytes) {
    return persistenceError(errorf("entrada de %d bytes; el registro admite %d", line.size(), kMaxJournalEntryBytes));
  }
  // A failed append is cut back to where the entry began, so a short write or a full disk
  // never leaves half an entry for the next start to stumble on.
  auto begin = file_->size();
  if (!begin) return persistenceError(begin.error());
  lirato::Error err = file_->append(line);
  if (!err) err = file_->sync();
  if (err) {
    if (lirato::Error cut = file_->truncate(*begin)) err = errors::join(err, cut);
    return persistenceError(err);
  }
  results_.insert_or_assign(std::string(commandID), result);
  return {};
}

lirato::Error Journal::probe() {
  if (!file_ || !file_->isOpen()) return persistenceError(lirato::Error("el registro está cerrado"));
  constexpr std::size_t kProbeBytes = 512;
  auto begin = file_->size();
  if (!begin) return persistenceError(begin.error());
  lirato::Error err = file_->append(std::string(kProbeBytes - 1, ' ') + "\n");
  if (!err) err = file_->sync();
  if (lirato::Error cut = file_->truncate(*begin)) err = errors::join(err, cut);
  return err ? persistenceError(err) : lirato::Error{};
}

lirato::Error Journal::close() {
  if (!file_) return {};
  return file_->close();
}

}  // namespace lirato::control
