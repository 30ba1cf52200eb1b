#!/bin/bash
# Builds the plug-in and the reference host natively (build/linux) and shows
# what the plug-in registers with the host.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"

bash scripts/setup.sh
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/linux -j "$(nproc)" --target importhost

echo
echo "\$ importhost types"
build/linux/bin/importhost types
