"""A phone of python3-aiortc on a direct link, for the phone remote's tests.

Usage: aiortc_phone.py LINK PORT CAFILE OUTDIR LOGFILE
Reads room and key from the pairing link, joins the relay's room as a phone over TLS, greets,
offers a peer connection with a data channel "remote" through sealed signal frames, and once
the channel is open asks for preview video over it: H.264 first, then HEVC. The Annex B bodies
of the first 20 pictures of each go to OUTDIR/preview.h264 and OUTDIR/preview.hevc. Logs
"open", "video <codec> <key> <width>x<height>" for the first picture of each, and "done".
"""
import asyncio
import json
import os
import ssl
import sys

import websockets
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp

from paired_phone import Pairing, appender

link, port, ca_file, out_dir, log_file = sys.argv[1:6]
pairing = Pairing(link)
room = pairing.room
log = appender(log_file)
seal = pairing.seal
unseal = pairing.unseal
SIGNAL, VIDEO, VIDEO_HEVC = 15, 14, 18
PICTURES = 20


def command(ident, **fields):
    return seal(2, json.dumps({"id": ident, **fields}).encode())


async def main():
    pc = RTCPeerConnection()
    channel = pc.createDataChannel("remote")
    opened = asyncio.Event()
    finished = asyncio.Event()
    counts = {VIDEO: 0, VIDEO_HEVC: 0}
    files = {VIDEO: open(os.path.join(out_dir, "preview.h264"), "wb"),
             VIDEO_HEVC: open(os.path.join(out_dir, "preview.hevc"), "wb")}

    @channel.on("open")
    def on_open():
        log("open")
        opened.set()

    @channel.on("message")
    def on_message(message):
        if not isinstance(message, bytes):
            return
        kind, body = unseal(message)
        if kind not in counts or counts[kind] >= PICTURES or len(body) < 9:
            return
        key_picture = body[0] & 1
        width, height = int.from_bytes(body[5:7], "big"), int.from_bytes(body[7:9], "big")
        if counts[kind] == 0:
            log(f"video {'hevc' if kind == VIDEO_HEVC else 'h264'} {key_picture} {width}x{height}")
            if not key_picture:
                return
        files[kind].write(body[9:])
        counts[kind] += 1
        if counts[kind] == PICTURES:
            files[kind].close()
            if kind == VIDEO:
                channel.send(command("w2", op="watch", codec="hevc"))
            else:
                finished.set()

    context = ssl.create_default_context(cafile=ca_file)
    url = f"wss://127.0.0.1:{port}/v1/room/{room}?role=phone"
    async with websockets.connect(url, ssl=context, max_size=8 << 20) as socket:
        await socket.send(seal(1, json.dumps({"device": "aiortc phone"}).encode()))
        await pc.setLocalDescription(await pc.createOffer())
        await socket.send(seal(SIGNAL, json.dumps(
            {"peer": "p1", "type": "offer", "sdp": pc.localDescription.sdp}).encode()))

        async def relay():
            answered, early = False, []
            async for frame in socket:
                if not isinstance(frame, bytes):
                    continue
                kind, body = unseal(frame)
                if kind != SIGNAL:
                    continue
                signal = json.loads(body)
                if signal.get("type") == "answer":
                    await pc.setRemoteDescription(RTCSessionDescription(signal["sdp"], "answer"))
                    answered = True
                    for candidate in early:
                        await pc.addIceCandidate(candidate)
                elif signal.get("type") == "candidate" and signal.get("candidate"):
                    text = signal["candidate"]
                    candidate = candidate_from_sdp(text.split(":", 1)[1] if text.startswith("candidate:") else text)
                    candidate.sdpMid = signal.get("mid") or "0"
                    if answered:
                        await pc.addIceCandidate(candidate)
                    else:
                        early.append(candidate)

        reader = asyncio.ensure_future(relay())
        await asyncio.wait_for(opened.wait(), 120)
        channel.send(command("w1", op="watch", codec="h264"))
        await asyncio.wait_for(finished.wait(), 120)
        log("done")
        reader.cancel()
    await pc.close()


asyncio.run(main())
