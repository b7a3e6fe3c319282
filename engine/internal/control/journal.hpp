#pragma once
// The durable memory of server commands. A command's start is written and flushed before it
// runs and its result after it ends; on the next start the file is replayed, so a started
// command without a result is never executed a second time and a recorded result is confirmed
// again instead of being recomputed. One file per server and device, named by the SHA-256 of
// the journal key; entries are only ever appended. Used from the synchronisation loop alone, so
// it has no lock of its own: the file lock keeps other processes out.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "control/journal_file.hpp"
#include "control/records.hpp"

namespace lirato::control {

// Payload of a failed journal write. The error's text is "no se pudo guardar el registro
// durable: " and the underlying error's text; its cause is the underlying error.
struct PersistenceError {
  lirato::Error Err;
};

// The longest entry (one JSON value and its line feed) the journal writes or reads back. The
// engine's entries are a command identifier and a short result, a few hundred bytes; a longer
// one in the file is damage, and reading stops there instead of buffering it.
inline constexpr std::size_t kMaxJournalEntryBytes = 1024 * 1024;

// The key of a journal: the API client's base, "|" and the session's device identifier.
std::string journalKey(std::string_view base, std::string_view deviceID);
// The journal's file name for a key: the key's SHA-256 in lower-case hex and ".jsonl".
std::string journalFileName(std::string_view key);

class Journal {
 public:
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Per command identifier, the result of its last entry; nullopt when the last entry was a start.
  const std::map<std::string, std::optional<Result>, std::less<>>& results() const { return results_; }
  const std::filesystem::path& path() const { return path_; }

  // Appends and flushes one entry (nullopt records a start), then updates `results`. A failure
  // is always a PersistenceError and leaves `results` as it was.
  lirato::Error record(std::string_view commandID, const std::optional<Result>& result);
  // Whether an entry could be written now: appends and flushes a line of blanks as long as a
  // typical entry (replay skips white space), then cuts it off again. A failure is a
  // PersistenceError, as for `record`.
  lirato::Error probe();
  lirato::Error close();

 private:
  Journal() = default;
  friend lirato::Result<std::unique_ptr<Journal>> openJournal(const std::filesystem::path&, std::string_view);

  std::unique_ptr<JournalFile> file_;
  std::map<std::string, std::optional<Result>, std::less<>> results_;
  std::filesystem::path path_;
};

// Opens (creating when needed) the journal for `key` in `stateDir`, takes its lock and replays it.
lirato::Result<std::unique_ptr<Journal>> openJournal(const std::filesystem::path& stateDir, std::string_view key);

}  // namespace lirato::control
