"""A phone that watches the program's preview video over the tests' relay (python3-cryptography).

Usage: preview_phone.py LINK PORT CAFILE LOGFILE SECONDS
Takes room and key from the link, greets, asks for H.264 preview video ("watch") and counts the
video pictures that arrive. Logs "first <width>x<height>" at the first picture, then, SECONDS
after it, "pictures <count> in <seconds> s, longest gap <ms> ms" and "done".
"""
import asyncio
import ssl
import struct
import sys
import time

import websockets

from paired_phone import Pairing, appender

link, port, ca_file, log_file, seconds = sys.argv[1:6]
seconds = float(seconds)
pairing = Pairing(link)
room = pairing.room
log = appender(log_file)
seal = pairing.seal
VIDEO = 14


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
            kind, body = pairing.unseal(frame)
            if kind != VIDEO:
                continue
            now = time.monotonic()
            if first is None:
                first = now
                _, _, width, height = struct.unpack(">BIHH", body[:9])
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
