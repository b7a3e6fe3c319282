// control_journal_bench [DIR] [COUNT]
// Times Journal::record (serialise, append, flush to disk, update the map) against a raw append
// + fdatasync of the very same bytes. The two alternate operation by operation (and swap which
// goes first every time) so that both meet the same disk and the same neighbours; the machine's
// disk is shared, and block-wise runs drift by tens of percent between blocks. DIR must be on a
// real disk (the default is the current folder): on a tmpfs the flush is free.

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
  const int count = argc > 2 ? std::atoi(argv[2]) : 2000;
  const auto dir = base / ("control-journal-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::remove_all(dir);

  auto journal = control::openJournal(dir / "journal", "https://bench.example/api/v1/engine|device");
  if (!journal) {
    std::fprintf(stderr, "%s\n", journal.error().text().c_str());
    return 1;
  }
  bench::RawAppend raw(dir / "raw.jsonl");

  // Typical entries: a start, then a failed result with its message.
  const control::Result result = control::failed("command_expired", "Orden vencida");
  auto valueFor = [&](int i) { return i % 2 ? std::optional<control::Result>(result) : std::nullopt; };
  std::vector<std::string> ids, lines;
  for (int i = 0; i < count; ++i) {
    ids.push_back("cmd-" + std::to_string(i / 2));
    // The baseline writes bytes made beforehand: only the journal pays for serialising.
    lines.push_back(control::dumpJSON(control::toJSON(control::JournalEntry{ids.back(), valueFor(i)})) + "\n");
  }

  std::vector<double> journalUs, rawUs;
  auto timed = [](auto&& fn) {
    const auto t0 = Clock::now();
    fn();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  };
  for (int i = 0; i < count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    auto doJournal = [&] {
      journalUs.push_back(timed([&] {
        if (Error err = (*journal)->record(ids[k], valueFor(i))) {
          std::fprintf(stderr, "%s\n", err.text().c_str());
          std::exit(1);
        }
      }));
    };
    auto doRaw = [&] { rawUs.push_back(timed([&] { raw.write(lines[k]); })); };
    if (i % 2 == 0) {
      doJournal();
      doRaw();
    } else {
      doRaw();
      doJournal();
    }
  }
  auto total = [](const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
  };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double jRate = count / (total(journalUs) / 1e6), wRate = count / (total(rawUs) / 1e6);
  std::printf("operations=%d each, dir=%s\n", count, dir.c_str());
  std::printf("journal record:        %.0f entries/s, median %.0f us\n", jRate, median(journalUs));
  std::printf("raw append+fdatasync:  %.0f writes/s, median %.0f us\n", wRate, median(rawUs));
  std::printf("throughput ratio journal/raw: %.3f (median-latency ratio raw/journal: %.3f)\n", jRate / wRate,
              median(rawUs) / median(journalUs));
  if ((*journal)->results().size() != static_cast<std::size_t>((count + 1) / 2)) return 1;
  (void)(*journal)->close();
  std::filesystem::remove_all(dir);
  return 0;
}
