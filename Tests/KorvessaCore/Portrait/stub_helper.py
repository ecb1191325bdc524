#!/usr/bin/python3
"""A stand-in portrait helper for the bridge's tests.

Behaviour comes from the file "mode" beside it; every request it receives is appended in
hexadecimal to "requests.log" (one line per message: header, then the first 64 payload bytes)
and each launch's environment and arguments to "launches.log".
"""
import json
import os
import socket
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
mode = open(os.path.join(HERE, "mode")).read().strip()
with open(os.path.join(HERE, "launches.log"), "a") as f:
    f.write(json.dumps({"argv": sys.argv[1:], "env": dict(os.environ), "cwd": os.getcwd()}) + "\n")
sys.stdout.write("stub helper up in mode %s\n" % mode)
sys.stdout.flush()

if mode == "exit":
    sys.exit(3)
if mode == "silent":
    time.sleep(600)

path = os.environ["KORVESSA_LP_SOCKET"]
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
try:
    os.unlink(path)
except FileNotFoundError:
    pass
server.bind(path)
server.listen(2)


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def reply(conn, kind, payload=b""):
    conn.sendall(b"KLP1" + bytes([kind]) + struct.pack(">I", len(payload)) + payload)


while True:
    conn, _ = server.accept()
    try:
        while True:
            head = read_exactly(conn, 9)
            length = struct.unpack(">I", head[5:9])[0]
            payload = read_exactly(conn, length)
            with open(os.path.join(HERE, "requests.log"), "a") as f:
                f.write((head + payload[:64]).hex() + "\n")
            kind = head[4]
            if kind == 3:
                reply(conn, 0)
            elif kind == 4:
                sys.exit(0)
            elif kind == 1:
                if mode == "refuse":
                    reply(conn, 1, "no portrait here".encode())
                else:
                    reply(conn, 0)
            elif kind == 2:
                w, h = struct.unpack(">II", payload[:8])
                if mode == "noface":
                    reply(conn, 2)
                elif mode == "badbody":
                    reply(conn, 10, struct.pack(">II", 256, 256) + b"\0" * 1000)
                elif mode == "short":
                    reply(conn, 10, b"\0" * 7)
                elif mode == "hang":
                    time.sleep(600)
                else:
                    # A 4 x 2 picture: left half blue, right half red, opaque.
                    row = (b"\xff\x00\x00\xff" * 2) + (b"\x00\x00\xff\xff" * 2)
                    reply(conn, 10, struct.pack(">II", 4, 2) + row * 2)
    except (EOFError, ConnectionResetError, BrokenPipeError):
        conn.close()
