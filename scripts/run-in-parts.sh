#!/bin/bash
# Runs a GoogleTest program in parts, by GoogleTest's sharding: part K of N
# runs every Nth case from the Kth. The parts run M at a time, each under a
# time limit and with its output in a log of its own; a part that fails or
# runs past its limit has its log printed, and the run fails once every part
# has ended.
#
#   scripts/run-in-parts.sh --logs DIR [--parts N] [--at-once M] [--limit S] \
#     -- COMMAND [ARGS...]
#
# COMMAND may start with a wrapper (valgrind, qemu-x86_64 -cpu Nehalem); the
# wrappers pass GoogleTest's environment on. Defaults: 8 parts, as many at
# once as there are processors, 180 s each. Logs: DIR/part-K.log.
set -euo pipefail

usage() {
  echo "usage: $0 --logs DIR [--parts N] [--at-once M] [--limit SECONDS] -- COMMAND [ARGS...]" >&2
  exit 2
}

parts=8
at_once=$(nproc)
limit=180
logs=
while [[ $# -gt 0 ]]; do
  case $1 in
    --logs) logs=${2:?}; shift 2 ;;
    --parts) parts=${2:?}; shift 2 ;;
    --at-once) at_once=${2:?}; shift 2 ;;
    --limit) limit=${2:?}; shift 2 ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
[[ -n $logs && $# -gt 0 && $parts -ge 1 && $at_once -ge 1 ]] || usage
mkdir -p "$logs"

declare -A part_of started_at
running=0
failed=0

# Waits for the next part to end and reports it.
collect() {
  local pid status=0
  wait -n -p pid || status=$?
  running=$((running - 1))
  local part=${part_of[$pid]} seconds=$((SECONDS - ${started_at[$pid]}))
  local log="$logs/part-$part.log"
  if ((status == 0)); then
    echo "part $part of $parts: passed in $seconds s"
    return
  fi
  failed=1
  if ((status == 124 || status == 137)); then
    echo "part $part of $parts: stopped at its limit of $limit s; its log, $log:"
  else
    echo "part $part of $parts: FAILED (exit status $status) after $seconds s; its log, $log:"
  fi
  cat "$log"
  echo "(end of part $part's log)"
}

for ((part = 0; part < parts; part++)); do
  if ((running >= at_once)); then collect; fi
  GTEST_TOTAL_SHARDS=$parts GTEST_SHARD_INDEX=$part \
    timeout --foreground --kill-after=10 "$limit" "$@" >"$logs/part-$part.log" 2>&1 &
  part_of[$!]=$part
  started_at[$!]=$SECONDS
  running=$((running + 1))
done
while ((running > 0)); do collect; done
exit $failed
