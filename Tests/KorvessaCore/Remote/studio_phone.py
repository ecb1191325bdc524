"""A phone for the running studio (python3-cryptography over the tests' relay).

Usage: studio_phone.py LINK PORT CAFILE LOGFILE
Takes room and key from the link, greets, and once the state came: adds a scene (which the studio
makes active), then switches back to the scene that was active first. Logs "first <id>",
"added <id>", "back <id>" as the states show them, each switch's wait for its state in
milliseconds ("took <added> <back>"), and "done".
"""
import asyncio
import base64
import json
import os
import ssl
import sys
import time
import urllib.parse

import websockets
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

link, port, ca_file, log_file = sys.argv[1:5]
fragment = dict(urllib.parse.parse_qsl(urllib.parse.urlparse(link).fragment))
key = base64.urlsafe_b64decode(fragment["k"] + "=" * (-len(fragment["k"]) % 4))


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
        async def next_state(check):
            while True:
                frame = await socket.recv()
                plain = aead.decrypt(frame[:12], frame[12:], None)
                if plain[0] == 10:
                    state = json.loads(plain[9:])
                    active = [s["id"] for s in state["scenes"] if s["active"]]
                    if active and check(active[0], state):
                        return active[0], state

        await socket.send(seal(1, {"device": "studio phone"}))
        first, _ = await next_state(lambda active, state: True)
        log(f"first {first}")
        sent = time.monotonic()
        await socket.send(seal(2, {"id": "a1", "op": "scene.add", "name": "From the phone"}))
        added, _ = await next_state(lambda active, state: active != first)
        took_added = round((time.monotonic() - sent) * 1000)
        log(f"added {added}")
        sent = time.monotonic()
        await socket.send(seal(2, {"id": "g1", "op": "scene.go", "scene": first}))
        back, _ = await next_state(lambda active, state: active == first)
        took_back = round((time.monotonic() - sent) * 1000)
        log(f"back {back}")
        log(f"took {took_added} {took_back}")
        log("done")


asyncio.run(main())
