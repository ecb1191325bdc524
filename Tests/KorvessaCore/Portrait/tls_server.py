#!/usr/bin/python3
"""Serves a folder over HTTPS on 127.0.0.1 for the model download tests.

Usage: tls_server.py <folder> <cert> <key> <port file> [bytes per second]
The chosen port is written to <port file>; with a rate, files are sent in slices at that pace.
"""
import http.server
import os
import ssl
import sys
import time

folder, cert, key, port_file = sys.argv[1:5]
rate = int(sys.argv[5]) if len(sys.argv) > 5 else 0


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=folder, **kwargs)

    def copyfile(self, source, outputfile):
        if not rate:
            return super().copyfile(source, outputfile)
        try:
            while True:
                chunk = source.read(max(1, rate // 20))
                if not chunk:
                    return
                outputfile.write(chunk)
                outputfile.flush()
                time.sleep(0.05)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # the client paused

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
