"""What the tests' phones share: the relay room and the seal, both taken from a pairing link,
and a log that each line is appended to as it happens."""
import base64
import json
import os
import time
import urllib.parse

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


class Pairing:
    def __init__(self, link):
        fragment = dict(urllib.parse.parse_qsl(urllib.parse.urlparse(link).fragment))
        key = base64.urlsafe_b64decode(fragment["k"] + "=" * (-len(fragment["k"]) % 4))

        def derive(label):
            return HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=label).derive(key)

        self.room = derive(b"korvessa-room-v1")[:16].hex()
        self.aead = AESGCM(derive(b"korvessa-seal-v1"))

    def seal(self, kind, body):
        """A sealed frame of `kind` with `body` (bytes, or a value sent as JSON)."""
        if not isinstance(body, (bytes, bytearray)):
            body = json.dumps(body).encode()
        nonce = os.urandom(12)
        plain = bytes([kind]) + int(time.time() * 1000).to_bytes(8, "big") + bytes(body)
        return nonce + self.aead.encrypt(nonce, plain, None)

    def unseal(self, frame):
        """The kind and the body of a sealed frame."""
        plain = self.aead.decrypt(frame[:12], frame[12:], None)
        return plain[0], plain[9:]


def appender(log_file):
    def log(text):
        with open(log_file, "a", encoding="utf-8") as out:
            out.write(text + "\n")
    return log
