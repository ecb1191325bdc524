"""A phone that watches the program's preview video over the tests' relay (python3-cryptography).

Usage: preview_phone.py LINK PORT CAFILE LOGFILE SECONDS
Takes room and key from the link, greets, asks for H.264 preview video ("watch") and counts the
video pictures that arrive. Logs "first <width>x<height>" at the first picture, then, SECONDS
after it, "pictures <count> in <seconds> s, longest gap <ms> ms" and "done".
"""
import asyncio
import base64
import json
import os
import ssl
import struct
import sys
import time
import urllib.parse

import websockets
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

link, port, ca_file, log_file, seconds = sys.argv[1:6]
seconds = float(seconds)
fragment = dict(urllib.parse.parse_qsl(urllib.parse.urlparse(link).fragment))
key = base64.urlsafe_b64decode(fragment["k"] + "=" * (-len(fragment["k"]) % 4))
VIDEO = 14


def derive(label):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=label).derive(key)


room = derive(b"korvessa-room-v1")[:16].hex()
aead = AESGCM(derive(b"korvessa-seal-v1"))


def log(text):
    with open(log_file, "a", encoding="utf-8") as out:
        out.write(text + "\n")


def seal(kind, body):
    nonce = os.urandom(12)
    plain = bytes([kind]) + int(time.time() * 1000).to_bytes(8, "big") + json.dumps(body).encode()
    return nonce + aead.encrypt(nonce, plain, None)


async def main():
    context = ssl.create_default_context(cafile=ca_file)
    async with websockets.connect(f"wss://127.0.0.1:{port}/v1/room/{room}?role=phone", ssl=context,
                                  max_size=8 << 20) as socket:
        await socket.send(seal(1, {"device": "preview phone"}))
        await socket.send(seal(2, {"id": "w1", "op": "watch"}))
        first = last = None
        count, gap = 0, 0.0
        while True:
            frame = await socket.recv()
            if isinstance(frame, str):
                continue
            plain = aead.decrypt(frame[:12], frame[12:], None)
            if plain[0] != VIDEO:
                continue
            now = time.monotonic()
            if first is None:
                first = now
                _, _, width, height = struct.unpack(">BIHH", plain[9:18])
                log(f"first {width}x{height}")
            else:
                count += 1
                gap = max(gap, now - last)
            last = now
            if now - first >= seconds:
                log(f"pictures {count} in {now - first:.3f} s, longest gap {gap * 1000:.0f} ms")
                log("done")
                return


asyncio.run(main())
