# Installs Debian packages that are missing, and only those. Sourced by
# scripts/test and scripts/demo.

apt_updated=0

ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "error: these packages are missing and I am not root: ${missing[*]}" >&2
      return 1
    fi
  fi
  echo "== installing: ${missing[*]}"
  if [ "$apt_updated" -eq 0 ]; then
    "${sudo[@]}" apt-get update -qq
    apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}

# What every build needs.
core_build_packages=(cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev locales
                     nlohmann-json3-dev libcli11-dev)

# The page runner: Qt 5 WebKit under a virtual X server, and fonts for pages.
page_runner_packages=(qtbase5-dev libqt5webkit5-dev xvfb xauth fonts-dejavu-core)

# The FUSE server that shows virtual keys as hidraw files to the Linux transport's tests.
vhid_packages=(fuse3 libfuse3-dev)

# The Windows cross builds: mingw-w64 with POSIX threads (the default win32
# thread model lacks what GoogleTest needs), and GoogleTest's sources to build
# with it.
mingw_packages=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
                binutils-mingw-w64-x86-64 googletest)

# Wine for the cross builds' tests: wine64 as a package; the 32-bit Wine is
# unpacked by scripts/lib/wine32.sh and runs with the 32-bit C library of
# libc6-i386 (an amd64 package: no i386 architecture needed) and the mingw
# zlib1.dll of libz-mingw-w64.
wine_packages=(wine64 libc6-i386 libz-mingw-w64)

# The WebAssembly core: Debian's emscripten, and node for its tests.
wasm_packages=(emscripten nodejs)

# The format check of every C++ source against .clang-format.
format_packages=(clang-format)

# The fuzz harnesses: clang with libFuzzer and the sanitizer runtimes.
fuzz_packages=(clang libclang-rt-dev)

# Memory checking of the host-driven tests.
valgrind_packages=(valgrind)

# Today's browsers, headless, for the bridge's end-to-end tests (the runner is
# a Python script of the standard library only), and node and npm for the page
# library's tests; a node from elsewhere that brings its own npm conflicts with
# Debian's npm, which is then left out.
browser_packages=(chromium firefox-esr python3 nodejs $(command -v npm >/dev/null || echo npm))
# The bridge demo runs in Chromium alone.
bridge_demo_packages=(chromium python3)

# The benchmarks: hidapi's hidraw back end, the reference our transport is
# measured against.
bench_packages=(libhidapi-dev)
