#!/usr/bin/python3
"""Runs one page in headless Chromium or Firefox ESR with the nptarvik6 bridge
extension and a native messaging host, and prints the page's console lines.

The page comes from a local HTTP server (127.0.0.1; "localhost" for the origin
that is not on the extension's list). The extension is a copy of
bridge/extension with a preset.json that allows only the 127.0.0.1 origin and
never asks. The host manifest goes into a fresh profile (Chromium) or a fresh
HOME (Firefox), so nothing outside a temporary folder is touched.

Exits 0 when the page printed "N passed, 0 failed", 1 when it printed a
failure or never finished within the timeout, 2 on a usage or set-up error.
"""

import argparse
import base64
import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[3]
CHROMIUM_ORIGIN = "chrome-extension://onpnkfaahhkfllcgoehfklgdacneglkc/"
FIREFOX_ID = "nptarvik6-bridge@nptarvik6.invalid"
HOST_NAME = "nptarvik6_bridge"
# The last line of a check page, and of a demo page.
SUMMARY = re.compile(r"(\d+) passed, (\d+) failed|(\d+) steps, (\d+) failed")

# The server shows these folders of the source tree, under their own names,
# so that pages load their scripts by the same relative paths as from a file.
SERVED = ("tests", "bridge", "examples")


class PageHandler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=str(SOURCE), **kwargs)

    def translate_path(self, path):
        resolved = Path(super().translate_path(path)).resolve()
        top = resolved.relative_to(SOURCE).parts[:1] if SOURCE in resolved.parents else ()
        return str(resolved) if top and top[0] in SERVED else "/nonexistent"

    def log_message(self, format, *args):
        pass


def serve():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PageHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def host_manifest(host, allowed):
    return {
        "name": HOST_NAME,
        "description": "nptarvik6 bridge (test)",
        "path": str(host.resolve()),
        "type": "stdio",
        **allowed,
    }


def write_json(path, value):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(value, indent=2))


class ConsoleWatch:
    """Collects the page's lines from a browser's output until the summary."""

    def __init__(self, stream, pattern):
        self.lines = []
        self.summary = None
        self.done = threading.Event()
        self.pattern = pattern
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            found = self.pattern.search(line)
            if not found:
                continue
            text = found.group(1)
            self.lines.append(text)
            print("  page: " + text, flush=True)
            summary = SUMMARY.fullmatch(text)
            if summary and summary.group(1) is not None:
                self.summary = (int(summary.group(1)), int(summary.group(2)))
            elif summary:
                steps, failed = int(summary.group(3)), int(summary.group(4))
                self.summary = (steps - failed, failed)
            if summary:
                self.done.set()
        self.done.set()


def stop(process):
    """Ends the browser and every process it started, hosts included."""
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    # Children can outlive their parent briefly.
    for _ in range(50):
        try:
            os.killpg(process.pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.1)
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def run_chromium(args, work, extension, url, env):
    profile = work / "profile"
    allowed = {"allowed_origins": [args.allowed_caller or CHROMIUM_ORIGIN]}
    if not args.no_host_manifest:
        write_json(profile / "NativeMessagingHosts" / f"{HOST_NAME}.json",
                   host_manifest(args.host, allowed))
    command = [
        args.chromium, "--headless=new", "--no-sandbox", f"--user-data-dir={profile}",
        f"--load-extension={extension}", f"--disable-extensions-except={extension}",
        "--enable-logging=stderr", "--v=0", "--no-first-run", "--disable-gpu",
        "--disable-quic", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--no-default-browser-check",
    ]
    pipe = None
    pass_fds = ()
    place_pipes = None
    if args.screenshot:
        # DevTools over a pair of pipes that the browser finds on descriptors
        # 3 and 4: no socket, no port.
        to_browser, from_us = os.pipe()
        to_us, from_browser = os.pipe()

        def place_pipes():
            os.dup2(to_browser, 3)
            os.dup2(from_browser, 4)

        pass_fds = (3, 4)
        command += ["--window-size=1000,900", "--remote-debugging-pipe"]
        pipe = DevToolsPipe(os.fdopen(from_us, "wb", buffering=0), os.fdopen(to_us, "rb"))
    command.append(url)
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, env=env, start_new_session=True,
                               pass_fds=pass_fds, preexec_fn=place_pipes)
    if pipe is not None:
        os.close(to_browser)
        os.close(from_browser)
    watch = ConsoleWatch(process.stderr, re.compile(r'CONSOLE.*?"(.*)", source:'))
    return process, watch, pipe


class DevToolsPipe:
    """Chromium's DevTools protocol on --remote-debugging-pipe: NUL-ended JSON."""

    def __init__(self, writer, reader):
        self.writer, self.reader = writer, reader
        self.next_id = 0

    def command(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.writer.write(json.dumps(message).encode() + b"\0")
        while True:
            raw = b""
            while not raw.endswith(b"\0"):
                chunk = self.reader.read(1)
                if not chunk:
                    raise ConnectionError("DevTools pipe closed")
                raw += chunk
            answer = json.loads(raw[:-1])
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer["result"]

    def screenshot(self):
        targets = self.command("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        session = self.command("Target.attachToTarget",
                               {"targetId": page["targetId"], "flatten": True})["sessionId"]
        return self.command("Page.captureScreenshot", {"format": "png"}, session)["data"]


class Marionette:
    """Just enough of Firefox's remote protocol: install an add-on, navigate."""

    def __init__(self, port, deadline):
        while True:
            try:
                self.socket = socket.create_connection(("127.0.0.1", port), timeout=5)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        self.socket.settimeout(max(5, deadline - time.monotonic()))
        self.buffer = b""
        self.next_id = 0
        self._receive()  # the server's greeting

    def _receive(self):
        while b":" not in self.buffer:
            self.buffer += self._chunk()
        length, _, rest = self.buffer.partition(b":")
        length = int(length)
        while len(rest) < length:
            rest += self._chunk()
        self.buffer = rest[length:]
        return json.loads(rest[:length])

    def _chunk(self):
        chunk = self.socket.recv(65536)
        if not chunk:
            raise ConnectionError("Marionette closed the connection")
        return chunk

    def command(self, name, parameters):
        self.next_id += 1
        body = json.dumps([0, self.next_id, name, parameters]).encode()
        self.socket.sendall(str(len(body)).encode() + b":" + body)
        _, _, error, result = self._receive()
        if error:
            raise RuntimeError(f"{name}: {error}")
        return result


def run_firefox(args, work, extension, url, env, deadline):
    home = Path(env["HOME"])
    allowed = {"allowed_extensions": [args.allowed_caller or FIREFOX_ID]}
    if not args.no_host_manifest:
        write_json(home / ".mozilla" / "native-messaging-hosts" / f"{HOST_NAME}.json",
                   host_manifest(args.host, allowed))
    profile = work / "profile"
    profile.mkdir()
    port = free_port()
    prefs = {
        "marionette.port": port,
        "devtools.console.stdout.content": True,
        "browser.shell.checkDefaultBrowser": False,
        "browser.startup.homepage_override.mstone": "ignore",
        "datareporting.policy.dataSubmissionEnabled": False,
        "toolkit.telemetry.reportingpolicy.firstRun": False,
        "app.update.disabledForTesting": True,
        "extensions.autoDisableScopes": 0,
        "network.proxy.type": 0,
    }
    (profile / "user.js").write_text(
        "".join(f'user_pref("{k}", {json.dumps(v)});\n' for k, v in prefs.items()))
    command = [args.firefox, "--headless", "--marionette", "--no-remote", "--profile",
               str(profile), "about:blank"]
    if args.screenshot:
        command[1:1] = ["--window-size=1000,900"]
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, env=env, start_new_session=True)
    watch = ConsoleWatch(process.stdout, re.compile(r'^console\.log: "?(.*?)"?$'))
    client = Marionette(port, deadline)
    client.command("WebDriver:NewSession", {"capabilities": {}})
    client.command("Addon:Install", {"path": str(extension), "temporary": True})
    client.command("WebDriver:Navigate", {"url": url})
    return process, watch, client


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--browser", choices=["chromium", "firefox"], required=True)
    parser.add_argument("--host", type=Path, required=True, help="the native messaging host")
    parser.add_argument("--page", required=True,
                        help="the page's path in the source tree, e.g. tests/bridge/pages/methods.html")
    parser.add_argument("--from-file", action="store_true",
                        help="open the page as a file:// URL instead of from the server")
    parser.add_argument("--other-origin", action="store_true",
                        help="load the page from an origin that is not on the list")
    parser.add_argument("--setup", help="NPTARVIK6_VIRTUAL_SETUP for the host")
    parser.add_argument("--allowed-caller", help="the extension the host manifest allows")
    parser.add_argument("--no-host-manifest", action="store_true")
    parser.add_argument("--expect-error", help="pass when the page logs this text")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--screenshot", type=Path)
    parser.add_argument("--chromium", default="chromium")
    parser.add_argument("--firefox", default="firefox-esr")
    args = parser.parse_args()
    if not args.host.is_file():
        print(f"no host at {args.host}", file=sys.stderr)
        return 2

    server = serve()
    port = server.server_address[1]
    host_name = "localhost" if args.other_origin else "127.0.0.1"
    url = f"http://{host_name}:{port}/{args.page}"
    if args.from_file:
        url = (SOURCE / args.page).as_uri()
    deadline = time.monotonic() + args.timeout
    with tempfile.TemporaryDirectory(prefix="nptarvik6-browser-") as temporary:
        work = Path(temporary)
        extension = work / "extension"
        shutil.copytree(SOURCE / "bridge/extension", extension)
        write_json(extension / "preset.json",
                   {"allowedOrigins": [f"http://127.0.0.1:{port}"], "askNewOrigins": False})
        env = dict(os.environ, HOME=str(work / "home"), LC_ALL="C.UTF-8")
        env.pop("NPTARVIK6_VIRTUAL_SETUP", None)
        if args.setup is not None:
            env["NPTARVIK6_VIRTUAL_SETUP"] = args.setup
        (work / "home").mkdir()
        client = pipe = None
        if args.browser == "chromium":
            process, watch, pipe = run_chromium(args, work, extension, url, env)
        else:
            process, watch, client = run_firefox(args, work, extension, url, env, deadline)
        print(f"== {args.browser}: {url}", flush=True)
        finished = watch.done.wait(max(0, deadline - time.monotonic()))
        if finished and args.screenshot:
            if pipe is not None:
                picture = pipe.screenshot()
            else:
                picture = client.command("WebDriver:TakeScreenshot", {"full": True})["value"]
            args.screenshot.write_bytes(base64.b64decode(picture))
            print(f"== screenshot: {args.screenshot}")
        stop(process)
        server.shutdown()

    if args.expect_error is not None:
        if any(args.expect_error in line for line in watch.lines):
            print(f"== the page showed the expected error: {args.expect_error}")
            return 0
        print(f"== FAILED: the page never showed: {args.expect_error}")
        return 1
    if watch.summary is None:
        print(f"== FAILED: the page did not finish within {args.timeout:.0f} s")
        return 1
    passed, failed = watch.summary
    print(f"== {'passed' if failed == 0 else 'FAILED'}: {passed} checks passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
