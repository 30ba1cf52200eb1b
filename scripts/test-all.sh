#!/bin/bash
# Builds and tests everything, each build a preset of CMakePresets.json: the
# native build (build/linux), the AddressSanitizer + UBSan build (build/asan),
# a clang build of the same (build/clang), the Windows cross-build run under
# Wine (build/mingw), the format check, the ThreadSanitizer scan
# (build/tsan) and the scan report in Chromium, memcheck, the suite under qemu, the
# coverage report (build/coverage) and a bounded fuzz run (build/fuzz). Stops
# at the first failure.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"

jobs=$(nproc)
summary=()
# Each fuzz target's speed in its bounded run, for the summary.
fuzz_rates=()
# Tests that reported themselves skipped (an instruction set this processor
# lacks, a tool that is missing), by run; the summary names every one.
skipped=()

step() {
  local name=$1
  shift
  local start=$SECONDS
  echo "=== $name"
  if ! "$@"; then
    echo "=== $name FAILED after $((SECONDS - start)) s" >&2
    exit 1
  fi
  summary+=("$(printf '%-28s %4d s' "$name" $((SECONDS - start)))")
}

# Configures, builds and tests one preset of CMakePresets.json in
# build/<preset>; the presets hold each build's options.
build_and_test() {
  local preset=$1
  # Each step stops the build on failure: set -e does not apply inside a
  # function that runs as the condition of step's if.
  cmake --preset "$preset" || return
  cmake --build --preset "$preset" -j "$jobs" || return
  ctest --preset "$preset" -j "$jobs" || return
  note_skips "$preset" "build/$preset/Testing/Temporary/LastTest.log"
}

# Adds the GoogleTest cases that a run's log reports as skipped.
note_skips() {
  local run=$1 log=$2 name
  while read -r name; do
    skipped+=("$run: $name")
  done < <(sed -n 's/^\[  SKIPPED \] \([^ ,]*[A-Za-z][^ ,]*\)[ ,].*/\1/p' "$log" | sort -u)
}

format_check() {
  local files
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
    '*.cpp' '*.cc' '*.h' '*.hpp' | grep -v '^build/' | sort -u)
  local present=()
  for file in "${files[@]}"; do [[ -f $file ]] && present+=("$file"); done
  clang-format --dry-run -Werror "${present[@]}" || return
}

total_start=$SECONDS
step "setup" bash scripts/setup.sh
step "linux (gcc)" build_and_test linux
# Leaks fail the run too, and UBSan stops at the first report (the asan test
# preset sets ASAN_OPTIONS and UBSAN_OPTIONS; the build also passes
# -fno-sanitize-recover).
step "asan+ubsan (gcc)" build_and_test asan
step "linux (clang)" build_and_test clang
step "wine prefix" scripts/wine-run.sh --prefix "$repo_root/build/mingw/wineprefix" --init
step "mingw (wine)" build_and_test mingw
step "clang-format" format_check

# --- importhost scan: threads and the report -----------------------------------
# A ThreadSanitizer build of the plug-in, the foundation and importhost
# (build/tsan) scans the scan test's tree with 16 jobs: any report fails.
tsan_scan() {
  cmake --preset tsan || return
  cmake --build --preset tsan -j "$jobs" || return
  TSAN_OPTIONS="halt_on_error=1 exitcode=66" python3 tools/importhost/scan_test.py \
    --importhost build/tsan/bin/importhost --work-dir build/tsan/scan-work --tree-only --jobs 16
}
step "tsan (scan, 16 jobs)" tsan_scan
# The scan's HTML report in headless Chromium through Selenium (Debian's
# python3-selenium, hence Debian's python3).
step "scan report (chromium)" /usr/bin/python3 tools/importhost/scan_browser_test.py \
  --importhost build/linux/bin/importhost --work-dir build/linux/scan-browser

# --- Memcheck ----------------------------------------------------------------
# The native suite and the fuzz replays of build/linux under valgrind: any
# memory error or definite leak fails the step. Valgrind replaces only the C
# library's allocator (nouserintercepts), so the tests' own operator new, which
# counts allocations, stays in place.
memcheck() {
  local valgrind=(valgrind -q --error-exitcode=1 --leak-check=full
    --errors-for-leak-kinds=definite --soname-synonyms=somalloc=nouserintercepts)
  "${valgrind[@]}" build/linux/bin/aiff_tests || return
  local target
  for target in import trim; do
    "${valgrind[@]}" "build/linux/bin/fuzz_${target}_replay" "fuzz/corpus/$target" \
      "fuzz/reproducers/$target" "build/linux/fuzz/seeds/$target" >/dev/null || return
  done
}
step "memcheck (valgrind)" memcheck

# --- Older processors ----------------------------------------------------------
# The native suite and the fuzz replays of build/linux under qemu-user with CPU
# models that hide AVX2 (Nehalem: SSSE3, no AVX) and SSSE3 as well (qemu64:
# SSE2 only), so that the dispatch takes the SSSE3 kernels and the portable
# code. The kernel tests of an instruction set the model lacks report
# themselves skipped, and the summary names them.
under_qemu() {
  local cpu=$1
  local log="build/linux/qemu-$cpu.log"
  if ! qemu-x86_64 -cpu "$cpu" build/linux/bin/aiff_tests >"$log" 2>&1; then
    tail -n 60 "$log"
    return 1
  fi
  tail -n 3 "$log"
  note_skips "qemu $cpu" "$log"
  local target
  for target in import trim; do
    qemu-x86_64 -cpu "$cpu" "build/linux/bin/fuzz_${target}_replay" "fuzz/corpus/$target" \
      "fuzz/reproducers/$target" "build/linux/fuzz/seeds/$target" >/dev/null || return
  done
}
step "qemu Nehalem (SSSE3)" under_qemu Nehalem
step "qemu qemu64 (SSE2)" under_qemu qemu64

# --- Coverage ----------------------------------------------------------------
# The whole suite once more in a gcc --coverage build (build/coverage), natively
# and under qemu with both CPU models above, and gcovr's report of src/: the
# summary line below, the whole report in build/coverage/report/.
step "coverage (gcc, qemu)" bash scripts/coverage.sh "$jobs"

# --- Fuzzing -----------------------------------------------------------------
# A bounded run of each libFuzzer target (clang with ASan and UBSan, in
# build/fuzz), 60 s each, from the committed corpus, the reproducers and the
# generated seeds. New inputs go to build/fuzz/new-inputs/<target>; a crash, leak or
# broken check fails the step and leaves its input in
# build/fuzz/artifacts/<target>/.
fuzz_run() {
  cmake --preset fuzz || return
  cmake --build --preset fuzz -j "$jobs" || return
  local target
  for target in import trim; do
    mkdir -p "build/fuzz/new-inputs/$target" "build/fuzz/artifacts/$target" || return
    if ! "build/fuzz/bin/fuzz_$target" -max_total_time=60 -timeout=30 -malloc_limit_mb=4200 \
      -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$target/" \
      "build/fuzz/new-inputs/$target" "fuzz/corpus/$target" "fuzz/reproducers/$target" \
      "build/fuzz/fuzz/seeds/$target" >"build/fuzz/fuzz_$target.log" 2>&1; then
      tail -n 60 "build/fuzz/fuzz_$target.log"
      return 1
    fi
    grep '^stat::' "build/fuzz/fuzz_$target.log" | sed "s/^/fuzz_$target /"
    local runs rate
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build/fuzz/fuzz_$target.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "build/fuzz/fuzz_$target.log")
    fuzz_rates+=("$(printf 'fuzz_%-6s %8s executions per second (%s inputs in 60 s)' \
      "$target" "${rate:-?}" "${runs:-?}")")
  done
}
step "fuzz (60 s per target)" fuzz_run

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
printf '%-28s %4d s\n' "total" $((SECONDS - total_start))
if [[ ${#fuzz_rates[@]} -gt 0 ]]; then printf '%s\n' "${fuzz_rates[@]}"; fi
cat build/coverage/report/summary.txt
echo "skipped tests: ${#skipped[@]}"
if [[ ${#skipped[@]} -gt 0 ]]; then printf '  %s\n' "${skipped[@]}"; fi
