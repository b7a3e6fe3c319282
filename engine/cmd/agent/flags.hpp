#pragma once
// A small command-line flag parser with the usual syntax: a flag name after one or two dashes,
// its value after "=" or as the next argument; "--" or the first non-flag argument ends the
// flags. "-h", "-help" and "--help" ask for the usage listing.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace lirato::agent {

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  void text(const std::string& name, std::string* target, std::string def, std::string usage);
  void integer(const std::string& name, std::int64_t* target, std::int64_t def, std::string usage);

  // Parses `args`. A parse error is written to `out` with the usage listing and returned; a
  // help request writes the listing and returns HelpRequested().
  Error parse(const std::vector<std::string>& args, std::ostream& out);
  const std::vector<std::string>& rest() const { return rest_; }
  void printUsage(std::ostream& out) const;

  // The sentinel for a help request (test with errors::is).
  static const Error& HelpRequested();

 private:
  struct Flag {
    bool isText = true;
    std::string* text = nullptr;
    std::int64_t* integer = nullptr;
    std::string defText;
    std::int64_t defInteger = 0;
    std::string usage;
  };
  Error set(const std::string& name, Flag& flag, const std::string& value);

  std::string name_;
  std::map<std::string, Flag> flags_;  // ordered by name for the usage listing
  std::vector<std::string> rest_;
};

}  // namespace lirato::agent
