# Sourced by the studio benches, with the bench's name: a work folder ($work, or --keep's), the
# build installed into $work/prefix, a private Xvfb ($DISPLAY) and runtime folder, and the
# session as scripts/run makes it (PipeWire, WirePlumber with the cameras' reader policy, and
# pipewire-pulse where installed). `private_window_manager` adds openbox, for benches that
# minimise the window. What the bench starts goes into `pids`; the cleanup stops it last first.
# Expects $build and $keep.
work="${keep:-$(mktemp -d "/tmp/$1.XXXXXX")}"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null && wait "${pids[i]}" 2>/dev/null; done
  [ -n "$keep" ] || rm -rf "$work"
  true
}
trap cleanup EXIT

for n in $(seq 150 199); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
export DISPLAY="$display"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS PIPEWIRE_REMOTE
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
if [ "${private_window_manager:-0}" = 1 ]; then
  HOME="$work" openbox >/dev/null 2>&1 &
  pids+=($!)
fi

wpconfig="$work/wpconfig"
mkdir -p "$wpconfig/wireplumber/main.lua.d" "$wpconfig/wireplumber/bluetooth.lua.d" \
  "$wpconfig/wireplumber/scripts" "$wpconfig/wireplumber/policy.lua.d"
printf '%s\n' 'default_access.properties["enable-flatpak-portal"] = false' \
  'alsa_monitor.properties["alsa.reserve"] = false' >"$wpconfig/wireplumber/main.lua.d/60-headless.lua"
echo 'bluez_monitor.enabled = false' >"$wpconfig/wireplumber/bluetooth.lua.d/60-headless.lua"
cp "$prefix/share/korvessa/camera/korvessa-camera-policy.lua" "$wpconfig/wireplumber/scripts/"
cp "$prefix/share/korvessa/camera/60-korvessa-camera.lua" "$wpconfig/wireplumber/policy.lua.d/"
pipewire >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do pw-cli info 0 >/dev/null 2>&1 && break; sleep 0.05; done
XDG_CONFIG_HOME="$wpconfig" wireplumber >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do pw-cli ls Metadata 2>/dev/null | grep -q '"default"' && break; sleep 0.05; done
if command -v pipewire-pulse >/dev/null; then
  pipewire-pulse >/dev/null 2>&1 &
  pids+=($!)
fi
