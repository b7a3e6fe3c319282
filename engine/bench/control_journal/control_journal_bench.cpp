// control_journal_bench [DIR] [ROUNDS] [PER_ROUND]
// Times Journal::record (serialise, append, flush to disk, update the map) against a raw append
// + fdatasync of the very same bytes, interleaving the two in rounds so that both see the same
// disk. DIR must be on a real disk (the default is the current folder); a tmpfs makes the flush
// free and the comparison meaningless.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "control/journal.hpp"
#include "raw_append.hpp"

using namespace lirato;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const std::filesystem::path base = argc > 1 ? argv[1] : std::filesystem::current_path();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  const int perRound = argc > 3 ? std::atoi(argv[3]) : 300;
  const auto dir = base / ("control-journal-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::remove_all(dir);

  auto journal = control::openJournal(dir / "journal", "https://bench.example/api/v1/engine|device");
  if (!journal) {
    std::fprintf(stderr, "%s\n", journal.error().text().c_str());
    return 1;
  }
  bench::RawAppend raw(dir / "raw.jsonl");

  // A typical pair of entries: the start, then a failed result with its message.
  const control::Result result = control::failed("command_expired", "Orden vencida");
  std::vector<double> journalRates, rawRates;
  for (int r = 0; r < rounds; ++r) {
    std::vector<std::string> ids;
    for (int i = 0; i < perRound; ++i) ids.push_back("cmd-" + std::to_string(r) + "-" + std::to_string(i));

    // The baseline writes bytes made beforehand: only the journal pays for serialising.
    std::vector<std::string> lines;
    for (int i = 0; i < perRound; ++i) {
      const std::optional<control::Result> value = i % 2 ? std::optional<control::Result>(result) : std::nullopt;
      lines.push_back(control::dumpJSON(control::toJSON(control::JournalEntry{ids[static_cast<std::size_t>(i)], value})) + "\n");
    }

    auto runJournal = [&] {
      const auto t0 = Clock::now();
      for (int i = 0; i < perRound; ++i) {
        const std::optional<control::Result> value = i % 2 ? std::optional<control::Result>(result) : std::nullopt;
        if (Error err = (*journal)->record(ids[static_cast<std::size_t>(i)], value)) {
          std::fprintf(stderr, "%s\n", err.text().c_str());
          std::exit(1);
        }
      }
      journalRates.push_back(perRound / std::chrono::duration<double>(Clock::now() - t0).count());
    };
    auto runRaw = [&] {
      const auto t0 = Clock::now();
      for (const std::string& line : lines) raw.write(line);
      rawRates.push_back(perRound / std::chrono::duration<double>(Clock::now() - t0).count());
    };
    // Alternate which goes first so that neither always meets a warmer disk.
    if (r % 2 == 0) {
      runJournal();
      runRaw();
    } else {
      runRaw();
      runJournal();
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double j = median(journalRates), w = median(rawRates);
  std::printf("rounds=%d per_round=%d dir=%s\n", rounds, perRound, dir.c_str());
  std::printf("journal record:        %.0f entries/s (median of rounds)\n", j);
  std::printf("raw append+fdatasync:  %.0f writes/s (median of rounds)\n", w);
  std::printf("ratio journal/raw:     %.3f\n", j / w);
  (void)(*journal)->close();
  std::filesystem::remove_all(dir);
  return 0;
}
