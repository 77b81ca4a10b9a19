#!/usr/bin/python3
"""The native messaging host as a browser starts it: a process with the
caller's identity in its arguments, framed messages on standard input.

    host_process_test.py [--version VERSION] [--locale NAME] [EMULATOR...] HOST

Checks that our extension is served until standard input closes (exit 0),
that the hello answer tells VERSION (without it, any MAJOR.MINOR.PATCH),
that a message whose length bytes include 0x0A and 0x0D survives (Windows'
text mode would break it), that any other caller gets one error and exit
status 1, and that an output closed by the browser ends the host with status
1. With --locale, a Cyrillic locale such as ru_RU.UTF-8, texts must be
stored in code page 1251 under it. EMULATOR runs a cross-built host (the
Wine runner).
"""

import argparse
import json
import locale
import os
import re
import struct
import subprocess
import sys

CHROMIUM_ORIGIN = "chrome-extension://onpnkfaahhkfllcgoehfklgdacneglkc/"
FIREFOX_ID = "nptarvik6-bridge@nptarvik6.invalid"


def frame(message):
    body = message if isinstance(message, bytes) else json.dumps(message).encode()
    return struct.pack("=I", len(body)) + body


def answers(output):
    found = []
    while output:
        (length,) = struct.unpack("=I", output[:4])
        found.append(json.loads(output[4:4 + length]))
        output = output[4 + length:]
    return found


def run(command, arguments, stdin, env=None):
    done = subprocess.run(command + arguments, input=stdin, capture_output=True, timeout=120,
                          env=env)
    return done.returncode, answers(done.stdout)


def check_code_page_follows_locale(command, name, expect):
    """Under a Cyrillic locale the host stores a text in code page 1251, as the
    plug-in does in a browser under that locale."""
    saved = locale.setlocale(locale.LC_CTYPE)
    try:
        locale.setlocale(locale.LC_CTYPE, name)
    except locale.Error:
        expect(f"the locale {name} (LOCPATH={os.environ.get('LOCPATH')})", "missing", "present")
        return
    finally:
        locale.setlocale(locale.LC_CTYPE, saved)
    password, path = "FFFFFFFF", "vhid:0"
    messages = (frame({"id": 1, "call": "YWriteString",
                       "args": ["Привет", 0, password, password, path]}) +
                frame({"id": 2, "call": "YRead", "args": [0, 6, password, password, path]}) +
                b"".join(frame({"id": 10 + i, "call": "GetBuf", "args": [i]}) for i in range(6)) +
                frame({"id": 3, "call": "YReadString", "args": [0, 6, password, password, path]}))
    status, got = run(command, [CHROMIUM_ORIGIN], messages, dict(os.environ, LC_ALL=name))
    expect(f"{name}: exit status", status, 0)
    expect(f"{name}: answers", [a.get("id") for a in got], [1, 2, *range(10, 16), 3])
    if len(got) == 9:
        expect(f"{name}: YWriteString", got[0], {"id": 1, "result": 6, "LastError": 0})
        expect(f"{name}: bytes on the key", [a.get("result") for a in got[2:8]],
               [0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2])
        expect(f"{name}: YReadString", got[8], {"id": 3, "result": "Привет", "LastError": 0})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version",
                        help="the version the host must tell in its hello answer "
                             "(without it: any MAJOR.MINOR.PATCH)")
    parser.add_argument("--locale",
                        help="a Cyrillic locale to run the host under (LOCPATH may hold it)")
    parser.add_argument("command", nargs=argparse.REMAINDER, help="[EMULATOR...] HOST")
    options = parser.parse_args()
    command = options.command
    failures = []

    def expect(what, actual, expected):
        if actual != expected:
            failures.append(f"{what}: got {actual!r}, expected {expected!r}")

    # 0x0D0A bytes of text: its length is 0A 0D 00 00.
    long_text = "x" * (0x0D0A - len(json.dumps({"id": 3, "call": "DecString", "args": ["", "0"]})))
    messages = (frame({"id": 1, "hello": True}) +
                frame({"id": 2, "call": "FindPort", "args": [0]}) +
                frame({"id": 3, "call": "DecString", "args": [long_text, "0"]}) +
                frame(b"not json") +
                frame({"id": 4, "call": "GetBuf", "args": [2032]}))
    for caller in ([CHROMIUM_ORIGIN], ["C:\\manifest.json", FIREFOX_ID]):
        status, got = run(command, caller, messages)
        expect(f"{caller}: exit status", status, 0)
        expect(f"{caller}: answers", [a.get("id") for a in got], [1, 2, 3, None, 4])
        if len(got) == 5:
            version = options.version
            told = got[0].get("version")
            if version is None and re.fullmatch(r"\d+\.\d+\.\d+", str(told)):
                version = told  # any MAJOR.MINOR.PATCH
            expect(f"{caller}: hello", got[0],
                   {"id": 1, "hello": "nptarvik6-bridge", "version": version})
            expect(f"{caller}: FindPort", got[1], {"id": 2, "result": "vhid:0", "LastError": 0})
            expect(f"{caller}: the long message's status", got[2].get("LastError"), 0)
            expect(f"{caller}: GetBuf", got[4], {"id": 4, "LastError": -198})

    for caller in ([], ["chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"],
                   ["/path/manifest.json", "someone@example.org"]):
        status, got = run(command, caller, messages)
        expect(f"{caller}: exit status", status, 1)
        expect(f"{caller}: one error", [sorted(a) for a in got], [["error", "id"]])

    # The browser may close its end of the output before the answer: the failed
    # write must end the host with status 1, as any other, not kill it with
    # SIGPIPE.
    reader, writer = os.pipe()
    os.close(reader)
    try:
        done = subprocess.run(command + [CHROMIUM_ORIGIN], input=frame({"id": 1, "hello": True}),
                              stdout=writer, stderr=subprocess.DEVNULL, timeout=120)
    finally:
        os.close(writer)
    expect("output closed before the answer: exit status", done.returncode, 1)

    if options.locale:
        check_code_page_follows_locale(command, options.locale, expect)

    for failure in failures:
        print("FAILED " + failure)
    print(f"{'FAILED' if failures else 'passed'}: host process checks")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
