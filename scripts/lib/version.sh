# shellcheck shell=bash
# The product's version, read where it is set: the project() line of the top CMakeLists.txt
# (the programs print it, the packages and the installer are named and registered with it).
# LIRATO_VERSION in the environment overrides it for a package of another version (the upgrade
# test's); the build is then configured with the same -DLIRATO_VERSION. Sourced, not run.

# Prints the version of the clone at <root> (default: this file's clone).
project_version() {
  local root=${1:-"$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"}
  if [ -n "${LIRATO_VERSION:-}" ]; then
    if ! [[ $LIRATO_VERSION =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[A-Za-z0-9.]+)?$ ]]; then
      echo "LIRATO_VERSION '$LIRATO_VERSION' is not like 1.2.3 or 1.2.3-suffix" >&2
      return 1
    fi
    echo "$LIRATO_VERSION"
    return
  fi
  sed -n 's/^project(LiratoSound VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"
}

# The numeric part (1.2.3 of 1.2.3-suffix), for what takes numbers only.
numeric_version() {
  echo "${1%%-*}"
}
