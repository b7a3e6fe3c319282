#pragma once
// The engine program's command line: dispatch, the `configure` options and start-up of `run`.

#include <ostream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "localconfig/config.hpp"

namespace lirato::agent {

// The version the program prints and reports: the project's, or the one the build was given
// (LIRATO_VERSION; only version.cpp is compiled again when it changes).
extern const char* const kVersion;

// Runs one command; the error (if any) is what main prints after "Error: ".
Error run(const std::vector<std::string>& args);

// Parses and validates the `configure` options; notices and usage listings go to `out`.
// A help request is the error FlagSet::HelpRequested().
Result<localconfig::Config> parseConfig(const std::vector<std::string>& args, std::ostream& out);

std::string backendNotice(const std::string& backend);

std::string helpText();

}  // namespace lirato::agent
