# Sourced by the benches whose scene captures the display: a private Xvfb ($DISPLAY) on a free
# display number, and a small test-picture window moved across it ten times a second, each in a
# session of its own so the bench's cleanup stops the whole group. Expects `pids` and $cores; the
# window's title is $1.
for n in $(seq 160 220); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
setsid Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
export DISPLAY=$display
setsid taskset -c "$cores" ffplay -v quiet -an -window_title "$1" -f lavfi -i testsrc2=size=480x270:rate=30 &
pids+=($!)
setsid bash -c 'for _ in $(seq 1 100); do id=$(xdotool search --name "$0" 2>/dev/null | head -1); [ -n "$id" ] && break; sleep 0.1; done
  x=0; while sleep 0.1; do x=$(( (x + 16) % 1400 )); xdotool windowmove "$id" $x $(( 200 + x / 4 )) 2>/dev/null; done' "$1" &
pids+=($!)
