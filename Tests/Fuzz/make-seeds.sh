#!/usr/bin/env bash
# Remakes the seed corpora under corpus/ from real peers and from the product's own writers.
# Run by hand after a format changes (the seeds are committed; CI only replays them):
#   make-seeds.sh <build folder> [name...]
# - pptx: decks LibreOffice writes from seeds/deck.fodp, whole and part by part
# - rtmp: what a private nginx-rtmp sends a publisher and a player, captured over loopback
# - the others: each harness writes what our own writers make (KORVESSA_FUZZ_SEEDS)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "$1" && pwd)"
shift
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(pptx rtmp scene_text layouts user_defaults frame_bus rings sink recordings replay)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

seeds_pptx() {
  local out="$here/corpus/pptx"
  soffice --headless --norestore "-env:UserInstallation=file://$work/profile" --convert-to pptx \
    --outdir "$work" "$here/seeds/deck.fodp" >/dev/null
  mkdir -p "$work/deck"
  (cd "$work/deck" && unzip -q ../deck.pptx)
  { printf '\x00'; cat "$work/deck.pptx"; } > "$out/deck"
  # One byte for the reader, then the part as LibreOffice wrote it.
  part() { { printf "\\x0$1"; cat "$work/deck/$2"; } > "$out/$3"; }
  part 1 ppt/presentation.xml presentation
  part 2 ppt/_rels/presentation.xml.rels presentation-rels
  part 3 ppt/slides/slide1.xml slide1-light
  part 4 ppt/slides/slide1.xml slide1
  part 4 ppt/slides/slide3.xml slide3
  part 4 ppt/slideLayouts/slideLayout1.xml layout1
  part 4 ppt/slideMasters/slideMaster1.xml master1
  part 5 ppt/theme/theme1.xml theme1
  part 6 docProps/core.xml core
  part 7 docProps/app.xml app
  part 8 ppt/slides/_rels/slide1.xml.rels slide1-rels
}

seeds_rtmp() {
  local out="$here/corpus/rtmp" modules=/usr/lib/nginx/modules
  mkdir -p "$work/nginx/logs" "$work/nginx/rec"
  local port proxy
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  proxy=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat > "$work/nginx/nginx.conf" <<CONF
load_module $modules/ngx_rtmp_module.so;
daemon off; master_process off; worker_processes 1; pid $work/nginx/nginx.pid;
events { worker_connections 64; }
rtmp { server { listen 127.0.0.1:$port; chunk_size 4096;
  application live { live on; } } }
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
  local nginx_pid=$!
  # A loopback relay that keeps what the server sends to each client, one file per connection.
  python3 - "$proxy" "$port" "$work/capture" <<'PY' &
import os, socket, sys, threading
listen, target, folder = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
os.makedirs(folder, exist_ok=True)
server = socket.socket(); server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", listen)); server.listen()
def pipe(a, b, keep):
    try:
        while data := a.recv(65536):
            if keep: keep.write(data); keep.flush()
            b.sendall(data)
    except OSError: pass
    finally:
        for s in (a, b):
            try: s.shutdown(socket.SHUT_RDWR)
            except OSError: pass
n = 0
while True:
    client, _ = server.accept(); n += 1
    upstream = socket.create_connection(("127.0.0.1", target))
    keep = open(os.path.join(folder, f"session{n}"), "wb")
    threading.Thread(target=pipe, args=(client, upstream, None), daemon=True).start()
    threading.Thread(target=pipe, args=(upstream, client, keep), daemon=True).start()
PY
  local proxy_pid=$!
  waitport() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return; sleep 0.2; done; }
  waitport "$port"
  waitport "$proxy"
  timeout 20 ffmpeg -nostdin -loglevel error -re -f lavfi -i testsrc=size=160x90:rate=15 -f lavfi -i sine=frequency=440 -t 3 \
    -c:v libx264 -preset ultrafast -c:a aac -f flv "rtmp://127.0.0.1:$proxy/live/key" &
  local publisher=$!
  sleep 1
  timeout 5 ffmpeg -nostdin -loglevel error -i "rtmp://127.0.0.1:$proxy/live/key" -t 1 -f null - || true
  wait $publisher || true
  # A publish to an application the server does not have: its refusal.
  timeout 10 ffmpeg -nostdin -loglevel quiet -re -f lavfi -i testsrc=size=160x90:rate=15 -t 1 -c:v libx264 -f flv \
    "rtmp://127.0.0.1:$proxy/nowhere/key" || true
  sleep 1
  kill $proxy_pid $nginx_pid 2>/dev/null || true
  wait 2>/dev/null || true
  # After the handshake (1 + 1536 + 1536 bytes): the chunk stream, and each command alone.
  python3 - "$work/capture" "$out" <<'PY'
import os, sys
folder, out = sys.argv[1], sys.argv[2]
def messages(data):
    chunk, streams, i = 128, {}, 0
    while i < len(data):
        b = data[i]; fmt, csid = b >> 6, b & 0x3F; i += 1
        if csid == 0: csid = data[i] + 64; i += 1
        elif csid == 1: csid = data[i+1] * 256 + data[i] + 64; i += 2
        s = streams.setdefault(csid, {"len": 0, "type": 0, "buf": b""})
        if fmt <= 1:
            s["len"] = int.from_bytes(data[i+3:i+6], "big"); s["type"] = data[i+6]
        i += [11, 7, 3, 0][fmt]
        if fmt == 0 and int.from_bytes(data[i-11:i-8], "big") == 0xFFFFFF: i += 4
        n = min(s["len"] - len(s["buf"]), chunk)
        s["buf"] += data[i:i+n]; i += n
        if len(s["buf"]) >= s["len"]:
            yield s["type"], s["buf"]
            if s["type"] == 1: chunk = int.from_bytes(s["buf"][:4], "big")
            s["buf"] = b""
for name in sorted(os.listdir(folder)):
    data = open(os.path.join(folder, name), "rb").read()[3073:]
    if not data: continue
    open(os.path.join(out, name), "wb").write(b"\x00" + data[:6000])
    k = 0
    try:
        for kind, payload in messages(data):
            if kind in (18, 20) and k < 6:
                k += 1
                open(os.path.join(out, f"{name}-command{k}"), "wb").write(b"\x01" + payload)
    except IndexError:
        pass
PY
}

for name in "${names[@]}"; do
  mkdir -p "$here/corpus/$name"
  case "$name" in
    pptx) seeds_pptx ;;
    rtmp) seeds_rtmp ;;
    *) KORVESSA_FUZZ_SEEDS="$here/corpus/$name" TMPDIR="$work" "$build/bin/fuzz_$name" >/dev/null 2>&1 ;;
  esac
  echo "$name: $(ls "$here/corpus/$name" | wc -l) inputs"
done
