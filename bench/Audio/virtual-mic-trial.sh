#!/usr/bin/env bash
# The virtual microphone for a long while on loaded processors, as a user's recorder meets it:
# a private PipeWire and WirePlumber, the audio module in its own process as its user unit runs
# it, a writer feeding the microphone ring as the studio's mix does, two pw-records reading the
# microphone, and stress-ng on the same processors. The first pw-record runs as a user starts
# it; the second has its main thread, which takes the buffers from its data thread and writes
# the file, at a real-time priority: what only the first lost, that recorder did not take in
# time, while what both lost the microphone never gave.
#   bench/Audio/virtual-mic-trial.sh <seconds> [cpus, default 10-13] [build folder]
# KORVESSA_TRIAL_NO_REALTIME=1 runs every process of the trial without real-time scheduling;
# KORVESSA_TRIAL_STRESS=0 leaves stress-ng out; KORVESSA_TRIAL_QUANTUM=<frames> makes the graph
# run at that quantum.
# pw-record, started in the background here, stopped on neither SIGINT nor SIGTERM: it is killed,
# and libsndfile may lose the last few milliseconds it buffered.
# Prints what each recording holds (bench_virtual_mic_trial check) and the module's own log.
set -euo pipefail
seconds="${1:?seconds}"
cpus="${2:-10-13}"
build="${3:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}"
count=$(( $(taskset -c "$cpus" nproc) ))

. "$(dirname "${BASH_SOURCE[0]}")/private-session.sh" mic-trial

# Without real-time scheduling, as for a user whom neither RTKit nor a limit grants it.
# Both exec the program, so $! is the program itself.
on=(taskset -c "$cpus") onRt=(taskset -c "$cpus" chrt -f 10)
if [ "${KORVESSA_TRIAL_NO_REALTIME:-}" = 1 ]; then
  on+=(setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice)
  onRt+=(setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice)
fi
"${on[@]}" pipewire > "$work/pipewire.log" 2>&1 & pids+=($!)
until pw-cli info 0 >/dev/null 2>&1; do sleep 0.05; done
"${on[@]}" wireplumber > "$work/wireplumber.log" 2>&1 & pids+=($!)
until pw-cli ls Metadata 2>/dev/null | grep -q '"default"'; do sleep 0.05; done
PIPEWIRE_MODULE_DIR="$build/lib/pipewire-0.3:/usr/lib/x86_64-linux-gnu/pipewire-0.3" \
  "${on[@]}" pipewire -c "$build/share/korvessa-audio/korvessa-audio.conf" > "$work/module.log" 2>&1 & pids+=($!)
until pw-cli ls Node 2>/dev/null | grep -q KorvessaVirtualMicrophone; do sleep 0.05; done
if [ -n "${KORVESSA_TRIAL_QUANTUM:-}" ]; then
  pw-metadata -n settings 0 clock.force-quantum "$KORVESSA_TRIAL_QUANTUM" > /dev/null
fi
"${on[@]}" "$build/bin/bench_virtual_mic_trial" write & pids+=($!)
sleep 1
[ "${KORVESSA_TRIAL_STRESS:-1}" = 0 ] || { "${on[@]}" stress-ng --cpu "$count" --taskset "$cpus" --timeout "$((seconds + 30))s" --quiet & pids+=($!); }
sleep 2
record=(pw-record --target KorvessaVirtualMicrophone --rate 48000 --channels 2 --format f32)
"${on[@]}" "${record[@]}" "$work/mic.wav" & recorder=$!
pids+=($recorder)
"${onRt[@]}" "${record[@]}" "$work/mic-rt.wav" & recorderRt=$!
pids+=($recorderRt)
started=$(date +%s.%N)
sleep "$seconds"
kill -KILL "$recorder" "$recorderRt"; wait "$recorder" "$recorderRt" 2>/dev/null || true
ended=$(date +%s.%N)
load=stress-ng; [ "${KORVESSA_TRIAL_STRESS:-1}" = 0 ] && load=nothing
echo "pw-record ran $(echo "$ended - $started" | bc) s on cpus $cpus beside $load"
echo "pw-record as started by a user:"
"$build/bin/bench_virtual_mic_trial" check "$work/mic.wav"
echo "pw-record with a real-time main thread:"
"$build/bin/bench_virtual_mic_trial" check "$work/mic-rt.wav"
echo "module log:"; grep -v "^$" "$work/module.log" | tail -20 || true
rm -f "$work/mic.wav" "$work/mic-rt.wav"
