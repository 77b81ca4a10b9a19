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
core_build_packages=(cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev locales)

# The page runner: Qt 5 WebKit under a virtual X server, and fonts for pages.
page_runner_packages=(qtbase5-dev libqt5webkit5-dev xvfb xauth fonts-dejavu-core)

# The FUSE server that shows virtual keys as hidraw files to the Linux transport's tests.
vhid_packages=(fuse3 libfuse3-dev)
