#!/usr/bin/env bash
# A harness started as the fuzz tests start it makes its private folder inside the run's own
# work folder (under the build tree), nowhere else.
#   check-work-folder.sh <fuzzer> <work folder>
set -euo pipefail
fuzzer="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work/home"
export TMPDIR="$work/home"
"$fuzzer" -max_total_time=60 -detect_leaks=0 >"$work/log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
# The folder is made at the harness's start; wait for it, with a deadline.
for _ in $(seq 1 300); do
  if compgen -G "$work/home/kv-fuzz-*" >/dev/null; then
    echo "private folder: $(compgen -G "$work/home/kv-fuzz-*")"
    exit 0
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
echo "the harness made no private folder under $work/home" >&2
cat "$work/log" >&2 || true
exit 1
