/*
 * Runs the agent on the program's arguments; any error it returns goes to standard error with exit
 * status 1.
 */
#include <cstdio>
#include <iostream>

#include "agent.hpp"
#include "platform.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args = lirato::agent::platform::programArguments(argc, argv);
  const lirato::Error err = lirato::agent::run(args);
  std::cout.flush();
  if (err) {
    std::fprintf(stderr, "Error: %s\n", err.text().c_str());
    return 1;
  }
  return 0;
}
