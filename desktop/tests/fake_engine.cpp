// A stand-in for the engine program in the bridge tests. It answers the three ways the app runs
// the engine (desktop-info, desktop-configure, run --desktop) and its behaviour is chosen by
// FAKE_ENGINE_MODE, so each test can meet one kind of misbehaving or well-behaved engine:
//   info (default)  realistic replies; run --desktop answers requests like the engine does
//   exit3           exits with code 3 and writes nothing
//   fail            exits with code 1 and "Error: ..." on standard error
//   array           desktop-info answers with a JSON array
//   hang            never exits and ignores its input
//   lines           run --desktop writes a fixed mix of good and bad lines (and of log lines and
//                   library noise on standard error), then exits with FAKE_ENGINE_EXIT (default 0)
// FAKE_ENGINE_REPLY, when set, replaces the desktop-info reply; FAKE_ENGINE_RECORD names a file
// that receives everything read from standard input.

#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

std::string env(const char* name, const std::string& fallback = {}) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : fallback;
}

void out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void record(const std::string& text) {
  std::string path = env("FAKE_ENGINE_RECORD");
  if (path.empty()) return;
  std::ofstream(path, std::ios::app) << text << '\n';
}

[[noreturn]] void hang() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

const char* kInfo =
    R"({"capabilities":["play","pause","resume","stop","next","previous","volume","playlist_read"],)"
    R"("configured":true,"data_directory":"/var/lib/LiratoSound","drivers":["Focusrite USB ASIO"],)"
    R"("protocol":1,"running":false,"settings":{"backend":"oto","server":"https://musica.example.com",)"
    R"("asio_driver":"","sample_rate":48000,"buffer_size":256,"channels":0,"mode":"stereo"},"version":"0.8.4"})";

const char* kStatus =
    R"({"type":"status","connected":false,"at":"2026-01-05T10:00:00Z","report":{"report_sequence":1,)"
    R"("observed_at":"2026-01-05T10:00:00Z","applied_config_revision":7,"config_error":null,"zones":[)"
    R"({"zone_id":"z1","state":"playing","playlist_id":"p1","song_id":"s2","position_ms":null,"volume":40,)"
    R"("channel_mode":"stereo","output":null,"error":null}]},"zones":[{"zone_id":"z1","name":"Terraza",)"
    R"("playlist":"Tarde","songs":["s1","s2"],"position_ms":61500,"duration_ms":180001}]})";

std::string result(const std::string& id, const std::string& outcome) {
  return R"({"type":"command_result","connected":false,"at":"2026-01-05T10:00:01Z","request_id":")" + id +
         R"(","result":{"outcome":")" + outcome + R"(","completed_at":"2026-01-05T10:00:01Z","error":null}})" + "\n";
}

int runDesktop(const std::string& mode) {
  if (mode == "hang") hang();
  if (mode == "lines") {
    out(R"({"type":"log","connected":false,"message":"uno","at":"0001-01-01T00:00:00Z"})"
        "\n");
    out("texto plano\n");
    out("[1,2,3]\n");
    // Standard error as a real run writes it: stamped log lines (among them the ASIO output's
    // start-up figures, its periodic activity counters and a zone's routing), a library's unstamped
    // chatter, and a failed run's final "Error:" line repeating its last log line.
    std::fputs(
        "2026/01/05 09:59:58 Buffer size: 256 frames\n"
        "2026/01/05 09:59:58 PCM delivered to asio.Output: sample=int16le interleaved=true input_channels=2\n"
        "2026/01/05 09:59:58 Audio zone routing applied: zone=\"z1\" mode=stereo device=\"asio\" "
        "output.channels=[1 2]\n"
        "2026/01/05 09:59:59 Sincronización pendiente: engine API: fallo de conexión\n"
        "2026/01/05 10:00:00 aviso del motor\n"
        "2026/01/05 10:00:03 ASIO activity: driver=\"Prueba\" input_rate=48000 output_rate=48000 "
        "nonzero_samples_per_channel=[512 512]\n"
        "CRITICAL: audio test driver chatter\n"
        "2026/01/05 10:00:01 Error: el motor se detuvo\n"
        "Error: el motor se detuvo\n",
        stderr);
    std::fflush(stderr);
    out(R"({"type":"log","connected":false,"message":"dos","at":"0001-01-01T00:00:00Z"})"
        "\r\n");
    out(R"({"type":"log","connected":false,"message":"tres","at":"0001-01-01T00:00:00Z"})");
    return std::atoi(env("FAKE_ENGINE_EXIT", "0").c_str());
  }
  out(R"({"type":"connection","channel":"sync","connected":true,"at":"2026-01-05T10:00:00Z"})"
      "\n");
  out(std::string(kStatus) + "\n");
  std::string line;
  while (std::getline(std::cin, line)) {
    record(line);
    if (line == "stop") return 0;
    QJsonObject request = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    std::string id = request.value(QStringLiteral("request_id")).toString().toStdString();
    if (id.empty()) {
      out(R"({"type":"log","connected":false,"message":"Orden desktop invalida","at":"0001-01-01T00:00:00Z"})"
          "\n");
      continue;
    }
    if (request.value(QStringLiteral("action")).toString() == QStringLiteral("play")) out(result(id, "pending"));
    out(result(id, "succeeded"));
    out(std::string(kStatus) + "\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = env("FAKE_ENGINE_MODE", "info");
  const std::string command = argc > 1 ? argv[1] : "run";
  if (mode == "exit3") return 3;
  if (mode == "fail") {
    std::fputs("Error: la carpeta de datos no es accesible\n", stderr);
    return 1;
  }
  if (command == "desktop-info") {
    if (mode == "hang") hang();
    if (mode == "array") {
      out("[1,2]\n");
      return 0;
    }
    out(env("FAKE_ENGINE_REPLY", kInfo) + "\n");
    return 0;
  }
  if (command == "desktop-configure") {
    if (mode == "hang") hang();
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    record(input);
    out(R"({"saved":true})"
        "\n");
    return 0;
  }
  if (command == "run" && argc == 3 && std::string(argv[2]) == "--desktop") return runDesktop(mode);
  std::fputs("Error: orden desconocida\n", stderr);
  return 1;
}
