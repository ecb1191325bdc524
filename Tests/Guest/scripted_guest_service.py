#!/usr/bin/python3
"""A guest service on 127.0.0.1 over TLS for the guest client tests.

Usage: scripted_guest_service.py <folder> <cert> <key>
Entry requests are answered from <folder>/answers.json, a list of [status, body text] taken in
order (the last one repeats); each request is appended to <folder>/requests.jsonl as
{"path", "content_type", "body"}. The speed test answers "down" with the asked bytes and "up"
with 200. The chosen port is written to <folder>/port.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import urllib.parse

folder, cert, key = sys.argv[1:4]
lock = threading.Lock()
taken = [0]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def reply(self, status, body, content_type="application/json"):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def note(self, body):
        with lock, open(os.path.join(folder, "requests.jsonl"), "a") as f:
            f.write(json.dumps({"path": self.path, "content_type": self.headers.get("Content-Type", ""),
                                "accept": self.headers.get("Accept", ""), "body": body}) + "\n")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path.startswith("/api/korvessa/speedtest/up"):
            return self.reply(200, "{}")
        self.note(body.decode(errors="replace"))
        if self.path != "/api/korvessa/guest/join":
            return self.reply(404, "")
        with lock:
            with open(os.path.join(folder, "answers.json")) as f:
                answers = json.load(f)
            status, text = answers[min(taken[0], len(answers) - 1)]
            taken[0] += 1
        self.reply(status, text)

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        if url.path == "/api/korvessa/speedtest/down":
            size = int(urllib.parse.parse_qs(url.query).get("bytes", ["0"])[0])
            return self.reply(200, b"x" * size, "application/octet-stream")
        self.reply(404, "")

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
port_file = os.path.join(folder, "port")
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
