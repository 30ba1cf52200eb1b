#!/bin/bash
# Builds and tests everything: the native build (build/linux), the
# AddressSanitizer + UBSan build (build/asan), the Windows cross-build run
# under Wine (build/mingw) and the format check. Stops at the first failure.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_root"

jobs=$(nproc)
summary=()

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

build_and_test() {
  local dir=$1
  shift
  # Each step stops the build on failure: set -e does not apply inside a
  # function that runs as the condition of step's if.
  cmake -S . -B "$dir" -G Ninja "$@" || return
  cmake --build "$dir" -j "$jobs" || return
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" || return
}

# Leaks fail the run too; UBSan stops at the first report (the build also
# passes -fno-sanitize-recover).
asan_build_and_test() (
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  build_and_test build/asan -DCMAKE_BUILD_TYPE=Debug -DAIFF_SANITIZE=ON \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
)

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
step "linux (gcc)" build_and_test build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAIFF_BUILD_BENCH=ON
step "asan+ubsan (gcc)" asan_build_and_test
step "wine prefix" scripts/wine-run.sh --prefix "$repo_root/build/mingw/wineprefix" --init
step "mingw (wine)" build_and_test build/mingw -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64-posix.cmake
step "clang-format" format_check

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

# --- Fuzzing -----------------------------------------------------------------
# A bounded run of each libFuzzer target (clang with ASan and UBSan, in
# build/fuzz), 60 s each, from the committed corpus, the reproducers and the
# generated seeds. New inputs go to build/fuzz/new-inputs/<target>; a crash, leak or
# broken check fails the step and leaves its input in
# build/fuzz/artifacts/<target>/.
fuzz_run() {
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DAIFF_BUILD_FUZZ=ON -DAIFF_BUILD_TESTS=OFF -DAIFF_BUILD_TOOLS=OFF || return
  cmake --build build/fuzz -j "$jobs" || return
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
  done
}
step "fuzz (60 s per target)" fuzz_run

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
printf '%-28s %4d s\n' "total" $((SECONDS - total_start))
