# Sourced by the audio trials, with the trial's name: a private runtime, state and config folder
# ($work) with WirePlumber's headless settings, and a cleanup that stops what the trial added to
# `pids`, last first (and removes $work when remove_work=1).
work="$(mktemp -d "/tmp/korvessa-$1.XXXXXX")"
export XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME/wireplumber/main.lua.d" \
  "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d"
unset DBUS_SESSION_BUS_ADDRESS PIPEWIRE_REMOTE
cat > "$XDG_CONFIG_HOME/wireplumber/main.lua.d/60-headless.lua" <<'EOF'
default_access.properties["enable-flatpak-portal"] = false
alsa_monitor.properties["alsa.reserve"] = false
EOF
echo 'bluez_monitor.enabled = false' > "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/60-headless.lua"

pids=()
cleanup() {
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "${remove_work:-0}" = 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
trap "exit 1" INT TERM
