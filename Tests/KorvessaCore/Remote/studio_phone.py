"""A phone for the running studio (python3-cryptography over the tests' relay).

Usage: studio_phone.py LINK PORT CAFILE LOGFILE
Takes room and key from the link, greets, and once the state came: adds a scene (which the studio
makes active), then switches back to the scene that was active first. Logs "first <id>",
"added <id>", "back <id>" as the states show them, each switch's wait for its state in
milliseconds ("took <added> <back>"), and "done".
"""
import asyncio
import json
import ssl
import sys
import time

import websockets

from paired_phone import Pairing, appender

link, port, ca_file, log_file = sys.argv[1:5]
pairing = Pairing(link)
room = pairing.room
log = appender(log_file)
seal = pairing.seal


async def main():
    context = ssl.create_default_context(cafile=ca_file)
    async with websockets.connect(f"wss://127.0.0.1:{port}/v1/room/{room}?role=phone", ssl=context,
                                  max_size=8 << 20) as socket:
        async def next_state(check):
            while True:
                frame = await socket.recv()
                kind, body = pairing.unseal(frame)
                if kind == 10:
                    state = json.loads(body)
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
