#!/usr/bin/env bash
# The peer the virtual microphone is measured beside: the same two pw-records and stress-ng on
# the same processors, reading a plain null sink of a bare PipeWire that pw-play (real-time)
# plays numbered frames into, the graph at a chosen quantum. What the recorders lose here is
# theirs, not a device's.
#   bench/Audio/null-sink-peer.sh <seconds> <quantum frames> [cpus, default 10-13] [build folder]
set -euo pipefail
seconds="${1:?seconds}"
quantum="${2:?quantum}"
cpus="${3:-10-13}"
build="${4:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}"
count=$(( $(taskset -c "$cpus" nproc) ))

remove_work=1
. "$(dirname "${BASH_SOURCE[0]}")/private-session.sh" peer-trial

on=(taskset -c "$cpus") onRt=(taskset -c "$cpus" chrt -f 10)
"${on[@]}" pipewire > "$work/pipewire.log" 2>&1 & pids+=($!)
until pw-cli info 0 >/dev/null 2>&1; do sleep 0.05; done
"${on[@]}" wireplumber > "$work/wireplumber.log" 2>&1 & pids+=($!)
until pw-cli ls Metadata 2>/dev/null | grep -q '"default"'; do sleep 0.05; done
pw-cli create-node adapter "{ factory.name=support.null-audio-sink node.name=peer-sink media.class=Audio/Sink \
  audio.position=[FL FR] audio.rate=48000 object.linger=true }" > /dev/null
pw-metadata -n settings 0 clock.force-quantum "$quantum" > /dev/null
"$build/bin/bench_virtual_mic_trial" make "$work/numbered.wav" "$((seconds + 20))"
"${onRt[@]}" pw-play --target peer-sink "$work/numbered.wav" & pids+=($!)
sleep 1
"${on[@]}" stress-ng --cpu "$count" --taskset "$cpus" --timeout "$((seconds + 30))s" --quiet & pids+=($!)
sleep 2
record=(pw-record --target peer-sink -P "{ stream.capture.sink=true }" --rate 48000 --channels 2 --format f32)
"${on[@]}" "${record[@]}" "$work/peer.wav" & recorder=$!
pids+=($recorder)
"${onRt[@]}" "${record[@]}" "$work/peer-rt.wav" & recorderRt=$!
pids+=($recorderRt)
sleep "$seconds"
kill -KILL "$recorder" "$recorderRt"; wait "$recorder" "$recorderRt" 2>/dev/null || true
echo "quantum $quantum, pw-record $seconds s on cpus $cpus beside stress-ng"
echo "pw-record as started by a user:"
"$build/bin/bench_virtual_mic_trial" check "$work/peer.wav" | tail -8
echo "pw-record with a real-time main thread:"
"$build/bin/bench_virtual_mic_trial" check "$work/peer-rt.wav" | tail -8
