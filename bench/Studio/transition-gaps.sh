#!/usr/bin/env bash
# Frame gaps at the virtual camera's reader through scene transitions: the installed studio in a
# fresh home at 1080p30 (scripts/run, the whole tree pinned to CORES beside stress-ng on the same
# cores), a display capture of a moving window and a looping 1080p30 movie on each scene. Scene 1
# has no transition; scene k+1 enters with the k-th of the kinds given, lasting 1 s. Through the
# studio's own Stream Deck endpoint each kind's scene is taken, then scene 1 again (a cut), ROUNDS
# times. A reader of "Korvessa Virtual Camera" at 1920x1080 logs each buffer's arrival.
# Prints per kind the largest gap between buffers during its transitions (from the switch to
# 1.2 s after it) and how many gaps were over 50 ms, the same for the cuts back to scene 1 and for
# the quiet 10 s before.
#
# usage: bench/Studio/transition-gaps.sh OUT KIND...
#   KORVESSA_BUILD_DIR  the build installed (default build/)   CORES (default 11-14)
#   ROUNDS (default 2)  LOAD=0 leaves stress-ng out
set -uo pipefail
base=$1; shift
kinds=("$@")
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KORVESSA_BUILD_DIR:-$root/build}"
cores="${CORES:-11-14}" rounds="${ROUNDS:-2}"
rm -rf "$base"; mkdir -p "$base/home/.config/korvessa" "$base/run"; chmod 700 "$base/run"
prefix="$base/prefix"
export HOME="$base/home" XDG_CONFIG_HOME="$base/home/.config" XDG_DATA_HOME="$base/home/.local/share" \
  XDG_CACHE_HOME="$base/home/.cache" XDG_RUNTIME_DIR="$base/run" LIBGL_ALWAYS_SOFTWARE=1
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS PIPEWIRE_REMOTE

movie=/tmp/korvessa-transition-gaps/movie1080.mp4
mkdir -p "$(dirname "$movie")"
if [ ! -s "$movie" ]; then
  ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 \
    -t 30 -c:v libx264 -pix_fmt yuv420p -g 60 -c:a aac -shortest "$movie.part.mp4" && mv "$movie.part.mp4" "$movie"
fi

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM -- "-${pids[i]}" 2>/dev/null || kill -TERM "${pids[i]}" 2>/dev/null; done
  sleep 3
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -KILL -- "-${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT

. "$(dirname "${BASH_SOURCE[0]}")/moving-window.sh" gaps-mover

# Scenes 1..n+1 with the same two boxes; each scene after the first enters with its kind.
python3 - "$HOME/.config/korvessa" "$movie" "${kinds[@]}" <<'PY'
import json, sys
folder, movie, kinds = sys.argv[1], sys.argv[2], sys.argv[3:]
box = lambda name, rect, fill: "\x1f".join([name, rect, fill, "", "horizontal"])
boxes = "\x1e".join([box("display", "0.0000,0.0000,0.5000,1.0000", "screen"), box("media", "0.5000,0.0000,0.5000,1.0000", "media")])
ids = ["set%d" % (i + 1) for i in range(len(kinds) + 1)]
sets = "\x1d".join(i + "\x1e\x1e" + boxes for i in ids)
stinger = {"assetID": "", "duration": 0}
document = {}
for i, kind in enumerate(kinds):
    document[ids[i + 1]] = {"background": {"kind": "none"}, "overlays": [], "stingerIn": stinger, "stingerOut": stinger,
                            "transition": {"style": kind, "seconds": 1.0, "colorHex": "1F6FEB", "padID": "", "onExit": False},
                            "savedColors": []}
json.dump({"korvessa.output.preferred": "1920x1080", "korvessa.container.sets": sets, "korvessa.container.set": "set1",
           "korvessa.media.list": [movie], "korvessa.media.index": 0, "korvessa.media.loop": 1,
           "korvessa.graphics.v1": json.dumps(document)},
          open(folder + "/defaults.json", "w"))
json.dump({"korvessa.output.size": "1920x1080", "korvessa.output.fps": 30},
          open(folder + "/group.com.quillamer.korvessa.camera.json", "w"))
PY

[ "${LOAD:-1}" = 1 ] && { setsid stress-ng --cpu 4 --taskset "$cores" --quiet & pids+=($!); }
cmake --install "$build" --prefix "$prefix" >/dev/null || exit 1
(cd "$root" && KORVESSA_RUN_NO_BUILD=1 KORVESSA_PREFIX="$prefix" KORVESSA_BUILD_DIR="$build" exec setsid taskset -c "$cores" \
  scripts/run) > "$base/run.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 480); do grep -q "run: ready" "$base/run.log" && break; sleep 0.25; done
pgrep -x -f "$prefix/bin/korvessa-studio" >/dev/null || { echo "the studio did not start" >&2; cat "$base/run.log" >&2; exit 1; }
sleep 2
# The movie plays: the Media tab, then its play button (a fresh home's window on 1920x1080).
xdotool mousemove 992 193 click 1; sleep 1; xdotool mousemove 1218 965 click 1; sleep 1
# Each buffer's arrival, in seconds since the epoch, and its stamp (when the camera service sent
# it, in seconds from the reader's start): gaps in the stamps are the studio's, gaps in the
# arrivals alone the reader's own, waiting for a processor beside the load.
setsid bash -c "taskset -c $cores gst-launch-1.0 -v pipewiresrc target-object='Korvessa Virtual Camera' ! \
  video/x-raw,width=1920,height=1080 ! fakesink silent=false 2>&1 | \
  perl -MTime::HiRes=time -ne 'BEGIN { \$| = 1 } printf(\"%.6f %.6f\\n\", time, \$1 * 3600 + \$2 * 60 + \$3) if /chain.* pts: (\\d+):(\\d+):([\\d.]+)/' > '$base/arrivals.txt'" &
pids+=($!)
# The styles build once the document is read; then the quiet stretch.
sleep 20
hub="$XDG_RUNTIME_DIR/korvessa/streamdeck.json"
port=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['port'])" "$hub")
token=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['token'])" "$hub")
take() { curl -s -m 5 -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d "{\"op\":\"scene\",\"number\":$1}" "http://127.0.0.1:$port/v1/command" >/dev/null; }
quiet_from=$(date +%s.%N); sleep 10; quiet_to=$(date +%s.%N)
echo "quiet $quiet_from $quiet_to" > "$base/switches.txt"
for ((r = 0; r < rounds; r++)); do
  for i in "${!kinds[@]}"; do
    t=$(date +%s.%N); take $((i + 2)); echo "${kinds[i]} $t" >> "$base/switches.txt"; sleep 2.5
    t=$(date +%s.%N); take 1; echo "cut $t" >> "$base/switches.txt"; sleep 1.5
  done
done
python3 - "$base/arrivals.txt" "$base/switches.txt" <<'PY'
import sys, collections
rows = [[float(x) for x in l.split()] for l in open(sys.argv[1]) if l.strip()]
gaps = [(b[0], (b[0] - a[0]) * 1000, (b[1] - a[1]) * 1000) for a, b in zip(rows, rows[1:])]
def window(t0, t1, stamped=False): return [s if stamped else g for t, g, s in gaps if t0 < t <= t1]
lines = [l.split() for l in open(sys.argv[2])]
q = window(float(lines[0][1]), float(lines[0][2]))
print("quiet 10 s: largest gap %.0f ms, %d over 50 ms (%d buffers)" % (max(q or [0]), sum(g > 50 for g in q), len(q)))
kinds = collections.OrderedDict()
for kind, t in lines[1:]:
    w, s = window(float(t), float(t) + 1.2), window(float(t), float(t) + 1.2, True)
    k = kinds.setdefault(kind, [0.0, 0, 0, 0.0, 0])
    k[0] = max(k[0], max(w or [0])); k[1] += sum(g > 50 for g in w); k[2] += 1
    k[3] = max(k[3], max(s or [0])); k[4] += sum(g > 50 for g in s)
for kind, (largest, over, n, stamped, stampedOver) in kinds.items():
    print("%-24s %d switches: largest gap %4.0f ms, %2d gaps over 50 ms; in the stamps %4.0f ms, %2d over 50 ms"
          % (kind, n, largest, over, stamped, stampedOver))
PY
