#!/usr/bin/python3
"""The outside translation service for tests, on 127.0.0.1 behind the test authority: the
three HTTPS endpoints and the live translation WebSocket.

Usage: translate_service.py <cert> <key> <port file> <folder> <credentials> [<every>]

HTTPS routes (they want "Authorization: Bearer <credentials>", 401 otherwise):
  POST /v1/ticket   a ticket for wss://127.0.0.1:<ws port>/live (the body's target in the path)
  GET  /v1/voices   three voices, two of them usable
  POST /v1/usage    swallowed
  POST /_fixture/answers  a JSON list of {"status", "body"} given to the next requests, in order
Every other request is appended to <folder>/http.log as one JSON line.

WebSocket: the first message is logged as the setup; each audio message's bytes are appended
to <folder>/speech.raw. After the first five chunks the service answers with the replies below,
one per chunk, and again every <every> chunks when given; /live/drop closes with 1011 after the
setup. The close code is logged in
<folder>/ws.log with every message's kind.
"""
import asyncio
import base64
import http.server
import json
import math
import os
import ssl
import struct
import sys
import threading

import websockets

cert, key, port_file, folder, credentials = sys.argv[1:6]
every = int(sys.argv[6]) if len(sys.argv) > 6 else 0
lock = threading.Lock()
answers = []


def tone(samples, hz, start=0):
    """Signed 16-bit little-endian mono at 24 kHz."""
    return b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * hz * (start + i) / 24000)))
                    for i in range(samples))


SPEECH_A = tone(1200, 440)
SPEECH_B = tone(2400, 660, 1200)
REPLIES = [
    ("text", {"serverContent": {"inputTranscription": {"text": "Good "},
                                "modelTurn": {"parts": [{"inlineData": {"mimeType": "audio/pcm;rate=24000",
                                                                        "data": base64.b64encode(SPEECH_A).decode()}}]}}}),
    ("binary", {"server_content": {"input_transcription": "evening",
                                   "output_transcription": {"transcript": "İyi akşamlar"}}}),
    ("text", {"serverContent": {"outputTranscription": {"text": "", "transcript": "not this"}},
              "extra": [{"blob": {"mime_type": "AUDIO/L16", "data": base64.b64encode(SPEECH_B).decode()}},
                        {"mimeType": "image/png", "data": base64.b64encode(b"not sound").decode()},
                        {"inline_data": {"data": "!!!"}}]}),
    ("text", {"error": {"message": "Quota low"}, "serverContent": {"inputTranscription": "lost"}}),
    ("text", {"serverContent": {"inputTranscription": "ş" * 2999 + "a"}}),
]


def log(name, entry):
    with lock:
        with open(os.path.join(folder, name), "a") as f:
            f.write(json.dumps(entry) + "\n")


async def live(ws, path):
    chunks = 0
    try:
        setup = json.loads(await ws.recv())
        log("ws.log", {"kind": "setup", "path": path, "message": setup})
        if path.endswith("/drop"):
            await ws.close(1011, "gone")
            return
        await ws.send("not json")
        async for raw in ws:
            message = json.loads(raw)
            audio = message["realtimeInput"]["audio"]
            data = base64.b64decode(audio["data"], validate=True)
            log("ws.log", {"kind": "audio", "bytes": len(data), "mimeType": audio["mimeType"]})
            with open(os.path.join(folder, "speech.raw"), "ab") as f:
                f.write(data)
            chunks += 1
            turn = chunks - 5
            if every > 0 and turn >= every:
                turn %= every
            if 0 <= turn < len(REPLIES):
                kind, reply = REPLIES[turn]
                text = json.dumps(reply, ensure_ascii=False)
                await ws.send(text.encode() if kind == "binary" else text)
    except websockets.ConnectionClosed:
        pass
    finally:
        await ws.wait_closed()
        log("ws.log", {"kind": "close", "code": ws.close_code})


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, body):
        payload = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        if self.path == "/_fixture/answers":
            with lock:
                answers.extend(json.loads(raw))
            return self.answer(200, {})
        log("http.log", {"method": self.command, "path": self.path,
                         "headers": [[k, v] for k, v in self.headers.items()], "body": raw.decode("latin-1")})
        with lock:
            scripted = answers.pop(0) if answers else None
        if scripted is not None:
            body = scripted.get("body", "")
            return self.answer(scripted["status"], body.encode() if isinstance(body, str) else json.dumps(body).encode())
        if self.headers.get("Authorization") != "Bearer " + credentials:
            return self.answer(401, {"ok": False, "error": "unauthorized"})
        if self.path == "/v1/ticket" and self.command == "POST":
            return self.answer(200, {"ok": True, "wss_url": "wss://127.0.0.1:%d/live" % ws_port, "model": "models/test"})
        if self.path == "/v1/voices" and self.command == "GET":
            return self.answer(200, {"ok": True, "voices": [
                {"id": "v1", "name": "Aoede", "gender": "Female"},
                {"name": "Puck", "gender": "male"},
                {"name": "", "gender": "male"},
                {"name": "Nameless"}]})
        if self.path == "/v1/usage" and self.command == "POST":
            return self.answer(200, {"ok": True})
        return self.answer(404, {"ok": False})

    do_GET = do_POST = handle_any

    def log_message(self, *args):
        pass


def context():
    c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    c.load_cert_chain(cert, key)
    return c


async def main():
    global ws_port
    server = await websockets.serve(live, "127.0.0.1", 0, ssl=context(), max_size=1 << 20)
    ws_port = server.sockets[0].getsockname()[1]
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    httpd.socket = context().wrap_socket(httpd.socket, server_side=True)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    with open(port_file + ".tmp", "w") as f:
        f.write(str(httpd.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    await asyncio.Future()


asyncio.run(main())
