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
  wine64 wine32
  libcli11-dev
  chromium
  rsyslog rsyslog-relp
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

# wine32 (the 32-bit Wine that runs the i686 suites) is a package of
# Debian's i386 architecture, which a fresh amd64 machine does not list:
# it is added first, and the package lists are read again with it.
add_i386=0
case " ${missing[*]} " in
  *" wine32 "*) dpkg --print-foreign-architectures | grep -qx i386 || add_i386=1 ;;
esac

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [ "$add_i386" -eq 1 ]; then
    dpkg --add-architecture i386 || exit 1
  fi
  apt-get update -qq || exit 1
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || exit 1
else
  echo "Missing packages. Install them with:" >&2
  [ "$add_i386" -eq 1 ] && echo "  sudo dpkg --add-architecture i386" >&2
  echo "  sudo apt-get update" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
