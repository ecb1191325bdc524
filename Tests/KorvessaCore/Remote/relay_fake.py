"""A relay for the phone remote's tests: WebSocket rooms over TLS.

Usage: relay_fake.py CERT KEY PORTFILE LOGFILE
Path /v1/room/<room>?role=host|phone. Binary frames from the host go to every phone of its room,
and a phone's to the host, unchanged. The host hears {"t": "peers", "n": count} as phones come and
go. A second host in a room closes the first with 4000. Each connection is logged as
"<role> <room>" and each ended host as "host closed <code>".
SIGUSR1 stops reading from the hosts connected then (no pongs, no frames taken): "hosts paused".
"""
import asyncio
import json
import os
import signal
import ssl
import sys
import urllib.parse

import websockets

cert, key, port_file, log_file = sys.argv[1:5]
rooms = {}


def log(text):
    with open(log_file, "a", encoding="utf-8") as out:
        out.write(text + "\n")


async def tell_peers(room):
    entry = rooms.get(room)
    if entry and entry["host"] is not None:
        try:
            await entry["host"].send(json.dumps({"t": "peers", "n": len(entry["phones"])}))
        except websockets.ConnectionClosed:
            pass


async def serve(socket, path):
    parsed = urllib.parse.urlparse(path)
    parts = parsed.path.split("/")
    role = urllib.parse.parse_qs(parsed.query).get("role", [""])[0]
    if len(parts) != 4 or parts[1] != "v1" or parts[2] != "room" or role not in ("host", "phone"):
        await socket.close(4400, "bad path")
        return
    room = parts[3]
    entry = rooms.setdefault(room, {"host": None, "phones": set()})
    log(f"{role} {room}")
    if role == "host":
        if entry["host"] is not None:
            await entry["host"].close(4000, "replaced")
        entry["host"] = socket
        await tell_peers(room)
    else:
        entry["phones"].add(socket)
        await tell_peers(room)
    try:
        async for message in socket:
            if isinstance(message, str):
                continue
            if role == "host":
                for phone in list(entry["phones"]):
                    try:
                        await phone.send(message)
                    except websockets.ConnectionClosed:
                        pass
            elif entry["host"] is not None:
                try:
                    await entry["host"].send(message)
                except websockets.ConnectionClosed:
                    pass
    except websockets.ConnectionClosed:
        pass
    finally:
        if role == "host":
            log(f"host closed {socket.close_code}")
            if entry["host"] is socket:
                entry["host"] = None
        else:
            entry["phones"].discard(socket)
            await tell_peers(room)


def pause_hosts():
    for entry in rooms.values():
        if entry["host"] is not None:
            entry["host"].transport.pause_reading()
    log("hosts paused")


async def main():
    asyncio.get_running_loop().add_signal_handler(signal.SIGUSR1, pause_hosts)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    async with websockets.serve(serve, "127.0.0.1", 0, ssl=context, max_size=4 << 20) as server:
        port = server.sockets[0].getsockname()[1]
        with open(port_file + ".tmp", "w", encoding="utf-8") as out:
            out.write(str(port))
        os.replace(port_file + ".tmp", port_file)
        await asyncio.Future()


asyncio.run(main())
