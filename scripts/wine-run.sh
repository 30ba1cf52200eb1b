#!/bin/bash
# Runs a Windows executable under Wine in a Wine prefix of its own.
#
#   scripts/wine-run.sh [--prefix DIR] PROGRAM.exe [ARGS...]
#   scripts/wine-run.sh [--prefix DIR] --init
#
# The prefix defaults to $WINEPREFIX, else build/mingw/wineprefix. The first
# run creates it (wineboot -i, which takes a while), under a lock, so that
# tests started in parallel do not each create it. The program's exit status
# is handed back unchanged. --init only makes the prefix.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix=${WINEPREFIX:-$repo_root/build/mingw/wineprefix}
if [[ ${1:-} == --prefix ]]; then
  prefix=$2
  shift 2
fi
if [[ $# -eq 0 ]]; then
  echo "usage: $0 [--prefix DIR] PROGRAM.exe [ARGS...]" >&2
  exit 2
fi

# Wine wants an absolute prefix.
export WINEPREFIX=$(realpath -m "$prefix")
export WINEDEBUG=-all
# Keep Wine from offering to install Mono or Gecko while the prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
      wineboot -i >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$WINEPREFIX.lock"
fi

if [[ $1 == --init ]]; then
  exit 0
fi
exec wine "$@"
