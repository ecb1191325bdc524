#!/usr/bin/env bash
# Launch to first picture: from starting the installed studio (into a fresh HOME, the command
# scripts/run runs, pinned to --cores) to the first buffer, and to the first picture unlike that
# one (the program's own, when the first was a stand-in), at a reader of "Korvessa Virtual Camera"
# that waits from before the launch (bench_first_picture_reader, built with the benchmarks).
# Warm: the studio's files in the page cache; cold: the studio's own installed files dropped
# from it first (posix_fadvise DONTNEED through dd iflag=nocache, checked with fincore), the
# system's libraries left cached.
#
# Optional, for comparison only: --obs also times OBS Studio when it is installed (launch to
# "Startup complete" in its log, by which its graphics thread has drawn the loaded scene: a
# display capture and a looping movie), each run interleaved with the studio's.
#
# --against DIR also times another installed studio (an install prefix, e.g. an earlier build's),
# each run interleaved with this build's.
#
# usage: first-picture.sh [--runs N] [--cores 11-14] [--obs] [--against DIR] [--keep DIR]
#   Needs a build (scripts/build) in $KORVESSA_BUILD_DIR or build/. Starts its own Xvfb, PipeWire
#   and WirePlumber in a private runtime folder and stops them at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KORVESSA_BUILD_DIR:-$root/build}"
runs=5 cores=11-14 obs=0 keep="" against=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --cores) cores=$2; shift ;;
    --obs) obs=1 ;;
    --keep) keep=$2; shift ;;
    --against) against=$(cd "$2" && pwd); shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
if [ "$obs" = 1 ] && ! command -v obs >/dev/null; then
  echo "OBS Studio is not installed: timing the studio only" >&2
  obs=0
fi
. "$(dirname "${BASH_SOURCE[0]}")/private-desktop.sh" first-picture

# The studio's own files, dropped from the page cache for a cold launch.
drop_cache() {
  find "$@" -type f -print0 | xargs -0 -I{} dd if={} iflag=nocache count=0 of=/dev/null status=none 2>/dev/null || true
}
cached_kib() { find "$@" -type f -print0 | xargs -0 fincore -b -n -o RES 2>/dev/null | awk '{s += $1} END {print int(s / 1024)}'; }

# A reader waiting for the camera (bench_first_picture_reader connects again until it links).
reader_program="$build/bin/bench_first_picture_reader"
[ -x "$reader_program" ] || { echo "build bench_first_picture_reader first" >&2; exit 1; }
# The first line of its answer is the first picture; the second, the first one unlike it.
reader() { "$reader_program" "Korvessa Virtual Camera" 6 >"$1.part"; mv "$1.part" "$1"; }

movie="$work/movie.mp4"
if [ "$obs" = 1 ] && [ ! -f "$movie" ]; then
  ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 \
    -t 30 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$movie"
fi

studio_run() {  # $1 warm|cold, $2 the install prefix; prints the two times in seconds
  local mode=$1 prefix=$2 home="$work/home-studio" mark="$work/first.buffer"
  rm -rf "$home" "$XDG_RUNTIME_DIR/korvessa" "$mark"
  mkdir -p "$home/.config" "$home/.cache" "$home/.local/share"
  [ "$mode" = cold ] && drop_cache "$prefix"
  local left=""
  [ "$mode" = cold ] && left="$(cached_kib "$prefix")"
  reader "$mark" &
  local rpid=$!
  sleep 0.3  # the reader is up and waiting
  local t0=$EPOCHREALTIME
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" \
    QTWEBENGINE_DISABLE_SANDBOX=1 KORVESSA_OUTPUT_TO_TRACE=1 LIBGL_ALWAYS_SOFTWARE=1 \
    taskset -c "$cores" "$prefix/bin/korvessa-studio" >/dev/null 2>&1 &
  local spid=$!
  wait "$rpid" 2>/dev/null || true
  kill -TERM "$spid" 2>/dev/null || true; wait "$spid" 2>/dev/null || true
  # Its camera service and helpers end with it; the next cold run needs their files unmapped.
  for _ in $(seq 1 100); do pgrep -f "^$prefix/bin/" >/dev/null || break; sleep 0.05; done
  cp "$XDG_RUNTIME_DIR/korvessa/korvessa-cpu.log" "$work/trace-$mode-$(date +%s%N).log" 2>/dev/null || true
  local t1 t2
  t1="$(sed -n 1p "$mark" | cut -d' ' -f1)"
  t2="$(sed -n 2p "$mark" | cut -d' ' -f1)"
  echo "studio $mode: $(tr '\n' ';' <"$mark")${left:+ (${left} KiB of its files still cached at launch)}" >&2
  [ -n "$t1" ] || { echo "nan nan"; return; }
  [ "$t2" = none ] && t2=""
  awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {printf "%.3f %s\n", b - a, c == "" ? "nan" : sprintf("%.3f", c - a)}'
}

obs_files=(/usr/bin/obs /usr/lib/x86_64-linux-gnu/obs-plugins /usr/share/obs)
obs_run() {  # $1 warm|cold
  local mode=$1 home="$work/home-obs"
  rm -rf "$home"
  local cfg="$home/.config/obs-studio"
  mkdir -p "$cfg/basic/profiles/P" "$cfg/basic/scenes"
  printf '[General]\nFirstRun=true\nLastVersion=486539266\n[Basic]\nProfile=P\nProfileDir=P\nSceneCollection=S\nSceneCollectionFile=S\n' >"$cfg/global.ini"
  printf '[General]\nName=P\n[Video]\nBaseCX=1920\nBaseCY=1080\nOutputCX=1920\nOutputCY=1080\nFPSType=0\nFPSCommon=30\n' >"$cfg/basic/profiles/P/basic.ini"
  cat >"$cfg/basic/scenes/S.json" <<EOF
{"name":"S","current_scene":"Scene","current_program_scene":"Scene","scene_order":[{"name":"Scene"}],
 "sources":[
  {"id":"scene","versioned_id":"scene","name":"Scene","settings":{"items":[
     {"name":"Screen","id":1,"visible":true,"pos":{"x":0,"y":0},"scale":{"x":1,"y":1}},
     {"name":"Movie","id":2,"visible":true,"pos":{"x":960,"y":540},"scale":{"x":0.5,"y":0.5}}],"id_counter":2}},
  {"id":"xshm_input","versioned_id":"xshm_input","name":"Screen","settings":{"screen":0}},
  {"id":"ffmpeg_source","versioned_id":"ffmpeg_source","name":"Movie","settings":{"local_file":"$movie","looping":true}}]}
EOF
  if [ "$mode" = cold ]; then
    drop_cache "${obs_files[@]}"
    find /usr/lib/x86_64-linux-gnu -maxdepth 1 -name 'libobs*' -print0 | xargs -0 -I{} dd if={} iflag=nocache count=0 of=/dev/null status=none
  fi
  local t0=$EPOCHREALTIME
  HOME="$home" LIBGL_ALWAYS_SOFTWARE=1 taskset -c "$cores" obs --profile P --collection S --minimize-to-tray \
    --disable-shutdown-check >/dev/null 2>&1 &
  local opid=$! t1=""
  for _ in $(seq 1 3000); do
    if grep -qs "Startup complete" "$cfg"/logs/*.txt; then t1=$EPOCHREALTIME; break; fi
    sleep 0.005
  done
  kill -TERM "$opid" 2>/dev/null || true; wait "$opid" 2>/dev/null || true
  [ -n "$t1" ] || { echo "obs $mode: no startup in 15 s" >&2; echo nan; return; }
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", b - a}'
}

median() { sort -g | awk '{a[NR] = $1} END {if (NR == 0) print "nan"; else if (NR % 2) print a[(NR + 1) / 2]; else printf "%.3f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# One warm launch of each first, so that "warm" means warm.
studio_run warm "$prefix" >/dev/null
[ -n "$against" ] && studio_run warm "$against" >/dev/null
[ "$obs" = 1 ] && obs_run warm >/dev/null
declare -A results
for mode in warm cold; do
  for i in $(seq 1 "$runs"); do
    read -r s p < <(studio_run "$mode" "$prefix")
    results[studio-$mode]+="$s "
    results[program-$mode]+="$p "
    line="$mode run $i: studio first picture $s s, first program picture $p s"
    if [ -n "$against" ]; then
      read -r s p < <(studio_run "$mode" "$against")
      results[against-$mode]+="$s "
      results[against-program-$mode]+="$p "
      line+="; against: $s s, $p s"
    fi
    if [ "$obs" = 1 ]; then
      o="$(obs_run "$mode")"
      results[obs-$mode]+="$o "
      line+=", obs $o s"
    fi
    echo "$line"
  done
done
for key in studio-warm studio-cold program-warm program-cold against-warm against-cold against-program-warm against-program-cold obs-warm obs-cold; do
  [ -n "${results[$key]:-}" ] || continue
  echo "$key median $(tr ' ' '\n' <<<"${results[$key]}" | grep -v '^$' | grep -v nan | median) s of: ${results[$key]}"
done
