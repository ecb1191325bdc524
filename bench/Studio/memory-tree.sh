#!/usr/bin/env bash
# Memory of a running studio at a program size, with everything it started: the main process's
# resident set and the proportional set summed over its whole process tree (the camera service,
# the audio PipeWire, the janitor, web renderers), once it has run steady with a reader of the
# virtual camera linked and the movie playing. The same for OBS Studio when it is installed
# (optional: it is only measured beside the studio, never needed by it).
#
# usage: bench/Studio/memory-tree.sh studio|obs WxH FPS [out folder]
#   KORVESSA_PREFIX   where the studio is installed (default /tmp/korvessa-memory/prefix; it is
#                     installed there from build/ unless KORVESSA_MEMORY_NO_INSTALL=1)
#   CORES             processors the whole tree is pinned to (default 3-6)
#   SETTLE            seconds from ready to the first sample (default 40), then 3 samples 5 s apart
#   KORVESSA_MEMORY_SHOT  a file for a screenshot once the movie was started (the studio's side)
# Prints one line: side, size, rate, the main process's RSS, the tree's PSS, the tree's PSS
# with only this run's processes counted as sharers (run-pss.py), and each process's PSS/RSS in
# MiB, of the sample whose tree PSS is the median of the three (all three are in
# <out folder>/samples.txt), then the median of the three run PSS figures, and for the studio
# the pictures a second its camera's reader got.
# Both sides run on llvmpipe under a private Xvfb, in a fresh home, on the same scene: a display
# capture of the screen, where a small window moves, on the left half and a looping 1080p30
# movie on the right. OBS's virtual camera needs v4l2loopback: without it, it has no reader.
set -uo pipefail
side=$1 size=$2 fps=$3
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
base="${4:-$(mktemp -d /tmp/korvessa-memory.XXXXXX)}"
cores="${CORES:-3-6}" settle="${SETTLE:-40}"
prefix="${KORVESSA_PREFIX:-/tmp/korvessa-memory/prefix}"
w=${size%x*} h=${size#*x}
case "$side" in studio|obs) ;; *) echo "side is studio or obs" >&2; exit 2 ;; esac

rm -rf "$base"; mkdir -p "$base/home" "$base/run"; chmod 700 "$base/run"
export HOME="$base/home" XDG_CONFIG_HOME="$base/home/.config" XDG_DATA_HOME="$base/home/.local/share" \
  XDG_CACHE_HOME="$base/home/.cache" XDG_RUNTIME_DIR="$base/run" LIBGL_ALWAYS_SOFTWARE=1
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS PIPEWIRE_REMOTE

# One movie for every run, made once.
movie=/tmp/korvessa-memory/movie1080.mp4
mkdir -p /tmp/korvessa-memory
if [ ! -s "$movie" ]; then
  ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 \
    -t 30 -c:v libx264 -pix_fmt yuv420p -g 60 -c:a aac -shortest "$movie.part.mp4" && mv "$movie.part.mp4" "$movie"
fi

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM -- "-${pids[i]}" 2>/dev/null || kill -TERM "${pids[i]}" 2>/dev/null
  done
  sleep 3
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -KILL -- "-${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT

. "$(dirname "${BASH_SOURCE[0]}")/moving-window.sh" memory-mover

main=""
if [ "$side" = studio ]; then
  if [ "${KORVESSA_MEMORY_NO_INSTALL:-0}" != 1 ]; then
    cmake --install "$root/build" --prefix "$prefix" >/dev/null || exit 1
  fi
  mkdir -p "$HOME/.config/korvessa"
  # What a fresh home holds once the program size and rate are chosen in Settings, with the
  # scene on air and the movie in the media tab, looping.
  python3 - "$HOME/.config/korvessa" "$size" "$fps" "$movie" <<'PY'
import json, sys
folder, size, fps, movie = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
box = lambda name, rect, fill: "\x1f".join([name, rect, fill, "", "horizontal"])
sets = "set1\x1e\x1e" + "\x1e".join([box("display", "0.0000,0.0000,0.5000,1.0000", "screen"),
                                      box("media", "0.5000,0.0000,0.5000,1.0000", "media")])
json.dump({"korvessa.output.preferred": size, "korvessa.container.sets": sets, "korvessa.container.set": "set1",
           "korvessa.media.list": [movie], "korvessa.media.index": 0, "korvessa.media.loop": 1},
          open(folder + "/defaults.json", "w"))
json.dump({"korvessa.output.size": size, "korvessa.output.fps": fps},
          open(folder + "/group.com.quillamer.korvessa.camera.json", "w"))
PY
  # An installed prefix measured as it stands: the run script installs from an empty build.
  from="$root/build"
  if [ "${KORVESSA_MEMORY_NO_INSTALL:-0}" = 1 ]; then from="$base/as-installed"; mkdir -p "$from"; : > "$from/cmake_install.cmake"; fi
  (cd "$root" && KORVESSA_RUN_NO_BUILD=1 KORVESSA_PREFIX="$prefix" KORVESSA_BUILD_DIR="$from" exec setsid taskset -c "$cores" \
    scripts/run) > "$base/run.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 480); do grep -q "run: ready" "$base/run.log" && break; sleep 0.25; done
  # This run's studio: another run from the same prefix may be up beside it.
  main=""
  for p in $(pgrep -x -f "$prefix/bin/korvessa-studio"); do
    tr '\0' '\n' < /proc/"$p"/environ 2>/dev/null | grep -qx "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" && { main=$p; break; }
  done
  [ -n "$main" ] || { echo "the studio did not start" >&2; cat "$base/run.log" >&2; exit 1; }
  # The movie plays: the Media tab, then its play button (places on the 1920x1080 screen of a
  # fresh home's window).
  sleep 2
  xdotool mousemove 992 193 click 1; sleep 1; xdotool mousemove 1218 965 click 1; sleep 1
  [ -n "${KORVESSA_MEMORY_SHOT:-}" ] && import -window root "$KORVESSA_MEMORY_SHOT"
  # The reader says each picture it takes ("chain" lines), to count the pictures it got.
  setsid taskset -c "$cores" gst-launch-1.0 -v pipewiresrc target-object="Korvessa Virtual Camera" ! videoconvert ! \
    fakesink silent=false > "$base/reader.log" 2>&1 &
  pids+=($!)
else
  command -v obs >/dev/null || { echo "OBS Studio is not installed: nothing to compare with" >&2; exit 3; }
  c="$HOME/.config/obs-studio"
  mkdir -p "$c/basic/profiles/P" "$c/basic/scenes"
  printf '[General]\nFirstRun=true\nLastVersion=486539266\nInfoIncrement=1000\n[Basic]\nProfile=P\nProfileDir=P\nSceneCollection=S\nSceneCollectionFile=S\n' > "$c/global.ini"
  printf '[General]\nName=P\n[Video]\nBaseCX=%s\nBaseCY=%s\nOutputCX=%s\nOutputCY=%s\nFPSType=0\nFPSCommon=%s\n[Output]\nMode=Simple\n' \
    "$w" "$h" "$w" "$h" "$fps" > "$c/basic/profiles/P/basic.ini"
  python3 - "$c/basic/scenes/S.json" "$w" "$h" "$movie" <<'PY'
import json, sys
path, w, h, movie = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
item = lambda name, i, x: {"name": name, "id": i, "visible": True, "locked": False, "pos": {"x": x, "y": 0}, "rot": 0.0,
                          "scale": {"x": 1.0, "y": 1.0}, "align": 5, "bounds_type": 2, "bounds_align": 0,
                          "bounds": {"x": w / 2, "y": h}, "crop_left": 0, "crop_top": 0, "crop_right": 0, "crop_bottom": 0}
scene = {"id": "scene", "versioned_id": "scene", "name": "Scene", "settings": {"items": [item("Display", 1, 0), item("Movie", 2, w / 2)], "id_counter": 2}}
display = {"id": "xshm_input", "versioned_id": "xshm_input", "name": "Display", "settings": {"screen": 0, "show_cursor": True}}
media = {"id": "ffmpeg_source", "versioned_id": "ffmpeg_source", "name": "Movie",
         "settings": {"is_local_file": True, "local_file": movie, "looping": True, "restart_on_activate": False}}
json.dump({"name": "S", "current_scene": "Scene", "current_program_scene": "Scene", "scene_order": [{"name": "Scene"}],
           "sources": [scene, display, media], "groups": [], "transitions": [], "current_transition": "Fade",
           "transition_duration": 300}, open(path, "w"))
PY
  (cd "$HOME" && exec setsid taskset -c "$cores" obs --profile P --collection S --minimize-to-tray --disable-shutdown-check \
    --disable-updater) > "$base/run.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 240); do main=$(pgrep -x obs -P "${pids[-1]}" 2>/dev/null || pgrep -f "^obs --profile P" | head -1); [ -n "$main" ] && break; sleep 0.25; done
  [ -n "$main" ] || { echo "OBS did not start" >&2; exit 1; }
  # Its own first picture takes a few seconds more than a window appearing.
  for _ in $(seq 1 120); do xdotool search --pid "$main" >/dev/null 2>&1 && break; sleep 0.25; done
fi

sleep "$settle"
tree() {
  local todo=("$1") out=() p
  while [ ${#todo[@]} -gt 0 ]; do
    p=${todo[-1]}; unset 'todo[-1]'; out+=("$p")
    for k in $(cat /proc/"$p"/task/*/children 2>/dev/null); do todo+=("$k"); done
  done
  echo "${out[@]}"
}
samples=()
chains() { grep -c "chain" "$base/reader.log" 2>/dev/null || echo 0; }
firstChains=$(chains) firstAt=$(date +%s.%N)
for i in 1 2 3; do
  line="main_rss $(awk '/^VmRSS/ {printf "%.0f", $2/1024}' /proc/$main/status)"
  total=0 parts=""
  for p in $(tree "$main"); do
    pss=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null); rss=$(awk '/^Rss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null)
    [ -n "$pss" ] || continue
    total=$((total + pss))
    parts+=" $(tr ' ' _ < /proc/"$p"/comm)=$((pss / 1024))/$((rss / 1024))"
  done
  # The same counting as sharers only this run's processes: another program on the machine
  # mapping the same libraries lowers the plain figure.
  own=$(python3 "$(dirname "${BASH_SOURCE[0]}")/run-pss.py" "$XDG_RUNTIME_DIR" $(tree "$main") | awk '{print $2}')
  samples+=("$line tree_pss $((total / 1024)) run_pss ${own:-0}$parts")
  [ $i -lt 3 ] && sleep 5
done
printf '%s\n' "${samples[@]}" > "$base/samples.txt"
# The median sample by tree PSS.
pick=$(printf '%s\n' "${samples[@]}" | sort -t' ' -k4,4n | sed -n 2p)
runMedian=$(printf '%s\n' "${samples[@]}" | awk '{print $6}' | sort -n | sed -n 2p)
reader=""
[ "$side" = studio ] && reader=" reader_fps $(echo "$(chains) $firstChains $(date +%s.%N) $firstAt" | awk '{printf "%.1f", ($1 - $2) / ($3 - $4)}')"
echo "$side $size $fps $pick run_pss_median $runMedian$reader"
