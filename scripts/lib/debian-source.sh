# shellcheck shell=bash
# shellcheck disable=SC2154  # tag and src are the caller's
# Shared by the scripts that cross-build libraries from Debian's source packages
# (scripts/build-windows-deps, scripts/build-windows-qt). Sourced, not run. The caller sets
# `tag` (the name its messages start with) and `src` (where sources are unpacked).

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# deb-src lines for the same Debian mirror the binaries come from, added once.
ensure_deb_src() {
  if apt-cache showsrc libsdl2 2>/dev/null | grep -q '^Package:'; then
    return 0
  fi
  echo "$tag: adding Debian's deb-src lines" >&2
  "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/lirato-deb-src.sources >/dev/null <<'SOURCES'
# Debian source packages, for the Windows builds of the engine's and the app's libraries
# (scripts/build-windows-deps, scripts/build-windows-qt).
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq >/dev/null
}

# The versions the archive lists, newest first (apt-get source would pick the first; an index
# can list a version its mirror no longer holds, so the next one is tried then).
versions_of() {
  apt-cache showsrc --only-source "$1" | awk '/^Version:/ {print $2}' | sort -Vru
}

# Downloads <package>=<version> and unpacks it into $src/<package>-<version>. apt checks the
# .dsc against the archive's signed index; dpkg-source fails on any tarball whose checksum
# differs from the .dsc's.
fetch() {
  local pkg=$1 ver=$2 dir="$src/$1-$2"
  rm -rf "$dir" "$src/$pkg-dl"
  mkdir -p "$src/$pkg-dl"
  local dsc="$src/$pkg-dl/${pkg}_${ver#*:}.dsc"
  if ! (cd "$src/$pkg-dl" && apt-get source --download-only -qq "$pkg=$ver"); then
    # The mirror may lack an upstream tarball's detached signature (.asc) while holding the
    # tarballs: go on without the signature only, every tarball still checked below.
    [ -f "$dsc" ] || return 1
    local missing
    missing=$(awk '/^Files:/ {f = 1; next} /^[^ ]/ {f = 0} f {print $3}' "$dsc" |
      while read -r file; do [ -f "$src/$pkg-dl/$file" ] || echo "$file"; done)
    if [ -z "$missing" ] || echo "$missing" | grep -qv '\.asc$'; then
      return 1
    fi
    echo "$tag: $pkg: the mirror lacks $missing; unpacking without it"
    awk -v drop="$(echo "$missing" | tr '\n' ' ')" '
      BEGIN { n = split(drop, d, " "); for (i = 1; i <= n; i++) skip[d[i]] = 1 }
      /^ / && ($NF in skip) { next }
      { print }' "$dsc" >"$dsc.tmp" && mv "$dsc.tmp" "$dsc"
  fi
  dpkg-source -x "$dsc" "$dir"
  rm -rf "$src/$pkg-dl"
}

# Unpacks a cache tarball (`prefix/` and `stamps/`) into <top> when <top> has no stamp yet: a
# fresh build folder starts from the cache, and the stamps then decide what still builds. A
# folder that already has stamps is left as it is (its own builds are newer than any cache).
# Text files that name the prefix where the cache was built (pkg-config and CMake files) are
# made to name this one.
seed_from_cache() {
  local tarball=$1 top=$2 old new
  [ -f "$tarball" ] || return 0
  if [ -n "$(ls -A "$top/stamps" 2>/dev/null)" ]; then
    return 0
  fi
  echo "$tag: seeding $top from $tarball"
  mkdir -p "$top"
  tar -xJf "$tarball" -C "$top" prefix stamps
  new="$top/prefix"
  if [ -f "$new/.lirato-prefix" ]; then
    old=$(cat "$new/.lirato-prefix")
  else
    # Caches made before the prefix noted its own path: a pkg-config file says it.
    old=$(sed -n 's/^prefix=//p' "$new"/lib/pkgconfig/*.pc 2>/dev/null | head -n 1)
  fi
  # Where the cache was made: stamps written before recipe hashes left the paths out still
  # name that place (see build-windows-deps).
  [ -z "$old" ] || echo "$old" >"$top/.seeded-from"
  if [ -n "$old" ] && [ "$old" != "$new" ]; then
    grep -rlIF "$old" "$new" | while read -r file; do
      sed -i "s|$old|$new|g" "$file"
    done
  fi
  echo "$new" >"$new/.lirato-prefix"
}
