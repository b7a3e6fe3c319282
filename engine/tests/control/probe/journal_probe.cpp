// lirato-journal-probe DIR KEY: opens the journal, prints "abierto" (or "Error: " and the text),
// then keeps it open until standard input closes.

#include <iostream>
#include <string>

#include "control/journal.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "uso: lirato-journal-probe DIR KEY\n";
    return 2;
  }
  auto journal = lirato::control::openJournal(argv[1], argv[2]);
  if (!journal) {
    std::cout << "Error: " << journal.error().text() << std::endl;
    return 1;
  }
  std::cout << "abierto" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return (*journal)->close() ? 1 : 0;
}
