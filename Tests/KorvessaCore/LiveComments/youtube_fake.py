"""A loopback HTTPS stand-in for the YouTube pages and chat endpoint the reader uses.

Usage: youtube_fake.py CERT KEY PORTFILE LOGFILE
Every request is logged as one JSON line: method, path, the three headers the reader sets,
and the body. Chat answers follow a fixed script, one per POST.
"""
import http.server
import json
import os
import ssl
import sys

cert, key, port_file, log_file = sys.argv[1:5]
state = {"posts": 0, "host": ""}
KEY = "k&y=1 2"


def action(ident, runs, author="Ada", badges=(), paid=None, usec="1700000000000000"):
    renderer = {
        "id": ident,
        "authorName": {"simpleText": author},
        "message": {"runs": runs},
        "timestampUsec": usec,
        "authorBadges": [{"liveChatAuthorBadgeRenderer": {"tooltip": t}} for t in badges],
    }
    kind = "liveChatTextMessageRenderer"
    if paid is not None:
        renderer["purchaseAmountText"] = {"simpleText": paid}
        kind = "liveChatPaidMessageRenderer"
    return {"addChatItemAction": {"item": {kind: renderer}}}


def chat(actions, continuation):
    body = {"liveChatContinuation": {"actions": actions}}
    if continuation is not None:
        body["liveChatContinuation"]["continuations"] = [continuation]
    return {"continuationContents": body}


def script(number):
    first = [
        action("c1", [{"text": "  hello "}, {"emoji": {"emojiId": "\U0001F44B"}}, {"text": " all"}], badges=["Moderator"]),
        action("c2", [], author="Bo", paid="$5.00", badges=["Owner", "Member (6 months)"]),
        action("c3", [{"emoji": {"emojiId": "UCkszU/custom"}}]),
        action("c4", [{"text": "x"}, {"emoji": {"emojiId": "123456789"}}], badges=["Verified"], usec="nope"),
        {"addLiveChatTickerItemAction": {}},
    ]
    answers = {
        1: (200, chat(first, {"timedContinuationData": {"continuation": "t2", "timeoutMs": 500}})),
        2: (200, chat([first[0]], {"invalidationContinuationData": {"continuation": "t3"}})),
        3: (200, chat([], {"timedContinuationData": {"continuation": "t4", "timeoutMs": 20000}})),
        4: (403, {"error": "forbidden"}),
        5: (200, {"responseContext": {}}),
        6: (200, chat([action("c5", [{"text": "back again"}])], {"timedContinuationData": {"continuation": "t6", "timeoutMs": 3000}})),
    }
    return answers.get(number, (200, chat([], {"timedContinuationData": {"continuation": "tn", "timeoutMs": 3000}})))


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {"method": self.command, "path": self.path, "body": body}
        for name in ("User-Agent", "Cookie", "Accept-Language", "Content-Type"):
            entry[name] = self.headers.get(name)
        with open(log_file, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")

    def send(self, status, text, kind="text/html"):
        data = text.encode("utf-8") if isinstance(text, str) else text
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.record(None)
        host = state["host"]
        if self.path == "/@show/live":
            self.send(200, '<html>"isLiveNow":true <link rel="canonical" href="https://%s/watch?v=AAAAAAAAAAA"></html>' % host)
        elif self.path == "/@quiet/live":
            self.send(200, "<html>nothing on</html>")
        elif self.path == "/live_chat?is_popout=1&v=AAAAAAAAAAA":
            self.send(200, '{"INNERTUBE_API_KEY":"%s","continuation":"t1","clientVersion":"2.2"}' % KEY)
        elif self.path == "/live_chat?is_popout=1&v=BBBBBBBBBBB":
            self.send(200, "x" * (200 * 1024))
        else:
            self.send(404, "not here")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8")
        self.record(body)
        state["posts"] += 1
        status, answer = script(state["posts"])
        self.send(status, json.dumps(answer), "application/json")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
port = server.server_address[1]
state["host"] = "127.0.0.1:%d" % port
with open(port_file + ".tmp", "w", encoding="utf-8") as out:
    out.write(str(port))
os.replace(port_file + ".tmp", port_file)
server.serve_forever()
