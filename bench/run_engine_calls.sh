#!/bin/sh
# Times calls on the plug-in's scripted object in the real engine (Qt 5 WebKit)
# with bench/pages/engine_calls.html, run by the page runner against the
# virtual plug-in, and prints its figures: one line "engine_calls {JSON}" and
# a few lines for people.
#
#   bench/run_engine_calls.sh [--build DIR] [--runner FILE] [--plugin FILE]
#                             [--json] [--once]
#
# --build DIR    the build folder holding nptarvik6-page and nptarvik6-virtual.so
#                (default build/linux)
# --json         print only the JSON object
# --once         the page's short form (one round of tiny samples): proves the
#                page runs, its figures mean nothing
#
# The page takes about 5 s. Build the runner first:
#   cmake --build --preset linux --target nptarvik6-page
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build/linux"
runner=
plugin=
page="$here/pages/engine_calls.html"
json=no
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --runner) runner=$2; shift 2 ;;
    --plugin) plugin=$2; shift 2 ;;
    --json) json=yes; shift ;;
    --once) page="$here/pages/engine_calls_once.html"; shift ;;
    -h|--help) sed -n '2,17s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "run_engine_calls.sh: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
done
runner=${runner:-$build/nptarvik6-page}
plugin=${plugin:-$build/nptarvik6-virtual.so}
for file in "$runner" "$plugin"; do
  if [ ! -f "$file" ]; then
    echo "run_engine_calls.sh: no $file (build nptarvik6-page, or give --build)" >&2
    exit 2
  fi
done

# The page's figures need no particular code page; C.UTF-8 is the one the
# pages' tests use, so runs compare.
if [ "$json" = yes ]; then
  output=$(LC_ALL=C.UTF-8 "$runner" --plugin "$plugin" --timeout 300 "$page") || status=$?
  printf '%s\n' "$output" | sed -n 's/^engine_calls //p'
  exit "${status:-0}"
fi
exec env LC_ALL=C.UTF-8 "$runner" --plugin "$plugin" --timeout 300 "$page"
