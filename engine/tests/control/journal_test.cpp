#include "control/journal.hpp"

#include <gtest/gtest.h>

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

TEST(Journal, DamagedFilesStopTheOpen) {
  struct Case {
    const char* name;
    std::string text;
    std::string wantPrefix;
  };
  const Case cases[] = {
      {"last line without its closing brace",
       R"({"command_id":"a","result":null})"
       "\n"
       R"({"command_id":"b","result":null)",
       "registro durable corrupto: "},
      {"not JSON", "hola\n", "registro durable corrupto: "},
      {"wrong member type", R"({"command_id":7,"result":null})", "registro durable corrupto: "},
      {"result of the wrong shape", R"({"command_id":"a","result":"done"})", "registro durable corrupto: "},
      {"empty identifier", R"({"command_id":"","result":null})", "registro durable sin ID"},
      {"missing identifier", R"({"result":null})", "registro durable sin ID"},
      // The whole file is read: a NUL byte is damage, not the end of the journal.
      {"a NUL after an entry", R"({"command_id":"a","result":null})" + std::string(1, '\0') + "GARBAGE\n",
       "registro durable corrupto: JSON inválido: byte nulo en la posición 32"},
      {"a NUL inside an entry", R"({"command_id":"a")" + std::string(1, '\0') + R"(,"result":null})",
       "registro durable corrupto: JSON inválido: byte nulo en la posición 17"},
      {"a line of 8 MiB of nesting", R"({"command_id":"a","result":)" + std::string(8 * 1024 * 1024, '['),
       "registro durable corrupto: JSON inválido: más de 64 niveles de anidamiento"},
      {"an entry one byte past the window", entryOfLength("a", kMaxJournalEntryBytes + 1) + "\n",
       "registro durable corrupto: entrada de más de 1048576 bytes"},
      {"a line of 3 MiB after good ones", manyEntries(3) + entryOfLength("b", 3 * 1024 * 1024),
       "registro durable corrupto: entrada de más de 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    seed(dir, c.text);
    auto j = openJournal(dir.path() / "journal", kKey);
    ASSERT_FALSE(j.has_value());
    EXPECT_TRUE(j.error().text().starts_with(c.wantPrefix)) << j.error().text();
    // The failed open let go of the file: it is not left locked.
    seed(dir, "");
    EXPECT_TRUE(openJournal(dir.path() / "journal", kKey).has_value());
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
