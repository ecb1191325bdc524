#!/usr/bin/env bash
# Idle processor use of the whole studio tree (the studio and every process under it: camera
# service, janitor, its audio device...): the sum of utime+stime over the tree from /proc, over
# a window of --seconds, with the window shown and then minimised, nothing on air but what a
# fresh HOME has. The installed studio (the command scripts/run runs) on a private Xvfb with
# openbox (so that the window can be minimised) and a private PipeWire, pinned to --cores beside
# `stress-ng --cpu 4` on the same cores (a loaded machine; --no-load leaves it out).
#
# --against DIR also measures another installed studio (an install prefix, e.g. an earlier
# build's), its runs interleaved with this build's. --wakeups also prints, for the last run of
# this build, the tree's system calls over 20 s of each state (strace -f -c).
#
# usage: idle-cpu.sh [--runs 3] [--seconds 60] [--cores 11-14] [--no-load] [--against DIR] [--wakeups] [--keep DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KORVESSA_BUILD_DIR:-$root/build}"
runs=3 seconds=60 cores=11-14 load=1 against="" wakeups=0 keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --cores) cores=$2; shift ;;
    --no-load) load=0 ;;
    --against) against=$(cd "$2" && pwd); shift ;;
    --wakeups) wakeups=1 ;;
    --keep) keep=$2; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
private_window_manager=1 . "$(dirname "${BASH_SOURCE[0]}")/private-desktop.sh" idle-cpu
if [ "$load" = 1 ]; then
  stress-ng --cpu 4 --taskset "$cores" >/dev/null 2>&1 &
  pids+=($!)
fi

# The process tree under $1 (itself first).
tree() {
  local all=("$1") i=0
  while [ $i -lt ${#all[@]} ]; do
    for c in $(cat /proc/"${all[i]}"/task/*/children 2>/dev/null); do all+=("$c"); done
    i=$((i + 1))
  done
  echo "${all[@]}"
}
# Clock ticks the tree has used: utime+stime of each live process, and of those the root reaped.
ticks() {
  local sum=0 p stat
  for p in $(tree "$1"); do
    stat="$(cat /proc/"$p"/stat 2>/dev/null)" || continue
    set -- ${stat##*) }
    sum=$((sum + ${12} + ${13}))
    [ "$p" = "$root_pid" ] && sum=$((sum + ${14} + ${15}))
  done
  echo $sum
}
hz=$(getconf CLK_TCK)
percent() {  # CPU % of one core over $seconds for the tree under $1
  root_pid=$1
  local a b t0 t1
  a=$(ticks "$1"); t0=$EPOCHREALTIME
  sleep "$seconds"
  b=$(ticks "$1"); t1=$EPOCHREALTIME
  awk -v a="$a" -v b="$b" -v t0="$t0" -v t1="$t1" -v hz="$hz" 'BEGIN {printf "%.2f\n", 100 * (b - a) / hz / (t1 - t0)}'
}
syscalls() {  # the tree's system calls over 20 s
  local out="$work/strace-$2.txt"
  timeout -s INT 20 strace -f -c -o "$out" $(for p in $(tree "$1"); do for t in /proc/"$p"/task/*; do echo -p "${t##*/}"; done; done) >/dev/null 2>&1 || true
  echo "--- system calls over 20 s, $2:"; head -25 "$out"
}

run() {  # $1 the install prefix, $2 whether to trace the wake-ups; prints "shown minimised"
  local prefix=$1 home="$work/home"
  rm -rf "$home" "$XDG_RUNTIME_DIR/korvessa"
  mkdir -p "$home/.config" "$home/.cache" "$home/.local/share"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" \
    QTWEBENGINE_DISABLE_SANDBOX=1 KORVESSA_OUTPUT_TO_TRACE=1 LIBGL_ALWAYS_SOFTWARE=1 \
    taskset -c "$cores" "$prefix/bin/korvessa-studio" >/dev/null 2>&1 &
  local spid=$! window=""
  for _ in $(seq 1 200); do
    window="$(xdotool search --onlyvisible --name '^Korvessa' 2>/dev/null | head -1)" && [ -n "$window" ] && break
    sleep 0.1
  done
  sleep 15  # the launch's own work is done
  local shown minimised
  shown=$(percent "$spid")
  [ "$2" = 1 ] && syscalls "$spid" shown >&2
  xdotool windowminimize "$window" 2>/dev/null || echo "no window to minimise" >&2
  sleep 3
  minimised=$(percent "$spid")
  [ "$2" = 1 ] && syscalls "$spid" minimised >&2
  kill -TERM "$spid" 2>/dev/null || true; wait "$spid" 2>/dev/null || true
  for _ in $(seq 1 100); do pgrep -f "^$prefix/bin/" >/dev/null || break; sleep 0.05; done
  echo "$shown $minimised"
}

median() { sort -g | awk '{a[NR] = $1} END {if (NR % 2) print a[(NR + 1) / 2]; else printf "%.2f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
declare -A results
for i in $(seq 1 "$runs"); do
  trace=0
  [ "$wakeups" = 1 ] && [ "$i" = "$runs" ] && trace=1
  read -r s m < <(run "$prefix" "$trace")
  results[shown]+="$s " results[minimised]+="$m "
  line="run $i: tree ${s} % shown, ${m} % minimised"
  if [ -n "$against" ]; then
    read -r s m < <(run "$against" 0)
    results[against-shown]+="$s " results[against-minimised]+="$m "
    line+="; against: ${s} % shown, ${m} % minimised"
  fi
  echo "$line"
done
for key in shown minimised against-shown against-minimised; do
  [ -n "${results[$key]:-}" ] || continue
  echo "$key median $(tr ' ' '\n' <<<"${results[$key]}" | grep -v '^$' | median) % of a core of: ${results[$key]}"
done
