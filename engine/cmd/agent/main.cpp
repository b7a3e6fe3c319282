#include <cstdio>
#include <iostream>

#include "agent.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const lirato::Error err = lirato::agent::run(args);
  std::cout.flush();
  if (err) {
    std::fprintf(stderr, "Error: %s\n", err.text().c_str());
    return 1;
  }
  return 0;
}
