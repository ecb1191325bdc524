"""An outside guest of python3-aiortc with trouble on its own network path.

Usage: outside_guest.py ROOM_JSON NAME TAG CONTROL_FILE STATS_FILE [TONE_HZ [marks]]

Joins the room of the join answer in ROOM_JSON as the guest app does (a publisher whose display
is name, tag and an empty formats field), sends H.264 640x360 at 30 pictures a second (a square
moving over a gradient) and a tone, and follows its return display: it subscribes to the return
mix, takes the quality wish's bitrate for its encoder and makes a key frame for each new key
request (and each PLI). Every datagram of its ICE transport, both ways, passes the trouble the CONTROL_FILE
sets (one line "loss PERCENT DELAY_MS JITTER_MS [media]", read again whenever it changes):
dropped at that rate, delayed by DELAY_MS plus or minus up to JITTER_MS; with "media", ICE's own
checks pass untouched (media stops while the path stays up). Once a second it appends a JSON
line to STATS_FILE: the return mix's packets that arrived in that second (distinct sequence
numbers, 20 ms each) and their RTP timestamp steps, the quality wish's bitrate, the encoder's,
and the key frames made on request so far. With "marks", the picture is dark and the tone silent but for 0.2 s every two
seconds of their capture clock, when the picture is white and the tone sounds: marks that show
whether picture and sound stay together.
"""
import asyncio
import fractions
import json
import math
import os
import random
import sys
import time

import numpy
import websockets
from aioice import ice
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.codecs.h264 import H264Encoder
from aiortc.mediastreams import AudioStreamTrack, VideoStreamTrack
from aiortc.rtcrtpreceiver import RTCRtpReceiver
from aiortc.sdp import candidate_from_sdp
from av import AudioFrame, VideoFrame

room_file, name, tag, control_file, stats_file = sys.argv[1:6]
tone_hz = float(sys.argv[6]) if len(sys.argv) > 6 else 440.0
marks = len(sys.argv) > 7 and sys.argv[7] == "marks"
MARK_EVERY, MARK_LENGTH = 2.0, 0.2
room = json.load(open(room_file))
SEP = "\x1f"
random.seed(85)

# The path's trouble, as the control file sets it.
trouble = {"loss": 0.0, "delay": 0.0, "jitter": 0.0, "media": False}
control_stamp = None


def say(*words):
    print("outside guest:", *words, file=sys.stderr, flush=True)


def read_control():
    global control_stamp
    try:
        stamp = os.stat(control_file).st_mtime_ns
    except OSError:
        return
    if stamp == control_stamp:
        return
    control_stamp = stamp
    parts = open(control_file).read().split()
    if len(parts) >= 4 and parts[0] == "loss":
        trouble.update(loss=float(parts[1]) / 100, delay=float(parts[2]) / 1000, jitter=float(parts[3]) / 1000,
                       media="media" in parts[4:])


def through_path(deliver, *args):
    if trouble["loss"] > 0 and random.random() < trouble["loss"]:
        return
    wait = trouble["delay"] + random.uniform(-trouble["jitter"], trouble["jitter"])
    if wait <= 0:
        deliver(*args)
    else:
        asyncio.get_event_loop().call_later(wait, deliver, *args)


received = ice.StunProtocol.datagram_received


def datagram_received(self, data, addr):
    if trouble["media"] and data and data[0] < 2:  # STUN
        received(self, data, addr)
    else:
        through_path(received, self, data, addr)


async def send_data(self, data, addr):
    through_path(self.transport.sendto, data, addr)


sent_stun = ice.StunProtocol.send_stun


def send_stun(self, message, addr):
    if trouble["media"]:
        sent_stun(self, message, addr)
    else:
        through_path(sent_stun, self, message, addr)


ice.StunProtocol.datagram_received = datagram_received
ice.StunProtocol.send_data = send_data
ice.StunProtocol.send_stun = send_stun

# What the return mix carries: the audio packets that reached the receiver, by arrival second,
# and the RTP timestamp steps from each packet to the next in sequence.
heard = {}
steps = {}
last_audio = [None]
handle_rtp = RTCRtpReceiver._handle_rtp_packet


async def counted_rtp(self, packet, arrival_time_ms):
    if self._RTCRtpReceiver__kind == "audio":
        now = int(time.monotonic())
        heard.setdefault(now, set()).add(packet.sequence_number)
        last = last_audio[0]
        if last is not None and (packet.sequence_number - last[0]) % 65536 == 1:
            steps.setdefault(now, []).append((packet.timestamp - last[1]) % (1 << 32))
        last_audio[0] = (packet.sequence_number, packet.timestamp)
    await handle_rtp(self, packet, arrival_time_ms)


RTCRtpReceiver._handle_rtp_packet = counted_rtp

# This aiortc's H.264 encoder drops the sender's key-frame request (a PLI or a key request of
# the return display). A guest app answers one with an IDR picture: starting the encoder afresh
# makes its next picture one.
encode_h264 = H264Encoder._encode_frame
key_frames_made = [0]


def encode_h264_answering_keys(self, frame, force_keyframe):
    if force_keyframe and self.codec is not None:
        self.codec = None
        self.buffer_data = b""
        self.buffer_pts = None
        key_frames_made[0] += 1
    return encode_h264(self, frame, force_keyframe)


H264Encoder._encode_frame = encode_h264_answering_keys


class Picture(VideoStreamTrack):
    def __init__(self):
        super().__init__()
        self.count = 0
        x = numpy.linspace(0, 255, 640, dtype=numpy.uint8)
        self.base = numpy.empty((360, 640, 3), dtype=numpy.uint8)
        self.base[:, :, 0] = x
        self.base[:, :, 1] = x[::-1]
        self.base[:, :, 2] = 96

    async def recv(self):
        pts, time_base = await self.next_timestamp()
        if marks:
            # Taken at the track's start plus its timestamp, as the tone's samples are.
            taken = self._start + float(pts * time_base)
            image = numpy.full((360, 640, 3), 255 if taken % MARK_EVERY < MARK_LENGTH else 16, dtype=numpy.uint8)
        else:
            image = self.base.copy()
            left = (self.count * 7) % 560
            image[140:220, left:left + 80] = 255
        self.count += 1
        frame = VideoFrame.from_ndarray(image, format="rgb24")
        frame.pts, frame.time_base = pts, time_base
        return frame


class Tone(AudioStreamTrack):
    """20 ms of a 48 kHz mono tone a call, paced by the base track (whose clock counts 8 kHz)."""

    async def recv(self):
        paced = await super().recv()
        first = paced.pts * 6
        n = numpy.arange(first, first + 960)
        wave = numpy.sin(n * (2 * math.pi * tone_hz / 48000)) * 8000
        if marks:
            taken = self._start + n / 48000
            wave = numpy.where(taken % MARK_EVERY < MARK_LENGTH, wave, 0)
        out = AudioFrame.from_ndarray(wave.astype(numpy.int16).reshape(1, -1), format="s16", layout="mono")
        out.pts, out.sample_rate, out.time_base = first, 48000, fractions.Fraction(1, 48000)
        return out


class Janus:
    def __init__(self, ws):
        self.ws = ws
        self.waiting = {}
        self.handles = {}
        self.count = 0

    async def ask(self, message, handle=None):
        self.count += 1
        transaction = "t%d" % self.count
        message = dict(message, transaction=transaction)
        if hasattr(self, "session"):
            message["session_id"] = self.session
        if handle is not None:
            message["handle_id"] = handle
        future = asyncio.get_event_loop().create_future()
        self.waiting[transaction] = future
        await self.ws.send(json.dumps(message))
        return await future

    async def pump(self):
        async for text in self.ws:
            reply = json.loads(text)
            if reply.get("janus") == "ack":
                continue
            future = self.waiting.pop(reply.get("transaction"), None)
            if future and not future.done():
                future.set_result(reply)
                continue
            handler = self.handles.get(reply.get("sender"))
            if handler:
                await handler(reply)


async def main():
    read_control()
    ws = await websockets.connect(room["janus_ws"], subprotocols=["janus-protocol"])
    janus = Janus(ws)
    pump = asyncio.ensure_future(janus.pump())
    janus.session = (await janus.ask({"janus": "create"}))["data"]["id"]
    own = {"id": None, "ret": None, "key": 0, "kbps": 0}
    sender_pc = RTCPeerConnection()
    video_sender = sender_pc.addTrack(Picture())
    sender_pc.addTrack(Tone())
    return_pc = None
    publisher = (await janus.ask({"janus": "attach", "plugin": "janus.plugin.videoroom"}))["data"]["id"]
    answered = asyncio.Event()

    async def trickle(pc, reply):
        candidate = reply.get("candidate") or {}
        if candidate.get("candidate"):
            found = candidate_from_sdp(candidate["candidate"].split(":", 1)[1])
            found.sdpMid = candidate.get("sdpMid")
            found.sdpMLineIndex = candidate.get("sdpMLineIndex")
            await pc.addIceCandidate(found)

    def follow(display):
        # The return display: camera, encoder, monitor (its fourth number the key request) and
        # quality (its third number the bitrate) sections.
        sections = display.split(SEP)[1:]
        encoder = getattr(video_sender, "_RTCRtpSender__encoder", None)
        if len(sections) >= 3:
            numbers = [int(n) for n in sections[2].split(",") if n.lstrip("-").isdigit()]
            if len(numbers) >= 4 and numbers[3] > own["key"]:
                own["key"] = numbers[3]
                video_sender._RTCRtpSender__force_keyframe = True
        if len(sections) >= 4:
            numbers = [int(n) for n in sections[3].split(",") if n.lstrip("-").isdigit()]
            if len(numbers) >= 3 and numbers[2] > 0:
                own["kbps"] = numbers[2]
                if encoder is not None and hasattr(encoder, "target_bitrate"):
                    # As a browser takes it: below aiortc's own floor of 500 kbit/s too.
                    encoder.target_bitrate = numbers[2] * 1000
                    if hasattr(encoder, "_H264Encoder__target_bitrate"):
                        encoder._H264Encoder__target_bitrate = numbers[2] * 1000

    async def subscribe_return(feed):
        nonlocal return_pc
        return_pc = RTCPeerConnection()
        handle = (await janus.ask({"janus": "attach", "plugin": "janus.plugin.videoroom"}))["data"]["id"]

        @return_pc.on("track")
        def on_track(track):
            say("return track", track.kind)

            async def drain():
                while True:
                    try:
                        await track.recv()
                    except Exception:
                        return
            asyncio.ensure_future(drain())

        async def events(reply):
            if reply.get("janus") == "trickle":
                await trickle(return_pc, reply)
            jsep = reply.get("jsep")
            if jsep and jsep.get("type") == "offer":
                say("return mix offered")
                await return_pc.setRemoteDescription(RTCSessionDescription(jsep["sdp"], "offer"))
                await return_pc.setLocalDescription(await return_pc.createAnswer())
                await janus.ask({"janus": "message", "body": {"request": "start", "room": room["room"]},
                                 "jsep": {"type": "answer", "sdp": return_pc.localDescription.sdp}}, handle)
        janus.handles[handle] = events
        say("subscribing to the return mix", feed)
        body = {"request": "join", "ptype": "subscriber", "room": room["room"], "streams": [{"feed": feed}]}
        if room.get("pin"):
            body["pin"] = room["pin"]
        reply = await janus.ask({"janus": "message", "body": body}, handle)
        await events(reply)

    async def saw(publishers):
        for feed in publishers:
            display = feed.get("display") or ""
            if own["id"] and display.startswith("__ret__" + str(own["id"])):
                follow(display)
                # A display change can name the return feed before it publishes; subscribing
                # then is refused ("No such feed"), so wait for the entry that lists its streams.
                if own["ret"] is None and feed.get("streams"):
                    own["ret"] = feed["id"]
                    asyncio.ensure_future(subscribe_return(feed["id"]))

    async def events(reply):
        if reply.get("janus") == "trickle":
            await trickle(sender_pc, reply)
            return
        data = reply.get("plugindata", {}).get("data", {})
        if "publishers" in data:
            await saw(data["publishers"])
        elif "display" in data and "id" in data:
            await saw([{"id": data["id"], "display": data["display"]}])
        jsep = reply.get("jsep")
        if jsep and jsep.get("type") == "answer":
            await sender_pc.setRemoteDescription(RTCSessionDescription(jsep["sdp"], "answer"))
            answered.set()
    janus.handles[publisher] = events

    body = {"request": "join", "ptype": "publisher", "room": room["room"], "display": name + SEP + tag + SEP}
    if room.get("pin"):
        body["pin"] = room["pin"]
    joined = await janus.ask({"janus": "message", "body": body}, publisher)
    data = joined.get("plugindata", {}).get("data", {})
    if data.get("videoroom") != "joined":
        print("join refused:", joined, flush=True)
        return 1
    own["id"] = data["id"]
    await sender_pc.setLocalDescription(await sender_pc.createOffer())
    reply = await janus.ask({"janus": "message", "body": {"request": "configure", "audio": True, "video": True},
                             "jsep": {"type": "offer", "sdp": sender_pc.localDescription.sdp}}, publisher)
    await events(reply)
    await saw(data.get("publishers", []))
    await asyncio.wait_for(answered.wait(), 30)

    stats = open(stats_file, "a")
    tick = 0
    while not pump.done():
        await asyncio.sleep(0.1)
        read_control()
        tick += 1
        if tick % 10:
            continue
        if tick % 200 == 0:
            await ws.send(json.dumps({"janus": "keepalive", "session_id": janus.session, "transaction": "k%d" % tick}))
        second = int(time.monotonic()) - 1
        encoder = getattr(video_sender, "_RTCRtpSender__encoder", None)
        stats.write(json.dumps({"second": second, "audio_packets": len(heard.pop(second, ())),
                                "audio_steps": steps.pop(second, []),
                                "kbps": own["kbps"], "key": own["key"],
                                "bitrate": getattr(encoder, "target_bitrate", 0) if encoder else 0,
                                "key_frames": key_frames_made[0]}) + "\n")
        stats.flush()
        for old in [s for s in heard if s < second]:
            heard.pop(old)
        for old in [s for s in steps if s < second]:
            steps.pop(old)
    return 0


sys.exit(asyncio.run(main()))
