#include "control/journal.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <limits>
#include <streambuf>

#include "base/encoding.hpp"
#include "base/format.hpp"
#include "base/json.hpp"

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

lirato::Error corrupt(lirato::Error cause) { return errorf("registro durable corrupto: %w", std::move(cause)); }

// Decodes the JSON values of the file one after another (white space between them is free),
// entry by entry, so memory follows the entries kept rather than the file's size.
lirato::Error replay(JournalFile& file, std::map<std::string, std::optional<Result>, std::less<>>& results) {
  EntryStream stream(file);
  std::istream in(&stream);
  for (;;) {
    stream.endEntry();
    in >> std::ws;
    const bool end = in.peek() == std::char_traits<char>::eof();
    if (lirato::Error err = stream.fault()) return corrupt(err);
    if (end) return {};
    stream.startEntry();
    auto value = readJSONValue(in);
    if (lirato::Error err = stream.fault()) return corrupt(err);
    if (!value) return corrupt(value.error());
    JournalEntry entry;
    if (lirato::Error err = fromJSON(*value, entry)) return corrupt(err);
    if (entry.CommandID.empty()) return lirato::Error("registro durable sin ID");
    results.insert_or_assign(entry.CommandID, std::move(entry.Result));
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
  if (!std::filesystem::is_directory(stateDir, ec)) {
    std::filesystem::create_directories(stateDir, ec);
    if (ec) return fail(lirato::Error(format("no se pudo crear %s: %s", stateDir.string(), ec.message())));
    std::filesystem::permissions(stateDir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 ec);
    if (ec) return fail(lirato::Error(format("no se pudo proteger %s: %s", stateDir.string(), ec.message())));
  }

  std::unique_ptr<Journal> j(new Journal());
  j->path_ = stateDir / journalFileName(key);
  auto file = JournalFile::open(j->path_);
  if (!file) return fail(file.error());
  j->file_ = std::move(*file);

  if (lirato::Error err = lockJournal(*j->file_)) {
    (void)j->file_->close();
    return fail(errorf("el registro ya está en uso: %w", err));
  }
  if (lirato::Error err = replay(*j->file_, j->results_)) {
    (void)j->file_->close();
    return fail(err);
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
  if (lirato::Error err = file_->append(line)) return persistenceError(err);
  if (lirato::Error err = file_->sync()) return persistenceError(err);
  results_.insert_or_assign(std::string(commandID), result);
  return {};
}

lirato::Error Journal::close() {
  if (!file_) return {};
  return file_->close();
}

}  // namespace lirato::control
