#include "base/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace lirato {
namespace {

using namespace std::chrono;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The day's file name of the local day `days` after the local day of `t`.
std::string dayFile(Time t, int days) {
  const LocalTime l = toLocal(t);
  const year_month_day ymd{sys_days(year_month_day{year{l.year}, month{static_cast<unsigned>(l.month)},
                                                   day{static_cast<unsigned>(l.day)}}) +
                           std::chrono::days(days)};
  LocalTime d;
  d.year = static_cast<int>(ymd.year());
  d.month = static_cast<int>(unsigned(ymd.month()));
  d.day = static_cast<int>(unsigned(ymd.day()));
  return dayName(d) + ".log";
}

// A run that spans local midnight writes each day's lines into that day's file, and the
// switch removes our own files older than a month (and nothing else in the folder).
TEST(DailyLogFile, SwitchesAtLocalMidnightAndKeepsAMonth) {
  testing::TempDir dir;
  const auto logs = dir.path() / "logs";
  std::filesystem::create_directories(logs);
  // Mid-January: no change of summer time near this midnight, whatever the zone.
  const Time noon = Time{sys_days{2026y / January / 14}} + 12h;
  const LocalTime l = toLocal(noon);
  const Time midnight = noon - hours(l.hour) - minutes(l.minute) - seconds(l.second) + 24h;

  // Files already there, named by days counted from the day after midnight ("tomorrow").
  struct Old {
    std::string name;
    bool kept;
  };
  const Old old[] = {
      {dayFile(midnight, -(log::kKeepLogDays + 1)), false},
      {dayFile(midnight, -(log::kKeepLogDays + 40)), false},
      {dayFile(midnight, -log::kKeepLogDays), true},
      {dayFile(midnight, -2), true},
      {"notas.log", true},
      {"2026-13-01.log", true},
      {"2025-12-01.log.bak", true},
  };
  for (const Old& o : old) testing::writeFile(logs / o.name, "old\n");

  std::atomic<Time> clock = midnight - 1s;
  std::vector<std::string> opened;
  {
    log::DailyFile file(
        logs,
        [&](const std::filesystem::path& p) -> Result<std::FILE*> {
          opened.push_back(p.filename().string());
          std::FILE* f = std::fopen(p.string().c_str(), "ab");
          if (!f) return fail(Error("no se pudo abrir"));
          return f;
        },
        [&] { return clock.load(); });
    ASSERT_FALSE(file.start());
    log::line("antes de medianoche");
    clock = midnight + 1s;
    log::line("después de medianoche");
    log::line("otra más");
  }
  log::line("ya sin archivo");

  ASSERT_EQ(opened, (std::vector<std::string>{dayFile(midnight, -1), dayFile(midnight, 0)}));
  const std::string before = slurp(logs / dayFile(midnight, -1));
  const std::string after = slurp(logs / dayFile(midnight, 0));
  EXPECT_NE(before.find("antes de medianoche\n"), std::string::npos) << before;
  EXPECT_EQ(before.find("después"), std::string::npos) << before;
  EXPECT_NE(after.find("después de medianoche\n"), std::string::npos) << after;
  EXPECT_NE(after.find("otra más\n"), std::string::npos) << after;
  EXPECT_EQ(after.find("antes"), std::string::npos) << after;
  EXPECT_EQ(after.find("ya sin archivo"), std::string::npos) << after;
  for (const Old& o : old) EXPECT_EQ(std::filesystem::exists(logs / o.name), o.kept) << o.name;
}

}  // namespace
}  // namespace lirato
