#!/usr/bin/env bash
# Unpacks Debian's 32-bit Wine into a folder, for the mingw-x86 tests:
#
#   scripts/lib/wine32.sh FOLDER
#
# Installing wine32 the Debian way means adding the i386 architecture, after
# which apt upgrades libc6, systemd and about a hundred core packages to
# multi-arch builds. Instead the i386 packages are only downloaded (with apt's
# own package lists kept in FOLDER.apt, away from the system's) and unpacked
# with dpkg -x. They run with the system's libc6-i386 (the 32-bit loader and C
# library, an amd64 package that scripts/lib/packages.sh installs) and the
# mingw zlib1.dll that libwine's install script would have copied in.
# Quick when FOLDER is already complete; safe to run again after a failure.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 FOLDER" >&2
  exit 2
fi
target=$1
# What the runs load: the loader and server, Wine's DLLs and Unix libraries,
# and libgcc_s, which glibc loads when a thread ends. Wine's other
# dependencies (X11, sound, fonts and so on) are loaded only when a program
# uses them, and these tests do not.
packages=(wine32:i386 libwine:i386 libgcc-s1:i386)
stamp=$target/.nptarvik6-complete

if [ -e "$stamp" ] && [ -x "$target/usr/lib/wine/wine" ]; then
  exit 0
fi
# Keep the apt state and the downloads on the same file system as the target.
mkdir -p "$(dirname "$target")"
target=$(cd "$(dirname "$target")" && pwd)/$(basename "$target")
state=$target.apt
rm -rf "$target" "$target.new" "$state"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs" "$target.new"
: >"$state/status"

apt_options=(
  -q -o APT::Architecture=i386 -o APT::Architectures::=i386
  -o Dir::State::Lists="$state/lists" -o Dir::State::status="$state/status"
  -o Dir::Cache="$state/cache"
  # The downloads land in a folder of ours, which apt's sandbox user may not enter.
  -o APT::Sandbox::User=root
)
echo "== 32-bit Wine: fetching ${packages[*]}"
apt-get "${apt_options[@]}" update >"$state/update.log" 2>&1 ||
  { cat "$state/update.log" >&2; exit 1; }
(cd "$state/debs" && apt-get "${apt_options[@]}" download "${packages[@]}") \
  >"$state/download.log" 2>&1 || { cat "$state/download.log" >&2; exit 1; }
for deb in "$state"/debs/*.deb; do
  dpkg-deb -x "$deb" "$target.new"
done

# What libwine's install script does: zlib1.dll from libz-mingw-w64, marked as
# a Wine builtin DLL, which user32.dll needs.
zlib=/usr/i686-w64-mingw32/lib/zlib1.dll
if [ ! -f "$zlib" ]; then
  echo "$0: $zlib is missing (Debian package libz-mingw-w64)" >&2
  exit 1
fi
{
  head -c 64 "$zlib"
  printf 'Wine builtin DLL'
  head -c 16 /dev/zero
  tail -c +97 "$zlib"
} >"$target.new/usr/lib/i386-linux-gnu/wine/i386-windows/zlib1.dll"

if [ ! -e /lib/ld-linux.so.2 ]; then
  echo "$0: /lib/ld-linux.so.2 is missing (Debian package libc6-i386)" >&2
  exit 1
fi
(cd "$state/debs" && ls) >"$target.new/.nptarvik6-complete"
mv "$target.new" "$target"
rm -rf "$state"
echo "== 32-bit Wine ready in $target"
