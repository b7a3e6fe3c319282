#include "control/journal.hpp"

#include <gtest/gtest.h>

#include "base/format.hpp"
#include "base/log.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace lirato::control {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

const std::string kKey = journalKey("https://server.example/api/v1/engine", "device-1");

std::filesystem::path fileFor(const TempDir& dir, const std::string& key = kKey) {
  return dir.path() / "journal" / journalFileName(key);
}

void seed(const TempDir& dir, const std::string& text) {
  std::filesystem::create_directories(dir.path() / "journal");
  testing::writeFile(fileFor(dir), text);
}

TEST(Journal, FileNameIsTheKeysSHA256) {
  EXPECT_EQ(journalFileName("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.jsonl");
  EXPECT_EQ(kKey, "https://server.example/api/v1/engine|device-1");
  EXPECT_NE(journalFileName(kKey), journalFileName(journalKey("https://server.example/api/v1/engine", "device-2")));
}

// One entry of exactly `length` bytes (no line feed) for `id`, padded inside the identifier.
std::string entryOfLength(const std::string& id, std::size_t length) {
  const std::string head = R"({"command_id":")", tail = R"(","result":null})";
  return head + id + std::string(length - head.size() - tail.size() - id.size(), ' ') + tail;
}

std::string manyEntries(int n) {
  std::string text;
  for (int i = 0; i < n; ++i)
    text += R"({"command_id":"c)" + std::to_string(i) +
            R"(","result":null})"
            "\n";
  return text;
}

std::map<std::string, std::optional<std::string>> manyOutcomes(int n) {
  std::map<std::string, std::optional<std::string>> want;
  for (int i = 0; i < n; ++i) want["c" + std::to_string(i)] = std::nullopt;
  return want;
}

TEST(Journal, ReplaysWhatTheFileHolds) {
  const std::string done = R"({"outcome":"succeeded","completed_at":"2026-01-02T03:04:05Z","error":null})";
  struct Case {
    const char* name;
    std::string text;
    std::map<std::string, std::optional<std::string>> want;  // id -> outcome (nullopt: started)
  };
  const Case cases[] = {
      {"empty file", "", {}},
      {"only white space", " \n\n\t", {}},
      {"start then result",
       R"({"command_id":"a","result":null})"
       "\n"
       R"({"command_id":"a","result":)" +
           done + "}\n",
       {{"a", "succeeded"}}},
      {"result then start",
       R"({"command_id":"a","result":)" + done +
           "}\n"
           R"({"command_id":"a","result":null})"
           "\n",
       {{"a", std::nullopt}}},
      {"values run together, unknown members",
       R"({"command_id":"a","result":null,"note":1}{"command_id":"b","result":)" + done + "}  \n",
       {{"a", std::nullopt}, {"b", "succeeded"}}},
      // The file is read in pieces and each entry within its own window: neither may show.
      {"white space longer than an entry's window",
       std::string(kMaxJournalEntryBytes + 10, '\n') + R"({"command_id":"a","result":null})",
       {{"a", std::nullopt}}},
      {"an entry exactly as long as the window", entryOfLength("a", kMaxJournalEntryBytes), {{"a", std::nullopt}}},
      {"entries across many pieces", manyEntries(5000), manyOutcomes(5000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    seed(dir, c.text);
    auto j = openJournal(dir.path() / "journal", kKey);
    ASSERT_TRUE(j.has_value()) << j.error().text();
    std::map<std::string, std::optional<std::string>> got;
    for (const auto& [id, result] : (*j)->results()) {
      got[std::string(id.substr(0, id.find(' ')))] =
          result ? std::optional<std::string>(result->Outcome) : std::nullopt;
    }
    EXPECT_EQ(got, c.want);
  }
}

// Damage before the last entry is not what an interrupted append leaves: the open stops, and
// the text names the file, the byte where the bad entry begins and what a technician can do.
TEST(Journal, DamagedFilesStopTheOpen) {
  const std::string a = R"({"command_id":"a","result":null})";
  const std::string b = R"({"command_id":"b","result":null})";
  struct Case {
    const char* name;
    std::string text;
    std::string wantPrefix;  // after the file name and offset are filled in
    std::uint64_t offset;
  };
  const Case cases[] = {
      {"a line cut short before a whole entry", a + "\n" + R"({"command_id":"b")" + "\n" + b + "\n",
       "registro durable corrupto: %s, byte 33: JSON inválido: ", 33},
      {"not JSON", "hola\n", "registro durable corrupto: %s, byte 0: JSON inválido: ", 0},
      {"not JSON as the only line, cut short", "hola", "registro durable corrupto: %s, byte 0: JSON inválido: ", 0},
      {"wrong member type", R"({"command_id":7,"result":null})", "registro durable corrupto: %s, byte 0: ", 0},
      {"result of the wrong shape", a + "\n" + R"({"command_id":"a","result":"done"})",
       "registro durable corrupto: %s, byte 33: ", 33},
      {"empty identifier", R"({"command_id":"","result":null})", "registro durable sin ID: %s, byte 0. Solución: ", 0},
      {"missing identifier", a + "\n" + R"({"result":null})", "registro durable sin ID: %s, byte 33. Solución: ", 33},
      // The whole file is read: a NUL byte with entries after it is damage, not the end of the journal.
      {"a NUL after an entry, then more entries", a + std::string(1, '\0') + "GARBAGE\n" + b + "\n",
       "registro durable corrupto: %s, byte 32: JSON inválido: byte nulo en la posición 32", 32},
      {"a line of 8 MiB of nesting", R"({"command_id":"a","result":)" + std::string(8 * 1024 * 1024, '['),
       "registro durable corrupto: %s, byte 0: JSON inválido: más de 64 niveles de anidamiento", 0},
      {"an entry one byte past the window", entryOfLength("a", kMaxJournalEntryBytes + 1) + "\n",
       "registro durable corrupto: %s, byte 0: entrada de más de 1048576 bytes", 0},
      {"a line of 3 MiB after good ones", manyEntries(3) + entryOfLength("b", 3 * 1024 * 1024),
       "registro durable corrupto: %s, byte 102: entrada de más de 1048576 bytes", 102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    seed(dir, c.text);
    auto j = openJournal(dir.path() / "journal", kKey);
    ASSERT_FALSE(j.has_value());
    const std::string want = format(c.wantPrefix, fileFor(dir).string());
    EXPECT_TRUE(j.error().text().starts_with(want)) << j.error().text();
    EXPECT_NE(j.error().text().find("recórtelo en el byte " + std::to_string(c.offset)), std::string::npos)
        << j.error().text();
    // Nothing was changed or copied, and the failed open let go of the file.
    EXPECT_EQ(testing::readFile(fileFor(dir)), c.text);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "journal"), {}), 1);
    seed(dir, "");
    EXPECT_TRUE(openJournal(dir.path() / "journal", kKey).has_value());
  }
}

// An append interrupted by a power cut can leave any prefix of its line, and a file size that
// covers blocks never written (zeros). That end is dropped, a copy of the file is kept beside
// it, one line says so, and the entries before it replay as usual.
TEST(Journal, ATornLastEntryIsCutOffAndKept) {
  const std::string a = R"({"command_id":"a","result":null})" "\n";
  const std::string last = R"({"command_id":"cmd-1","result":{"status":"succeeded"}})" "\n";
  const std::string zeros(4096, '\0');
  struct Case {
    const char* name;
    std::string tail;  // what follows the whole entry `a`
  };
  const Case cases[] = {
      {"cut after 1 byte", last.substr(0, 1)},
      {"cut after 20 bytes", last.substr(0, 20)},
      {"cut half way", last.substr(0, last.size() / 2)},
      {"cut before its closing brace", last.substr(0, last.size() - 2)},
      {"a NUL-filled tail after the last line", zeros},
      {"a prefix and then zeros", last.substr(0, 20) + zeros},
      {"a zero-filled last entry", std::string(last.size(), '\0')},
      {"zeros where the entry began, its end written", std::string(10, '\0') + last.substr(10)},
      {"zeros inside the entry", last.substr(0, 5) + std::string(10, '\0') + last.substr(15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    seed(dir, a + c.tail);
    std::vector<std::string> lines;
    std::unique_ptr<Journal> j;
    {
      log::Capture capture([&](std::string_view l) { lines.emplace_back(l); });
      auto opened = openJournal(dir.path() / "journal", kKey);
      ASSERT_TRUE(opened.has_value()) << opened.error().text();
      j = std::move(*opened);
    }
    EXPECT_EQ(testing::readFile(fileFor(dir)), a);
    EXPECT_EQ(j->results().size(), 1u);
    EXPECT_TRUE(j->results().contains("a"));

    // The copy beside it holds the damaged file as it was, named for what it is and when.
    std::vector<std::filesystem::path> copies;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "journal")) {
      if (e.path() != fileFor(dir)) copies.push_back(e.path());
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0].filename().string().starts_with(journalFileName(kKey) + ".corrupto-")) << copies[0];
    EXPECT_EQ(testing::readFile(copies[0]), a + c.tail);

    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("registro durable reparado: " + fileFor(dir).string()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(format("se descartaron %d bytes desde el byte %d", c.tail.size(), a.size())),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(copies[0].string()), std::string::npos) << lines[0];

    // New entries follow the last whole one and replay after a restart.
    ASSERT_FALSE(j->record("b", std::nullopt));
    ASSERT_FALSE(j->close());
    auto again = openJournal(dir.path() / "journal", kKey);
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_EQ((*again)->results().size(), 2u);
  }
}

TEST(Journal, RecordsAreDurableLinesAndReplayed) {
  TempDir dir;
  Result done = succeeded();
  {
    auto j = openJournal(dir.path() / "state", kKey);
    ASSERT_TRUE(j.has_value()) << j.error().text();
    EXPECT_TRUE((*j)->results().empty());
    ASSERT_FALSE((*j)->record("cmd/1", std::nullopt));
    ASSERT_FALSE((*j)->record("cmd/2", std::nullopt));
    ASSERT_FALSE((*j)->record("cmd/1", done));
    EXPECT_EQ((*j)->results().at("cmd/1"), done);
    EXPECT_EQ((*j)->results().at("cmd/2"), std::nullopt);
    EXPECT_FALSE((*j)->close());
  }
  const std::string text = testing::readFile(dir.path() / "state" / journalFileName(kKey));
  EXPECT_TRUE(
      text.starts_with("{\"command_id\":\"cmd/1\",\"result\":null}\n{\"command_id\":\"cmd/2\",\"result\":null}\n"))
      << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

  auto again = openJournal(dir.path() / "state", kKey);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ((*again)->results().size(), 2u);
  EXPECT_EQ((*again)->results().at("cmd/1"), done);
  EXPECT_EQ((*again)->results().at("cmd/2"), std::nullopt);
  // Appending after a replay keeps what was there.
  ASSERT_FALSE((*again)->record("cmd/3", failed("command_expired", "Orden vencida")));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, [&] {
    const std::string now = testing::readFile((*again)->path());
    return std::count(now.begin(), now.end(), '\n');
  }());

  // After close, writes fail as persistence errors.
  ASSERT_FALSE((*again)->close());
  Error err = (*again)->record("cmd/4", std::nullopt);
  ASSERT_TRUE(err);
  EXPECT_NE(errors::find<PersistenceError>(err), nullptr);
  EXPECT_FALSE((*again)->results().contains("cmd/4"));
}

// What the journal writes it can read back: an entry past the window is refused before it
// reaches the file (the next start would stop on it), the way any failed write is.
TEST(Journal, NeverWritesAnEntryItCouldNotReadBack) {
  TempDir dir;
  auto j = openJournal(dir.path(), kKey);
  ASSERT_TRUE(j.has_value()) << j.error().text();
  const std::string fits = entryOfLength("a", kMaxJournalEntryBytes - 1);  // with its line feed: the window
  const std::string fitsID = fits.substr(15, fits.size() - 15 - 16);
  ASSERT_FALSE((*j)->record(fitsID, std::nullopt));
  const auto size = std::filesystem::file_size((*j)->path());
  Error err = (*j)->record(fitsID + "x", std::nullopt);
  ASSERT_TRUE(err);
  EXPECT_NE(errors::find<PersistenceError>(err), nullptr);
  EXPECT_EQ(err.text(), "no se pudo guardar el registro durable: entrada de 1048577 bytes; el registro admite 1048576");
  EXPECT_EQ(std::filesystem::file_size((*j)->path()), size);
  EXPECT_EQ((*j)->results().size(), 1u);
  ASSERT_FALSE((*j)->close());
  auto again = openJournal(dir.path(), kKey);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_TRUE((*again)->results().contains(fitsID));
}

TEST(Journal, OneOpenerAtATime) {
  TempDir dir;
  auto first = openJournal(dir.path(), kKey);
  ASSERT_TRUE(first.has_value());
  auto second = openJournal(dir.path(), kKey);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().text().starts_with("el registro ya está en uso: ")) << second.error().text();
  // Another device of the same server has its own file.
  EXPECT_TRUE(openJournal(dir.path(), journalKey("https://server.example/api/v1/engine", "device-2")).has_value());
  ASSERT_FALSE((*first)->close());
  EXPECT_TRUE(openJournal(dir.path(), kKey).has_value());
}

TEST(Journal, AnotherProcessIsRefused) {
  TempDir dir;
  testing::ChildOptions opts;
  opts.args = {dir.path().string(), kKey};
  opts.closeStdin = false;
  {
    // The other process holds the journal: this one is refused.
    testing::Child holder(testing::binPath("lirato-journal-probe"), opts);
    ASSERT_EQ(holder.readLine(30s), "abierto") << holder.errText();
    auto mine = openJournal(dir.path(), kKey);
    ASSERT_FALSE(mine.has_value());
    EXPECT_TRUE(mine.error().text().starts_with("el registro ya está en uso: ")) << mine.error().text();
    holder.closeStdin();
    EXPECT_EQ(holder.wait(30s), 0);
  }
  // This process holds it: the other one is refused.
  auto mine = openJournal(dir.path(), kKey);
  ASSERT_TRUE(mine.has_value()) << mine.error().text();
  opts.closeStdin = true;
  auto other = testing::runChild(testing::binPath("lirato-journal-probe"), opts);
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_TRUE(other.out.starts_with("Error: el registro ya está en uso: ")) << other.out;
}

}  // namespace
}  // namespace lirato::control
