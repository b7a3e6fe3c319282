#include "control/journal.hpp"

#include <openssl/evp.h>

#include <sstream>

#include "base/encoding.hpp"
#include "base/format.hpp"

namespace lirato::control {

namespace {

lirato::Error persistenceError(lirato::Error cause) {
  std::string text = "no se pudo guardar el registro durable: " + cause.text();
  return lirato::Error::withPayload(std::move(text), PersistenceError{cause}, cause);
}

// Decodes the JSON values of `text` one after another; white space between them is free.
lirato::Error replay(const std::string& text, std::map<std::string, std::optional<Result>, std::less<>>& results) {
  std::istringstream in(text);
  for (;;) {
    in >> std::ws;
    if (in.peek() == std::char_traits<char>::eof()) return {};
    nlohmann::json value;
    try {
      in >> value;
    } catch (const nlohmann::json::exception& e) {
      return errorf("registro durable corrupto: %w", lirato::Error(std::string("JSON inválido: ") + e.what()));
    }
    JournalEntry entry;
    if (lirato::Error err = fromJSON(value, entry)) return errorf("registro durable corrupto: %w", err);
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
  auto text = j->file_->readAll();
  if (!text) {
    (void)j->file_->close();
    return fail(errorf("registro durable corrupto: %w", text.error()));
  }
  if (lirato::Error err = replay(*text, j->results_)) {
    (void)j->file_->close();
    return fail(err);
  }
  return j;
}

lirato::Error Journal::record(std::string_view commandID, const std::optional<Result>& result) {
  if (!file_ || !file_->isOpen()) return persistenceError(lirato::Error("el registro está cerrado"));
  const std::string line = dumpJSON(toJSON(JournalEntry{std::string(commandID), result})) + "\n";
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
