#!/bin/bash
# Runs a Windows executable under Wine in a Wine prefix of its own.
#
#   scripts/wine-run.sh [--prefix DIR] PROGRAM.exe [ARGS...]
#
# The prefix defaults to $WINEPREFIX, else build/mingw/wineprefix. The first
# run creates it (wineboot -i, which takes a while), under a lock, so that
# tests started in parallel do not each create it. The program's exit status
# is handed back unchanged.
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

export WINEPREFIX=$prefix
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

exec wine "$@"
