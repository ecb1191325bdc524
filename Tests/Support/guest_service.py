#!/usr/bin/python3
"""The outside guest service for tests, over HTTPS on 127.0.0.1: the host's room service, the
guests' join request and the speed test. Rooms are made on a private Janus gateway over its
WebSocket (string room ids), and destroyed with the room.

Usage: guest_service.py <cert> <key> <port file> <log file> <janus ws url> <credentials> [max rooms]

Routes (the host's room service base is <base>/api/korvessa/host):
  POST   /api/korvessa/host/rooms                       open a room (429 past max rooms)
  PUT    /api/korvessa/host/rooms/<code>                {"approval": bool}
  GET    /api/korvessa/host/rooms/<code>/requests       the guests waiting
  POST   /api/korvessa/host/rooms/<code>/requests/<id>  {"verdict": "admit" | "deny"}
  POST   /api/korvessa/host/rooms/<code>/kick           {"tag": ..., "participant": ...}: banned, out of the room
  DELETE /api/korvessa/host/rooms/<code>                close it
  POST   /api/korvessa/guest/join                       {"code", "name", "gid"}: 200 room, 202 wait,
                                                        403 denied or banned, 404 no such room
  GET    /api/korvessa/speedtest/down?bytes=N&t=ms      N bytes
  POST   /api/korvessa/speedtest/up                     swallows the body
Host routes want "Authorization: Bearer <credentials>" (401 otherwise).
Test controls (not logged, no credentials):
  POST /_fixture/answers   a JSON list of {"status", "body"} given to the next requests, in order
  GET  /_fixture/rooms     the rooms the gateway holds now
Every other request is appended to the log file as one JSON line: method, path, headers, body.
"""
import asyncio
import http.server
import json
import os
import secrets
import ssl
import sys
import threading
import urllib.parse

import websockets

cert, key, port_file, log_file, janus_ws, credentials = sys.argv[1:7]
max_rooms = int(sys.argv[7]) if len(sys.argv) > 7 else 4

lock = threading.Lock()
rooms = {}      # code -> {"room", "pin", "approval", "requests": {id: {...}}, "banned": set()}
answers = []    # scripted answers for the next requests


async def janus_call(body):
    """One video-room request on a fresh gateway session; the plugin's answer."""
    async with websockets.connect(janus_ws, subprotocols=["janus-protocol"]) as ws:
        async def ask(message):
            message["transaction"] = secrets.token_hex(6)
            await ws.send(json.dumps(message))
            while True:
                reply = json.loads(await ws.recv())
                if reply.get("transaction") == message["transaction"] and reply.get("janus") != "ack":
                    return reply
        session = (await ask({"janus": "create"}))["data"]["id"]
        handle = (await ask({"janus": "attach", "session_id": session, "plugin": "janus.plugin.videoroom"}))["data"]["id"]
        reply = await ask({"janus": "message", "session_id": session, "handle_id": handle, "body": body})
        await ask({"janus": "destroy", "session_id": session})
        return reply.get("plugindata", {}).get("data", {})


def janus(body):
    return asyncio.run(janus_call(body))


def room_answer(room, tag=None):
    answer = {"janus_ws": janus_ws, "janus_token": "", "room": room["room"], "pin": room["pin"], "ice_servers": []}
    if tag is not None:
        answer["tag"] = tag
    return answer


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, body=None, raw=None):
        payload = raw if raw is not None else (json.dumps(body).encode() if body is not None else b"")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        try:
            self.wfile.write(payload)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        parts = [urllib.parse.unquote(p) for p in url.path.split("/") if p]

        if parts[:1] == ["_fixture"]:
            return self.control(parts, raw)

        entry = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                 "body": raw[:2000].decode("latin-1"), "length": len(raw)}
        if parts[:3] == ["api", "korvessa", "speedtest"] and parts[3:] == ["up"]:
            entry["body"] = raw[:16].decode("latin-1")
            entry["allZ"] = raw == b"Z" * len(raw)
        with lock:
            with open(log_file, "a") as f:
                f.write(json.dumps(entry) + "\n")
            scripted = answers.pop(0) if answers else None
        if scripted is not None:
            body = scripted.get("body", "")
            return self.answer(scripted["status"], raw=body.encode() if isinstance(body, str) else json.dumps(body).encode())

        try:
            body = json.loads(raw) if raw else {}
        except ValueError:
            body = None
        if parts[:3] == ["api", "korvessa", "host"]:
            if self.headers.get("Authorization") != "Bearer " + credentials:
                return self.answer(401, {"ok": False, "error": "unauthorized"})
            return self.host(parts[3:], body)
        if parts == ["api", "korvessa", "guest", "join"] and self.command == "POST":
            return self.join(body)
        if parts == ["api", "korvessa", "speedtest", "down"] and self.command == "GET":
            count = int(urllib.parse.parse_qs(url.query).get("bytes", ["0"])[0])
            return self.answer(200, raw=b"0" * min(count, 32 * 1000 * 1000))
        if parts == ["api", "korvessa", "speedtest", "up"] and self.command == "POST":
            return self.answer(200, {"ok": True, "bytes": len(raw)})
        return self.answer(404, {"ok": False})

    def control(self, parts, raw):
        if parts == ["_fixture", "answers"] and self.command == "POST":
            with lock:
                answers.extend(json.loads(raw))
            return self.answer(200, {"ok": True})
        if parts == ["_fixture", "rooms"]:
            listed = janus({"request": "list"})
            return self.answer(200, {"rooms": sorted(str(r["room"]) for r in listed.get("list", []))})
        return self.answer(404, {"ok": False})

    def host(self, parts, body):
        if parts == ["rooms"] and self.command == "POST":
            with lock:
                if len(rooms) >= max_rooms:
                    return self.answer(429, {"ok": False, "error": "too many rooms"})
                # Join codes use the letters and digits guests can type without confusion.
                code = "".join(secrets.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567") for _ in range(10))
                room = {"room": "kv-" + code.lower(), "pin": str(1000 + secrets.randbelow(9000)),
                        "approval": False, "requests": {}, "banned": set()}
                rooms[code] = room
            made = janus({"request": "create", "room": room["room"], "pin": room["pin"], "publishers": 16,
                          "videocodec": "h265,h264", "audiocodec": "opus", "bitrate": 0, "notify_joining": True})
            if made.get("videoroom") != "created":
                with lock:
                    rooms.pop(code, None)
                return self.answer(502, {"ok": False, "error": "gateway"})
            answer = room_answer(room)
            answer.update({"ok": True, "code": code, "display_code": code[:5] + "-" + code[5:],
                           "expires_at": 1893456000.5})
            return self.answer(200, answer)
        if len(parts) < 2 or parts[0] != "rooms":
            return self.answer(404, {"ok": False})
        with lock:
            room = rooms.get(parts[1])
        if room is None:
            return self.answer(404, {"ok": False})
        rest = parts[2:]
        if not rest and self.command == "PUT" and isinstance(body, dict) and isinstance(body.get("approval"), bool):
            room["approval"] = body["approval"]
            return self.answer(200, {"ok": True})
        if not rest and self.command == "DELETE":
            with lock:
                rooms.pop(parts[1], None)
            janus({"request": "destroy", "room": room["room"]})
            return self.answer(200, {"ok": True})
        if rest == ["requests"] and self.command == "GET":
            waiting = [{"id": i, "name": r["name"]} for i, r in room["requests"].items() if r["state"] == "waiting"]
            return self.answer(200, {"ok": True, "requests": waiting})
        if len(rest) == 2 and rest[0] == "requests" and self.command == "POST" and isinstance(body, dict):
            request = room["requests"].get(rest[1])
            if request is None or body.get("verdict") not in ("admit", "deny"):
                return self.answer(404, {"ok": False})
            request["state"] = "admitted" if body["verdict"] == "admit" else "denied"
            return self.answer(200, {"ok": True})
        if rest == ["kick"] and self.command == "POST" and isinstance(body, dict):
            room["banned"].add(body.get("tag"))
            if isinstance(body.get("participant"), str) and body["participant"]:
                janus({"request": "kick", "room": room["room"], "id": body["participant"]})
            return self.answer(200, {"ok": True})
        return self.answer(404, {"ok": False})

    def join(self, body):
        if not isinstance(body, dict):
            return self.answer(400, {"ok": False})
        with lock:
            # Guests may type the code as it is shown: dashed, any case.
            room = rooms.get(str(body.get("code", "")).replace("-", "").upper())
        if room is None:
            return self.answer(404, {"ok": False, "error": "not found"})
        gid = str(body.get("gid", ""))
        tag = "g-" + gid[:8]
        if tag in room["banned"]:
            return self.answer(403, {"ok": False, "error": "banned"})
        if not room["approval"]:
            return self.answer(200, room_answer(room, tag))
        request = room["requests"].setdefault(gid, {"name": str(body.get("name", "")), "state": "waiting"})
        if request["state"] == "admitted":
            return self.answer(200, room_answer(room, tag))
        if request["state"] == "denied":
            return self.answer(403, {"ok": False, "error": "denied"})
        return self.answer(202, {"ok": True, "waiting": True})

    do_GET = do_POST = do_PUT = do_DELETE = handle_any

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
