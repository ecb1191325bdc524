"""A phone for the phone remote's tests, with its own crypto (python3-cryptography).

Usage: phone.py LINK PORT CAFILE PRESTART_MS LOGFILE
Reads room and key from the pairing link, joins the relay's room as a phone over TLS and:
greets; waits for the state and a still; sends scene.go "s2" (id c1) and waits for its reply and
the new state; then sends frames the studio must ignore: one stamped 120 s ago (id stale), the
c1 frame again (replay), one sealed with another key (id forged), one stamped before the studio
began (id early); then scene.go "s1" (id c2) and waits for its reply. Logs what arrives:
"state <active scene>", "reply <id> <ok>", "still jpeg"; "done" at the end. Finally
it joins the room as a host, which makes the relay replace the studio.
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

link, port, ca_file, prestart_ms, log_file = sys.argv[1:6]
fragment = dict(urllib.parse.parse_qsl(urllib.parse.urlparse(link).fragment))
key = base64.urlsafe_b64decode(fragment["k"] + "=" * (-len(fragment["k"]) % 4))
assert len(key) == 32 and fragment["v"] == "1"


def derive(label):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=label).derive(key)


room = derive(b"korvessa-room-v1")[:16].hex()
seal_key = AESGCM(derive(b"korvessa-seal-v1"))
forged_key = AESGCM(os.urandom(32))


def log(text):
    with open(log_file, "a", encoding="utf-8") as out:
        out.write(text + "\n")


def seal(kind, body, ms=None, aead=seal_key):
    ms = int(time.time() * 1000) if ms is None else ms
    nonce = os.urandom(12)
    plain = bytes([kind]) + ms.to_bytes(8, "big") + body
    return nonce + aead.encrypt(nonce, plain, None)


def command(ident, scene, **stamp):
    return seal(2, json.dumps({"id": ident, "op": "scene.go", "scene": scene}).encode(), **stamp)


async def main():
    context = ssl.create_default_context(cafile=ca_file)
    url = f"wss://127.0.0.1:{port}/v1/room/{room}?role=phone"
    async with websockets.connect(url, ssl=context) as socket:
        seen = {"state": None, "replies": [], "still": 0}

        async def until(check):
            while not check():
                frame = await socket.recv()
                plain = seal_key.decrypt(frame[:12], frame[12:], None)
                kind, body = plain[0], plain[9:]
                if kind == 10:
                    state = json.loads(body)
                    active = [s["id"] for s in state["scenes"] if s["active"]]
                    seen["state"] = active[0] if active else ""
                    log(f"state {seen['state']}")
                elif kind == 12:
                    reply = json.loads(body)
                    seen["replies"].append(reply["id"])
                    log(f"reply {reply['id']} {str(reply['ok']).lower()}")
                elif kind == 13:
                    seen["still"] += 1
                    log("still jpeg" if body[:2] == b"\xff\xd8" and body[-2:] == b"\xff\xd9" else "still ?")
                elif kind == 11:
                    json.loads(body)

        await socket.send(seal(1, json.dumps({"device": "test phone"}).encode()))
        await until(lambda: seen["state"] == "s1" and seen["still"] > 0)
        c1 = command("c1", "s2")
        await socket.send(c1)
        await until(lambda: "c1" in seen["replies"] and seen["state"] == "s2")
        now = int(time.time() * 1000)
        await socket.send(command("stale", "s1", ms=now - 120000))
        await socket.send(c1)
        await socket.send(command("forged", "s1", aead=forged_key))
        await socket.send(command("early", "s1", ms=int(prestart_ms)))
        await socket.send(command("c2", "s1"))
        await until(lambda: "c2" in seen["replies"])
        log("done")
    async with websockets.connect(url.replace("role=phone", "role=host"), ssl=context) as taker:
        await asyncio.sleep(0)
        log("took the room")
        await taker.wait_closed()


asyncio.run(main())
