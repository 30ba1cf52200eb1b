#!/bin/bash
# What the whole suite runs of the plug-in's sources (src/), by line and by
# branch.
#
#   scripts/coverage.sh [JOBS]
#
# Builds the coverage preset (gcc --coverage, Debug, in build/coverage), runs
# every ctest test, then runs the test suite and the fuzz replays again under
# qemu-user with two CPU models: Nehalem (SSSE3, no AVX) and qemu64 (SSE2
# only), so that the counters include the kernels and the portable code that
# this processor's dispatch does not choose. Every run adds to the same
# counters. gcovr then reports src/, throw branches left out (the branches by
# which a call that may throw leaves; tests/UNCOVERED.md says why):
#
#   build/coverage/report/summary.txt   the one summary line, also printed
#   build/coverage/report/lines.txt     lines per file, with the lines missed
#   build/coverage/report/branches.txt  branches per file, with the lines of
#                                       branches missed
#   build/coverage/report/index.html    every file, line by line
#
# Stops at the first failure.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"

jobs=${1:-$(nproc)}
build=build/coverage
report=$build/report
# Each CPU model's suite runs in eight parts (scripts/run-in-parts.sh), both
# models at once, each with half the processors; every part and replay has a
# time limit, so that a hang fails in minutes.
at_once=$(((jobs + 1) / 2))
limit=300

cmake --preset coverage
cmake --build --preset coverage -j "$jobs"
# Counters of earlier runs would count tests that no longer exist.
find "$build" -name '*.gcda' -delete
rm -rf "$report"
mkdir -p "$report"

ctest --preset coverage -j "$jobs"

suite_under_qemu() {
  local cpu=$1
  if ! bash scripts/run-in-parts.sh --logs "$report/qemu-$cpu" --at-once "$at_once" \
    --limit "$limit" -- qemu-x86_64 -cpu "$cpu" "$build/bin/aiff_tests" >"$report/qemu-$cpu.log"; then
    echo "coverage: aiff_tests failed under qemu -cpu $cpu:" >&2
    cat "$report/qemu-$cpu.log" >&2
    return 1
  fi
}

replays_under_qemu() {
  local cpu=$1 target log
  for target in import trim; do
    log="$report/qemu-$cpu-fuzz_$target.log"
    if ! timeout --foreground --kill-after=10 "$limit" qemu-x86_64 -cpu "$cpu" \
      "$build/bin/fuzz_${target}_replay" "fuzz/corpus/$target" \
      "fuzz/reproducers/$target" "$build/fuzz/seeds/$target" >"$log" 2>&1; then
      echo "coverage: fuzz_${target}_replay failed under qemu -cpu $cpu:" >&2
      tail -n 60 "$log" >&2
      return 1
    fi
  done
}

suite_under_qemu Nehalem &
nehalem=$!
suite_under_qemu qemu64 &
qemu64=$!
failed=0
wait $nehalem || failed=1
wait $qemu64 || failed=1
[[ $failed -eq 0 ]]
replays_under_qemu Nehalem
replays_under_qemu qemu64

# gcov runs once, into gcovr's own record; every report is made from that.
# Only this build's counters: gcovr would otherwise gather the .gcda files of
# every folder under the root, another coverage build's too.
gcovr --root . --object-directory "$build" --filter 'src/' --exclude-throw-branches \
  -j "$jobs" --json "$report/coverage.json" "$build"
from_record=(gcovr --root . --add-tracefile "$report/coverage.json")
"${from_record[@]}" --txt "$report/lines.txt"
"${from_record[@]}" --branches --txt "$report/branches.txt"
"${from_record[@]}" --html-details "$report/index.html" --html-title "AiffImporter: src/"
"${from_record[@]}" --json-summary "$report/summary.json"
python3 - "$report/summary.json" >"$report/summary.txt" <<'EOF'
import json, sys

s = json.load(open(sys.argv[1]))
print(f"coverage of src/: lines {s['line_percent']:.1f} % ({s['line_covered']} of {s['line_total']}), "
      f"branches {s['branch_percent']:.1f} % ({s['branch_covered']} of {s['branch_total']}, "
      f"throw branches left out)")
EOF
cat "$report/summary.txt"
echo "coverage: full report in $report/ (lines.txt, branches.txt, index.html)"
