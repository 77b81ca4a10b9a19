#!/bin/sh
# Runs a Windows program under Wine: the cross builds' CMAKE_CROSSCOMPILING_EMULATOR.
#
#   wine-run.sh win64 PREFIX PROGRAM [ARGUMENT...]
#   wine-run.sh win32 PREFIX WINE32_DIR PROGRAM [ARGUMENT...]
#
# win64 uses Debian's wine64; win32 the 32-bit Wine that scripts/lib/wine32.sh
# unpacks into WINE32_DIR. PREFIX is made on first use, once, whoever comes
# first (CTest runs programs in parallel).
set -eu

if [ $# -lt 3 ]; then
  echo "usage: $0 win64|win32 PREFIX [WINE32_DIR] PROGRAM [ARGUMENT...]" >&2
  exit 2
fi
arch=$1
prefix=$2
shift 2
# Wine wants absolute folders.
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
prefix=$(absolute "$prefix")

# Without these Wine offers to download Mono and Gecko when a prefix is made.
overrides="mscoree,mshtml="
case "$arch" in
  win64)
    wine=/usr/lib/wine/wine64
    server=/usr/lib/wine/wineserver64
    ;;
  win32)
    root=$(absolute "$1")
    shift
    wine=$root/usr/lib/wine/wine
    # Its own server: a wineserver of another Wine version would refuse it.
    server=$root/usr/lib/wine/wineserver32
    # libgcc_s, which glibc loads when a thread ends, comes with the unpacked Wine.
    LD_LIBRARY_PATH=$root/lib/i386-linux-gnu${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
    export LD_LIBRARY_PATH
    # The 32-bit Wine has no X11 libraries: without a display its desktop
    # process fails and is restarted without end.
    overrides="$overrides;explorer.exe=d"
    ;;
  *)
    echo "$0: unknown Wine architecture $arch (win64 or win32)" >&2
    exit 2
    ;;
esac
for program in "$wine" "$server"; do
  if [ ! -x "$program" ]; then
    echo "$0: $program is missing; scripts/test installs it (32-bit: scripts/lib/wine32.sh)" >&2
    exit 2
  fi
done

export WINEPREFIX="$prefix" WINEARCH="$arch" WINESERVER="$server" WINEDEBUG=-all \
  WINEDLLOVERRIDES="$overrides"

ready=$prefix/.nptarvik6-ready
if [ ! -e "$ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -e "$ready" ]; then
      # A prefix left half-made by an interrupted run is made again.
      rm -rf "$prefix"
      log=$prefix.log
      if ! "$wine" wineboot.exe --init >"$log" 2>&1 </dev/null || ! "$server" -w; then
        echo "$0: making the Wine prefix $prefix failed:" >&2
        cat "$log" >&2
        exit 1
      fi
      touch "$ready"
    fi
  ) 9>"$prefix.lock"
fi

# A wine server ends 3 s after its last program; a program starting as it
# ends fails to start ("cannot connect", or "recvmsg: Connection reset by
# peer"), which tests that run one program after another met on loaded
# machines. A server kept 30 s after its last program is there for the next.
# Started here when none runs (another exits at once, status 2), with no
# standard streams, and so are Wine's own service processes that its first
# program starts (a program that does nothing): they live as long as the
# server and would otherwise hold the test's output pipes open as long.
if "$server" -p30 </dev/null >/dev/null 2>&1; then
  "$wine" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
fi

# A test program may replace system DLLs with stand-ins beside it
# (NPTARVIK6_WINE_NATIVE_DLLS=setupapi,hid): Wine then takes those DLLs from
# the program's folder, for this program alone, never its builtin ones.
if [ -n "${NPTARVIK6_WINE_NATIVE_DLLS:-}" ]; then
  WINEDLLOVERRIDES="$overrides;$NPTARVIK6_WINE_NATIVE_DLLS=n"
fi

# Tests judge the output, so a bad end status must show in it too.
status=0
"$wine" "$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "wine-run.sh: FAILED: $1 ended with status $status" >&2
fi
exit "$status"
