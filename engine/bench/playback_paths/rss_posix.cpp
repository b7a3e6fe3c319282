/*
 * Reads the VmRSS line of /proc/self/status and turns its kilobytes into bytes; 0 when absent.
 */
#include <fstream>
#include <string>

#include "rss.hpp"

namespace benchsupport {

std::int64_t residentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;  // kB
  }
  return 0;
}

}  // namespace benchsupport
