"""A chat server for the Twitch reader's tests: IRC lines in WebSocket text messages over TLS.

Usage: twitch_fake.py CERT KEY PORTFILE LOGFILE SCRIPT
The first connection is welcomed, pinged, sent the script's lines and then asked to
reconnect; the next two are asked to reconnect at once; later ones are welcomed and kept.
Every received message is logged as "<connection> <text>".
"""
import asyncio
import ssl
import sys

import websockets

cert, key, port_file, log_file, script_file = sys.argv[1:6]
count = 0


def log(number, text):
    with open(log_file, "a", encoding="utf-8") as out:
        out.write(f"{number} {text}\n")


async def chat(socket, _path=None):
    global count
    count += 1
    number = count
    received = []
    try:
        async for message in socket:
            log(number, message)
            received.append(message)
            if not message.startswith("JOIN "):
                if message.startswith("PONG ") and number == 1:
                    with open(script_file, encoding="utf-8") as lines:
                        await socket.send(lines.read())
                    await socket.send(":tmi.twitch.tv RECONNECT")
                continue
            if number == 1:
                await socket.send(":tmi.twitch.tv 001 justinfan :Welcome, GLHF!\r\n:tmi.twitch.tv 002 x :host")
                await socket.send("PING :tmi.twitch.tv")
            elif number in (2, 3):
                await socket.send(":tmi.twitch.tv RECONNECT")
            else:
                await socket.send(":tmi.twitch.tv 001 justinfan :Welcome")
    except websockets.ConnectionClosed:
        pass


async def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    async with websockets.serve(chat, "127.0.0.1", 0, ssl=context) as server:
        port = server.sockets[0].getsockname()[1]
        with open(port_file + ".tmp", "w", encoding="utf-8") as out:
            out.write(str(port))
        import os
        os.replace(port_file + ".tmp", port_file)
        await asyncio.Future()


asyncio.run(main())
