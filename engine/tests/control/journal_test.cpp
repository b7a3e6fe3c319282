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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    seed(dir, c.text);
    auto j = openJournal(dir.path() / "journal", kKey);
    ASSERT_TRUE(j.has_value()) << j.error().text();
    std::map<std::string, std::optional<std::string>> got;
    for (const auto& [id, result] : (*j)->results()) {
      got[id] = result ? std::optional<std::string>(result->Outcome) : std::nullopt;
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
