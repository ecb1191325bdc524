#!/usr/bin/env bash
# Runs one fuzz target for a bounded time with a fixed seed: first every input of its corpus
# (seeds made by real peers and the inputs of faults found earlier), then new inputs, kept in
# the work folder only.
#   run-fuzz.sh <fuzzer> <corpus folder> <work folder> <seconds> [libFuzzer options...]
set -euo pipefail
fuzzer="$1"
corpus="$2"
work="$3"
seconds="${KORVESSA_FUZZ_SECONDS:-$4}"
shift 4
rm -rf "$work"
mkdir -p "$work/found" "$work/home"
cd "$work"
# The harnesses make their files under a private temporary folder.
export TMPDIR="$work/home"
common=(-rss_limit_mb=2048 -timeout=10 -artifact_prefix="$work/")
# Every input of the corpus whole first (a fault's input may be longer than what the
# exploration below makes), then the bounded exploration.
mapfile -t inputs < <(find "$corpus" -type f | sort)
"$fuzzer" "${common[@]}" "$@" "${inputs[@]}"
exec "$fuzzer" -seed=1 -max_total_time="$seconds" "${common[@]}" -print_final_stats=1 "$@" found "$corpus"
