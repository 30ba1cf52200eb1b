#!/bin/bash
# Builds the plug-in and the reference host natively (build/linux), then
# describes a sample AIFF and converts it to WAV through the plug-in, and
# scans the folder, with a few more files, into an HTML report.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"

bash scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target importhost

# Makes the project's sample AIFF, has the plug-in describe it, and imports
# it through the plug-in into a 32-bit float WAV.
demo_dir=build/linux/demo
mkdir -p "$demo_dir"
importhost=build/linux/bin/importhost
echo
echo "\$ importhost sample $demo_dir/sample.aif"
"$importhost" sample "$demo_dir/sample.aif"
echo
echo "\$ importhost info $demo_dir/sample.aif"
"$importhost" info "$demo_dir/sample.aif"
echo
echo "\$ importhost convert $demo_dir/sample.aif -o $demo_dir/sample.wav"
"$importhost" convert "$demo_dir/sample.aif" -o "$demo_dir/sample.wav"

# A trimmed copy, a copy cut short and a WAV under an AIFF name, then the
# whole folder through the plug-in on all cores.
"$importhost" trim "$demo_dir/sample.aif" "$demo_dir/first-second.aif" --frames 44100 >/dev/null
head -c 300000 "$demo_dir/sample.aif" >"$demo_dir/cut-short.aif"
cp "$demo_dir/sample.wav" "$demo_dir/not-really.aif"
echo
echo "\$ importhost scan $demo_dir --html $demo_dir/report.html"
"$importhost" scan "$demo_dir" --html "$demo_dir/report.html" || true
echo
echo "The WAV is $repo_root/$demo_dir/sample.wav, the report $repo_root/$demo_dir/report.html"
