#!/usr/bin/python3
# Stands in for the Stream Deck host: listens on a free loopback port (printed as "port N"),
# prints every message the plug-in sends as one line, and sends each line read from stdin to
# the plug-in. End of stdin closes the socket, as the host does when it quits.
import asyncio
import sys

import websockets


async def main():
    connected = asyncio.get_running_loop().create_future()

    async def serve(socket):
        if not connected.done():
            connected.set_result(socket)
        async for message in socket:
            print(message if isinstance(message, str) else message.decode(), flush=True)

    async with websockets.serve(serve, "127.0.0.1", 0, max_size=None) as server:
        print("port", server.sockets[0].getsockname()[1], flush=True)
        socket = await connected
        loop = asyncio.get_running_loop()
        while True:
            line = await loop.run_in_executor(None, sys.stdin.readline)
            if not line:
                break
            await socket.send(line.strip())
        await socket.close()
        await asyncio.sleep(0.2)


asyncio.run(main())
