#!/usr/bin/env bash
# Makes sure the Debian packages that the build and the tests need are
# installed: installs the missing ones with apt-get when run as root, and
# otherwise names the exact command to run.
set -u

packages=(
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev libgmock-dev
  libpugixml-dev libexpat1-dev
  g++-mingw-w64-x86-64 g++-mingw-w64-i686
  wine64
  libcli11-dev
  chromium
  rsyslog
  dpkg-dev file
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || exit 1
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || exit 1
else
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
