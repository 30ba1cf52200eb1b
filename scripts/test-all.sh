#!/bin/bash
# Builds and tests everything, each build a preset of CMakePresets.json: the
# native build (build/linux), the AddressSanitizer + UBSan build (build/asan),
# the format check, a clang build of the same (build/clang), the Windows
# cross-build run under Wine (build/mingw), memcheck and the suite under qemu,
# the coverage report (build/coverage) and a bounded fuzz run (build/fuzz).
#
#   scripts/test-all.sh           everything: the run for landing (CI runs it)
#   scripts/test-all.sh --quick   the development loop: the linux and asan
#                                 builds with their tests, and the format check
#
# Each step's output goes to a log of its own, build/test-all/<step>.log; the
# console shows when each step starts and ends, and how long it took. A step
# that fails has its whole log printed, and the run stops there, stopping the
# steps that still run.
#
# A step is one line below: `step NAME COMMAND...` runs COMMAND and waits for
# it; `start NAME COMMAND...` starts it beside the steps that follow, and
# `finish` waits for every step started so far; `beside NAME COMMAND...`
# starts it where the machine has processors to spare, else runs it as a
# step. COMMAND runs with `set -e`.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"

quick=0
case ${1:-} in
  "") ;;
  --quick) quick=1 ;;
  -h | --help)
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
    exit 0
    ;;
  *)
    echo "usage: $0 [--quick]" >&2
    exit 2
    ;;
esac

jobs=$(nproc)
logs=build/test-all
rm -rf "$logs"
mkdir -p "$logs"
# What the steps report for the summary: tests that reported themselves
# skipped (an instruction set this processor lacks, a tool that is missing),
# one "run: test" a line; and each fuzz target's speed.
skipped_list=$logs/skipped.txt
fuzz_rates=$logs/fuzz-rates.txt
: >"$skipped_list"

summary=()
# The steps started and not yet waited for: "pid<TAB>name<TAB>log".
pending=()

start() {
  local name=$1
  shift
  local log
  log="$logs/$(tr 'A-Z' 'a-z' <<<"$name" | sed 's/[^a-z0-9]\{1,\}/-/g; s/^-//; s/-$//').log"
  echo "=== $name ..."
  # In a process group of its own (set -m), which stop_pending can stop whole.
  set -m
  (
    begin=$SECONDS
    trap 'echo $((SECONDS - begin)) >"$log.seconds"' EXIT
    "$@"
  ) >"$log" 2>&1 </dev/null &
  set +m
  pending+=("$!"$'\t'"$name"$'\t'"$log")
}

# Waits for the started steps whose pids are given, or for all of them; stops
# the run with the logs of those that failed.
finish() {
  local entry pid name log status seconds failed=0 left=()
  for entry in "${pending[@]}"; do
    IFS=$'\t' read -r pid name log <<<"$entry"
    if [[ $# -gt 0 && " $* " != *" $pid "* ]]; then
      left+=("$entry")
      continue
    fi
    status=0
    wait "$pid" || status=$?
    seconds=$(cat "$log.seconds" 2>/dev/null || echo "?")
    if ((status == 0)); then
      echo "=== $name: passed in $seconds s"
      summary+=("$(printf '%-30s %4s s' "$name" "$seconds")")
    else
      echo "=== $name: FAILED after $seconds s; its log, $log:"
      cat "$log"
      echo "=== (end of the log of $name)"
      failed=1
    fi
  done
  pending=(${left[@]+"${left[@]}"})
  if ((failed)); then exit 1; fi
}

step() {
  start "$@"
  finish "$!"
}

# A step that takes few processors for long: started beside the steps that
# follow on a machine with processors to spare (8 or more), else a step.
beside() {
  if ((jobs >= 8)); then start "$@"; else step "$@"; fi
}

# A run that stops (a step failed, Ctrl-C) stops the steps still running.
stop_pending() {
  local entry
  for entry in ${pending[@]+"${pending[@]}"}; do
    kill -TERM -- "-${entry%%$'\t'*}" 2>/dev/null || true
  done
}
trap stop_pending EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Configures, builds and tests one preset of CMakePresets.json in
# build/<preset>; the presets hold each build's options.
build_and_test() {
  local preset=$1
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
  note_skips "$preset" "build/$preset/Testing/Temporary/LastTest.log"
}

# Adds the GoogleTest cases that the logs of a run report as skipped.
note_skips() {
  local run=$1
  shift
  sed -n 's/^\[  SKIPPED \] \([^ ,]*[A-Za-z][^ ,]*\)[ ,].*/\1/p' "$@" | sort -u |
    sed "s/^/$run: /" >>"$skipped_list"
}

format_check() {
  local files
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
    '*.cpp' '*.cc' '*.h' '*.hpp' | grep -v '^build/' | sort -u)
  local present=()
  for file in "${files[@]}"; do [[ -f $file ]] && present+=("$file"); done
  clang-format --dry-run -Werror "${present[@]}"
}

# --- Memcheck and older processors -------------------------------------------
# build/linux's suite, in eight parts (scripts/run-in-parts.sh), and its fuzz
# replays, under a wrapper. The three runs below start together, so each runs
# a third of the processors' worth of parts at once; every part and replay
# has a time limit, so that a hang fails in minutes.
suite_at_once=$(((jobs + 2) / 3))
run_limit=180
under() {
  local label=$1
  shift
  bash scripts/run-in-parts.sh --logs "$logs/$label" --at-once "$suite_at_once" \
    --limit "$run_limit" -- "$@" build/linux/bin/aiff_tests
  note_skips "$label" "$logs/$label"/part-*.log
  local target
  for target in import trim; do
    timeout --foreground --kill-after=10 "$run_limit" "$@" "build/linux/bin/fuzz_${target}_replay" \
      "fuzz/corpus/$target" "fuzz/reproducers/$target" "build/linux/fuzz/seeds/$target" \
      >"$logs/$label/fuzz_${target}_replay.log" 2>&1 ||
      { cat "$logs/$label/fuzz_${target}_replay.log"; return 1; }
  done
}

# Any memory error or definite leak fails the step. Valgrind replaces only the
# C library's allocator (nouserintercepts), so the tests' own operator new,
# which counts allocations, stays in place.
memcheck() {
  under memcheck valgrind -q --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite --soname-synonyms=somalloc=nouserintercepts
}

# qemu-user CPU models that hide AVX2 (Nehalem: SSSE3, no AVX) and SSSE3 as
# well (qemu64: SSE2 only), so that the dispatch takes the SSSE3 kernels and
# the portable code. The kernel tests of an instruction set the model lacks
# report themselves skipped, and the summary names them.
under_qemu() {
  under "qemu-$1" qemu-x86_64 -cpu "$1"
}

# --- Fuzzing -----------------------------------------------------------------
# A bounded run of each libFuzzer target (clang with ASan and UBSan, in
# build/fuzz), both at once for 60 s, from the committed corpus, the
# reproducers and the generated seeds. New inputs go to
# build/fuzz/new-inputs/<target>; a crash, leak or broken check fails the step
# and leaves its input in build/fuzz/artifacts/<target>/. Each target's output
# is in build/fuzz/fuzz_<target>.log.
fuzz_target() {
  local target=$1
  local log=build/fuzz/fuzz_$target.log
  mkdir -p "build/fuzz/new-inputs/$target" "build/fuzz/artifacts/$target"
  if ! timeout --foreground --kill-after=10 240 "build/fuzz/bin/fuzz_$target" -max_total_time=60 \
    -timeout=30 -malloc_limit_mb=4200 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/$target/" "build/fuzz/new-inputs/$target" \
    "fuzz/corpus/$target" "fuzz/reproducers/$target" "build/fuzz/fuzz/seeds/$target" \
    >"$log" 2>&1; then
    tail -n 60 "$log"
    return 1
  fi
  sed -n "s/^stat::/fuzz_$target stat::/p" "$log"
  local runs rate
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  printf 'fuzz_%-6s %8s executions per second (%s inputs in 60 s)\n' \
    "$target" "${rate:-?}" "${runs:-?}" >>"$fuzz_rates"
}
fuzz_run() {
  cmake --preset fuzz
  cmake --build --preset fuzz -j "$jobs"
  local import trim status=0
  fuzz_target import &
  import=$!
  fuzz_target trim &
  trim=$!
  wait "$import" || status=1
  wait "$trim" || status=1
  return $status
}

total_start=$SECONDS
# On the console, not as a step: sudo may ask for a password.
echo "=== setup"
bash scripts/setup.sh
step "linux (gcc)" build_and_test linux
# Leaks fail the run too, and UBSan stops at the first report (the asan test
# preset sets ASAN_OPTIONS and UBSAN_OPTIONS; the build also passes
# -fno-sanitize-recover).
step "asan+ubsan (gcc)" build_and_test asan
step "clang-format" format_check
if ((!quick)); then
  # Two processors for 60 s, and one for most of its build.
  beside "fuzz (60 s, targets at once)" fuzz_run
  step "linux (clang)" build_and_test clang
  step "wine prefix" scripts/wine-run.sh --prefix "$repo_root/build/mingw/wineprefix" --init
  step "mingw (wine)" build_and_test mingw
  start "memcheck (valgrind)" memcheck
  start "qemu Nehalem (SSSE3)" under_qemu Nehalem
  start "qemu qemu64 (SSE2)" under_qemu qemu64
  finish
  # The whole suite once more in a gcc --coverage build (build/coverage),
  # natively and under qemu with both CPU models above, and gcovr's report of
  # src/: the summary line below, the whole report in build/coverage/report/.
  step "coverage (gcc, qemu)" bash scripts/coverage.sh "$jobs"
fi

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
printf '%-30s %4d s\n' "total" $((SECONDS - total_start))
if [[ -f $fuzz_rates ]]; then cat "$fuzz_rates"; fi
if ((!quick)); then cat build/coverage/report/summary.txt; fi
echo "skipped tests: $(wc -l <"$skipped_list")"
sed 's/^/  /' "$skipped_list"
echo "logs: $logs/"
