# shellcheck shell=bash
# shellcheck disable=SC2154  # tag, root, top, prefix, stamps and logs are the caller's
# The stamped build both cross-build scripts share (scripts/build-windows-deps,
# scripts/build-windows-qt): each piece is built once per version and recipe, in a process of its
# own, and a stamp file says it is there. Sourced, not run. The caller sets `tag` (the name its
# messages start with), `root` (the clone), `top` (the build folder), `prefix`, `stamps` and `logs`,
# and defines `build_version <name> <version>`, which fetches and builds one piece into the prefix
# (it runs in the re-entered script, its output going to the piece's log). Its own command line
# hands `--one <name> <version> <recipe>` to `stamped_one`.

# Set by stamped_cached_only: stamped_build then builds nothing.
stamped_no_build=""

# From now on stamped_build takes only what the stamps say is built, and returns 3 otherwise.
stamped_cached_only() { stamped_no_build=1; }

# The hash of a build recipe: the text on standard input with the clone's and the prefix's paths
# taken out, so that a cache made in one clone serves every other.
recipe_hash() {
  sed -e "s|$prefix|PREFIX|g" -e "s|$root|ROOT|g" | sha1sum | cut -c1-8
}

# Prints the stamp of <name> built by <recipe> from the first of <version>... that has one,
# building it first when none has. Each version is tried in turn in a process of its own (the
# script re-entered with --one, so that any failing step stops it): a version the mirror cannot
# serve moves on to the next, any other failure stops with the last lines of the piece's log.
# After stamped_cached_only, returns 3 instead of building. Messages go to standard error.
stamped_build() {
  local name=$1 recipe=$2 ver start
  shift 2
  for ver in "$@"; do
    if [ -f "$stamps/$name-$ver-$recipe" ]; then
      echo "$tag: $name $ver cached" >&2
      echo "$name-$ver-$recipe"
      return 0
    fi
  done
  if [ -n "$stamped_no_build" ]; then
    echo "$tag: $name is not in the cache (no stamp for recipe $recipe)" >&2
    return 3
  fi
  if [ $# -eq 0 ]; then
    echo "$tag: no version of $name to build" >&2
    return 1
  fi
  rm -f "$stamps/$name"-*
  for ver in "$@"; do
    start=$SECONDS
    echo "$tag: building $name $ver (log: $logs/$name.log)" >&2
    if bash "$0" --one "$name" "$ver" "$recipe"; then
      echo "$tag: $name $ver built in $((SECONDS - start)) s" >&2
      echo "$name $ver $((SECONDS - start)) s" >>"$logs/times"
      echo "$name-$ver-$recipe"
      return 0
    fi
    if ! grep -qE 'Failed to fetch|Unable to find a source package|Can not find version' \
      "$logs/$name.log"; then
      break
    fi
    echo "$tag: $name $ver cannot be fetched here, trying the next version" >&2
  done
  echo "$tag: $name failed; last lines of $logs/$name.log:" >&2
  tail -n 40 "$logs/$name.log" >&2
  return 1
}

# The re-entered script's part: <name> <version> <recipe>, everything logged to the piece's log,
# built by the caller's build_version, then stamped (the prefix notes where it was built, so
# that a copy of it elsewhere can be relocated).
stamped_one() {
  local name=$1 ver=$2 recipe=$3
  exec >"$logs/$name.log" 2>&1
  build_version "$name" "$ver"
  cd "$top" || return
  echo "$prefix" >"$prefix/.lirato-prefix"
  touch "$stamps/$name-$ver-$recipe"
}
