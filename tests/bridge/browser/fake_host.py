#!/usr/bin/python3
"""A native messaging host that misbehaves on purpose, for the extension's
tests: NPTARVIK6_FAKE_HOST=old answers the hello as a host of version 0.9.0
would; silent reads every message and never answers."""

import json
import os
import struct
import sys


def main():
    mode = os.environ.get("NPTARVIK6_FAKE_HOST", "old")
    stdin, stdout = sys.stdin.buffer, sys.stdout.buffer
    while True:
        prefix = stdin.read(4)
        if len(prefix) < 4:
            return 0
        (length,) = struct.unpack("=I", prefix)
        message = json.loads(stdin.read(length))
        if mode == "silent":
            continue
        answer = {"id": message.get("id"), "hello": "nptarvik6-bridge", "version": "0.9.0"}
        body = json.dumps(answer).encode()
        stdout.write(struct.pack("=I", len(body)) + body)
        stdout.flush()


if __name__ == "__main__":
    sys.exit(main())
