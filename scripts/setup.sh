#!/bin/bash
# Installs, with apt-get, what the builds and tests need, if it is missing.
# Safe to run again: when everything is installed it only checks.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ clang clang-format python3
  libgtest-dev googletest libbenchmark-dev
  libsndfile1-dev sndfile-programs sox ffmpeg
  libcli11-dev nlohmann-json3-dev libstb-dev
  g++-mingw-w64-x86-64-posix wine wine64
  valgrind libclang-rt-14-dev
  qemu-user gcovr
  chromium chromium-driver python3-selenium
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: missing packages (${missing[*]}); run as root or install sudo" >&2
    exit 1
  fi
  sudo=(sudo)
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
