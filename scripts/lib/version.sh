# shellcheck shell=bash
# The product's version, read where it is set: the project() line of the top CMakeLists.txt
# (the programs print it, the packages and the installer are named and registered with it).
# Sourced, not run.

# Prints the version of the clone at <root> (default: this file's clone).
project_version() {
  local root=${1:-"$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"}
  sed -n 's/^project(LiratoSound VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"
}
