#pragma once
// The parts of the engine that `run`, `drivers` and the desktop commands hand over to.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/asio/config.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace lirato::agent {

// The installed 64-bit ASIO driver names.
Result<std::vector<std::string>> asioDriverNames();

// Everything `run` prepared, handed to the control runtime, which owns the rest of the run.
struct RunRequest {
  Context ctx;
  std::string server;
  std::string token;
  std::string backend;
  audio::asio::Config audio;
  std::string profile;
  std::filesystem::path stateDir;
  bool desktop = false;
};
Error runEngine(const RunRequest& req);

// desktop-info and desktop-configure.
Error desktopCommand(const std::string& command, const std::vector<std::string>& args);

}  // namespace lirato::agent
