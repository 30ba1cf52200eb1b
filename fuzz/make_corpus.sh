#!/bin/bash
# Remakes the committed seed corpus, fuzz/corpus/{import,trim}: a few tiny
# AIFF and AIFF-C files written by sox (with the chunks sox adds, COMT and
# FVER, and AIFF-C COMM chunks with compression names), each followed by the
# control bytes of a run (fuzz/fuzz_controls.h).
#
#   fuzz/make_corpus.sh BUILD_DIR
#
# BUILD_DIR is a native build folder that holds bin/aiff_fuzz_seeds.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:?usage: $0 BUILD_DIR}
seeds=$build_dir/bin/aiff_fuzz_seeds
[[ -x $seeds ]] || { echo "no $seeds: build aiff_fuzz_seeds first" >&2; exit 1; }

files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT

# 40 frames at 8000 Hz: a few hundred bytes per file.
tone() { sox -n -r 8000 "$@" synth 0.005 sine 440 gain -1; }
tone -c 1 -b 16 "$files/sox_s16_mono.aiff"
tone -c 2 -b 8 "$files/sox_s8_stereo.aiff"
tone -c 1 -b 24 "$files/sox_s24_mono.aiff"
tone -c 2 -b 32 "$files/sox_s32_stereo.aiff"
tone -c 2 -e floating-point -b 32 -t aifc "$files/sox_fl32_stereo.aifc"
tone -c 3 -e signed -b 16 -t aifc "$files/sox_none_three.aifc"

rm -f "$repo_root"/fuzz/corpus/import/sox_* "$repo_root"/fuzz/corpus/trim/sox_*
"$seeds" --append "$files" "$repo_root/fuzz/corpus/import" "$repo_root/fuzz/corpus/trim"
ls -l "$repo_root/fuzz/corpus/import" "$repo_root/fuzz/corpus/trim"
