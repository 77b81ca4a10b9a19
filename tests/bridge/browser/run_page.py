#!/usr/bin/python3
"""Runs one page in headless Chromium or Firefox ESR with the nptarvik6 bridge
extension and a native messaging host, and prints the page's console lines.

The page comes from a local HTTP server (127.0.0.1; "localhost" for the origin
that is not on the extension's list, or any name given by --hostname, which
the browser resolves to 127.0.0.1). The extension is a copy of
bridge/extension with a preset.json that allows the 127.0.0.1 origin (or none)
and asks about new sites only with --ask. The host manifest goes into a fresh
profile (Chromium) or a fresh HOME (Firefox), so nothing outside a temporary
folder is touched; but for --managed in Chromium, which reads an
administrator's policy from /etc/chromium/policies/managed only: the runner
writes its own file there and removes it (and the folders it made) after.

While the page runs, the runner plays the user and the browser around it:
it answers the extension's question windows (--questions), counts them
(--expect-questions), and carries out what the page asks for on its console
("RUNNER <action> <n>": remove the page's site on the options page, stop the
extension's background), then tells the page by setting its URL's fragment
to "#done-<n>". Nothing here waits for a fixed time (but the slow user of
late-allow): each step waits for what it needs to see, up to the run's
deadline.

Exits 0 when the page printed "N passed, 0 failed", 1 when it printed a
failure or never finished within the timeout, 2 on a usage or set-up error,
77 (a skip) when a policy file cannot be written (not root).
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
import urllib.parse
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[3]
CHROMIUM_ID = "onpnkfaahhkfllcgoehfklgdacneglkc"
CHROMIUM_ORIGIN = f"chrome-extension://{CHROMIUM_ID}/"
FIREFOX_ID = "nptarvik6-bridge@nptarvik6.invalid"
# Firefox gives each add-on a random address unless a preference fixes it.
FIREFOX_UUID = "5f0d4a3e-6b1c-4f57-9c1e-7a2b8d9e0f11"
HOST_NAME = "nptarvik6_bridge"
# The last line of a check page, and of a demo page.
SUMMARY = re.compile(r"(\d+) passed, (\d+) failed|(\d+) steps, (\d+) failed")
RUNNER_REQUEST = re.compile(r"RUNNER (\S+) (\d+)")
POLL_SECONDS = 0.1

# The server shows these folders of the source tree, under their own names,
# so that pages load their scripts by the same relative paths as from a file.
SERVED = ("tests", "bridge", "examples", "bench")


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


CHROMIUM_POLICIES = Path("/etc/chromium/policies/managed")
SKIPPED = 77


class ManagedPolicy:
    """The administrator's lists for the extension's managed storage: in
    Firefox a managed storage manifest in the throw-away HOME, in Chromium a
    policy file of this run's own in the system's folder, gone afterwards."""

    def __init__(self, browser, home, lists):
        self.made = []
        if browser == "firefox":
            write_json(home / ".mozilla" / "managed-storage" / f"{FIREFOX_ID}.json",
                       {"name": FIREFOX_ID, "description": "nptarvik6 test policy",
                        "type": "storage", "data": lists})
            return
        folder = CHROMIUM_POLICIES
        missing = []
        while not folder.exists():
            missing.append(folder)
            folder = folder.parent
        for made in reversed(missing):
            made.mkdir()
            self.made.append(made)
        self.file = CHROMIUM_POLICIES / f"nptarvik6-test-{os.getpid()}.json"
        self.made.append(self.file)
        self.file.write_text(json.dumps({"3rdparty": {"extensions": {CHROMIUM_ID: lists}}}))

    def remove(self):
        for made in reversed(self.made):
            try:
                made.rmdir() if made.is_dir() else made.unlink()
            except OSError:
                pass  # a folder someone else put something in stays


def with_fragment(url, fragment):
    return url.split("#")[0] + "#" + fragment


class ConsoleWatch:
    """Collects the page's lines from a browser's output until the summary."""

    def __init__(self, stream, pattern):
        self.lines = []
        self.summary = None
        self.requests = []
        self.lock = threading.Lock()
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
            request = RUNNER_REQUEST.fullmatch(text)
            if request:
                with self.lock:
                    self.requests.append((request.group(1), request.group(2)))
                continue
            summary = SUMMARY.fullmatch(text)
            if summary and summary.group(1) is not None:
                self.summary = (int(summary.group(1)), int(summary.group(2)))
            elif summary:
                steps, failed = int(summary.group(3)), int(summary.group(4))
                self.summary = (steps - failed, failed)
            if summary:
                self.done.set()
        self.done.set()

    def take_requests(self):
        with self.lock:
            taken, self.requests = self.requests, []
        return taken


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


def wait_until(condition, deadline, what):
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"gave up waiting for {what}")
        time.sleep(POLL_SECONDS)


# Scripts run in the extension's pages. Each waits for what it needs and
# returns at once where the page would close itself under it.
CLICK_WHEN_READY = """(function go() {
  if (document.readyState !== "complete" || !document.getElementById(%s)) {
    setTimeout(go, 50);
    return;
  }
  setTimeout(() => document.getElementById(%s).click(), 0);
})();"""
# Removes the site on the options page and resolves once it is gone from the
# list (which is shown again from storage after the removal is stored).
REMOVE_ON_OPTIONS = """new Promise((resolve) => {
  const origin = %s;
  let clicked = false;
  (function go() {
    const entry = [...document.querySelectorAll("#allowed li")]
        .find((li) => li.textContent.startsWith(origin + " "));
    if (!clicked && entry && entry.querySelector("button")) {
      entry.querySelector("button").click();
      clicked = true;
    } else if (clicked && !entry) {
      resolve(true);
      return;
    }
    setTimeout(go, 50);
  })();
})"""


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

    def targets(self):
        return self.command("Target.getTargets")["targetInfos"]

    def attach(self, target_id):
        return self.command("Target.attachToTarget",
                            {"targetId": target_id, "flatten": True})["sessionId"]

    def evaluate(self, target_id, expression, wait=False):
        session = self.attach(target_id)
        result = self.command("Runtime.evaluate", {"expression": expression,
                                                   "awaitPromise": wait}, session)
        if not wait:
            return None
        return result.get("result", {}).get("value")

    def screenshot(self):
        page = next(t for t in self.targets() if t["type"] == "page")
        session = self.attach(page["targetId"])
        # The whole page, as Firefox's full screenshot gives it, not only the
        # part the window shows.
        metrics = self.command("Page.getLayoutMetrics", {}, session)
        size = metrics.get("cssContentSize") or metrics["contentSize"]
        clip = {"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1}
        return self.command("Page.captureScreenshot",
                            {"format": "png", "clip": clip, "captureBeyondViewport": True},
                            session)["data"]


class ChromiumControl:
    """What the runner does to Chromium: through DevTools."""

    def __init__(self, pipe, url):
        self.pipe, self.url = pipe, url
        self.seen = set()

    def _page(self):
        return next(t for t in self.pipe.targets()
                    if t["type"] == "page" and t["url"].split("#")[0] == self.url.split("#")[0])

    def new_questions(self):
        found = []
        for target in self.pipe.targets():
            if target["type"] == "page" and "/prompt.html" in target["url"] and \
                    target["targetId"] not in self.seen:
                self.seen.add(target["targetId"])
                found.append((target["targetId"], target["url"]))
        return found

    def _loaded(self, target, path, deadline):
        """Waits until `target` shows the extension page `path`, fully loaded:
        a new window's target names its address while it still holds its
        first, empty document."""
        def ready():
            try:
                return self.pipe.evaluate(
                    target, "location.pathname + ' ' + document.readyState", wait=True) == \
                    f"/{path} complete"
            except RuntimeError:
                return False  # the document was being replaced
        wait_until(ready, deadline, f"{path} to load")

    def click(self, question, button, deadline):
        self._loaded(question, "prompt.html", deadline)
        self.pipe.evaluate(question, CLICK_WHEN_READY % (json.dumps(button), json.dumps(button)))

    def close_window(self, question):
        self.pipe.command("Target.closeTarget", {"targetId": question})

    def stop_background(self, deadline):
        # Answered once every worker has stopped, the extension's among them.
        # (A page still waiting may start it again at once.)
        session = self.pipe.attach(self._page()["targetId"])
        self.pipe.command("ServiceWorker.enable", {}, session)
        self.pipe.command("ServiceWorker.stopAllWorkers", {}, session)

    def remove_on_options(self, origin, deadline):
        target = self.pipe.command("Target.createTarget",
                                   {"url": CHROMIUM_ORIGIN + "options.html"})["targetId"]
        self._loaded(target, "options.html", deadline)
        self.pipe.evaluate(target, REMOVE_ON_OPTIONS % json.dumps(origin), wait=True)
        self.pipe.command("Target.closeTarget", {"targetId": target})

    def tell_page(self, fragment):
        page = self._page()
        session = self.pipe.attach(page["targetId"])
        self.pipe.command("Page.navigate", {"url": with_fragment(page["url"], fragment)}, session)

    def screenshot(self):
        return self.pipe.screenshot()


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

    def command(self, name, parameters=None):
        self.next_id += 1
        body = json.dumps([0, self.next_id, name, parameters or {}]).encode()
        self.socket.sendall(str(len(body)).encode() + b":" + body)
        _, _, error, result = self._receive()
        if error:
            raise RuntimeError(f"{name}: {error}")
        return result


class FirefoxControl:
    """What the runner does to Firefox: through Marionette, with the chrome
    context for what no page can do (stopping the add-on's background)."""

    def __init__(self, client):
        self.client = client
        self.main = client.command("WebDriver:GetWindowHandle")["value"]
        self.known = {self.main}

    def _switch(self, handle):
        self.client.command("WebDriver:SwitchToWindow", {"handle": handle, "focus": False})

    def new_questions(self):
        found = []
        handles = self.client.command("WebDriver:GetWindowHandles")
        handles = handles.get("value", []) if isinstance(handles, dict) else handles
        if all(handle in self.known for handle in handles):
            return found
        for handle in handles:
            if handle in self.known:
                continue
            self._switch(handle)
            url = self.client.command("WebDriver:GetCurrentURL")["value"]
            if url in ("about:blank", ""):
                continue  # not loaded yet: looked at again at the next poll
            self.known.add(handle)
            if "/prompt.html" in url:
                found.append((handle, url))
        self._switch(self.main)
        return found

    def click(self, question, button, deadline):
        self._switch(question)
        try:
            self.client.command("WebDriver:ExecuteScript", {
                "script": CLICK_WHEN_READY % (json.dumps(button), json.dumps(button)),
                "args": []})
        finally:
            self._switch(self.main)

    def close_window(self, question):
        self._switch(question)
        self.client.command("WebDriver:CloseWindow")
        self._switch(self.main)

    def _chrome(self, script):
        self.client.command("Marionette:SetContext", {"value": "chrome"})
        try:
            return self.client.command("WebDriver:ExecuteAsyncScript", {"script": script, "args": []})
        finally:
            self.client.command("Marionette:SetContext", {"value": "content"})

    def stop_background(self, deadline):
        self._chrome(f"""const [resolve] = arguments;
            const extension = WebExtensionPolicy.getByID({json.dumps(FIREFOX_ID)}).extension;
            extension.terminateBackground().then(() => resolve(true));""")

    def remove_on_options(self, origin, deadline):
        handle = self.client.command("WebDriver:NewWindow", {"type": "tab"})["handle"]
        self.known.add(handle)
        self._switch(handle)
        try:
            self.client.command("WebDriver:Navigate",
                                {"url": f"moz-extension://{FIREFOX_UUID}/options.html"})
            self.client.command("WebDriver:ExecuteAsyncScript", {
                "script": "const [resolve] = arguments; " + REMOVE_ON_OPTIONS % json.dumps(origin) +
                          ".then(resolve);", "args": []})
            self.client.command("WebDriver:CloseWindow")
        finally:
            self._switch(self.main)

    def tell_page(self, fragment):
        url = self.client.command("WebDriver:GetCurrentURL")["value"]
        self.client.command("WebDriver:Navigate", {"url": with_fragment(url, fragment)})

    def screenshot(self):
        return self.client.command("WebDriver:TakeScreenshot", {"full": True})["value"]


def run_chromium(args, work, extension, url, env, started):
    profile = work / "profile"
    allowed = {"allowed_origins": [args.allowed_caller or CHROMIUM_ORIGIN]}
    if not args.no_host_manifest:
        write_json(profile / "NativeMessagingHosts" / f"{HOST_NAME}.json",
                   host_manifest(args.host, allowed))
    command = [
        args.chromium, "--headless=new", "--no-sandbox", f"--user-data-dir={profile}",
        "--enable-logging=stderr", "--v=0", "--no-first-run", "--disable-gpu",
        "--disable-quic", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--no-default-browser-check", "--window-size=1000,900",
        "--remote-debugging-pipe",
    ]
    if extension:
        command += [f"--load-extension={extension}", f"--disable-extensions-except={extension}"]
    if args.hostname:
        command.append(f"--host-resolver-rules=MAP {args.hostname} 127.0.0.1")
    # DevTools over a pair of pipes that the browser finds on descriptors 3
    # and 4: no socket, no port.
    to_browser, from_us = os.pipe()
    to_us, from_browser = os.pipe()

    def place_pipes():
        os.dup2(to_browser, 3)
        os.dup2(from_browser, 4)

    command.append(url)
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, env=env, start_new_session=True,
                               pass_fds=(3, 4), preexec_fn=place_pipes)
    started.append(process)
    os.close(to_browser)
    os.close(from_browser)
    pipe = DevToolsPipe(os.fdopen(from_us, "wb", buffering=0), os.fdopen(to_us, "rb"))
    watch = ConsoleWatch(process.stderr, re.compile(r'CONSOLE.*?"(.*)", source:'))
    return process, watch, ChromiumControl(pipe, url)


def run_firefox(args, work, extension, url, env, deadline, started):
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
        "extensions.webextensions.uuids": json.dumps({FIREFOX_ID: FIREFOX_UUID}),
        "network.proxy.type": 0,
    }
    if args.hostname:
        prefs["network.dns.localDomains"] = args.hostname
    (profile / "user.js").write_text(
        "".join(f'user_pref("{k}", {json.dumps(v)});\n' for k, v in prefs.items()))
    command = [args.firefox, "--headless", "--marionette", "--remote-allow-system-access",
               "--no-remote", "--profile", str(profile), "--window-size=1000,900", "about:blank"]
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, env=env, start_new_session=True)
    started.append(process)
    watch = ConsoleWatch(process.stdout, re.compile(r'^console\.log: "?(.*?)"?$'))
    client = Marionette(port, deadline)
    client.command("WebDriver:NewSession", {"capabilities": {}})
    if extension:
        client.command("Addon:Install", {"path": str(extension), "temporary": True})
    client.command("WebDriver:Navigate", {"url": url})
    return process, watch, FirefoxControl(client)


class User:
    """Answers the question windows in the order they appear."""

    def __init__(self, control, answers):
        self.control = control
        self.answers = list(answers)
        self.count = 0

    def look(self, deadline):
        for question, url in self.control.new_questions():
            self.count += 1
            origin = urllib.parse.parse_qs(urllib.parse.urlparse(url).query).get("origin", ["?"])[0]
            answer = self.answers.pop(0) if self.answers else "leave"
            print(f"== question {self.count} for {origin}: {answer}", flush=True)
            if answer == "late-allow":
                # A user who takes longer than any limit of the old extension.
                time.sleep(6)
                answer = "allow"
            if answer == "stop-then-allow":
                self.control.stop_background(deadline)
                answer = "allow"
            if answer in ("allow", "deny"):
                self.control.click(question, answer, deadline)
            elif answer == "close":
                self.control.close_window(question)


def carry_out(control, action, origin, deadline):
    if action == "remove-site-and-stop-background":
        control.remove_on_options(origin, deadline)
        control.stop_background(deadline)
    elif action == "stop-background":
        control.stop_background(deadline)
    else:
        raise ValueError(f"the page asked for an unknown action: {action}")


def main():
    # Killed (say by CTest's timeout), the runner still ends the browser it
    # started and removes its folders.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(1))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--browser", choices=["chromium", "firefox"], required=True)
    parser.add_argument("--host", type=Path, required=True, help="the native messaging host")
    parser.add_argument("--page", required=True,
                        help="the page's path in the source tree, e.g. tests/bridge/pages/methods.html")
    parser.add_argument("--from-file", action="store_true",
                        help="open the page as a file:// URL instead of from the server")
    parser.add_argument("--other-origin", action="store_true",
                        help="load the page from an origin that is not on the list")
    parser.add_argument("--hostname", help="load the page from this name (resolved to 127.0.0.1)")
    parser.add_argument("--servers", type=int, default=0,
                        help="serve the tree on this many more ports (other origins), given "
                             "to the page as ?ports=P1,P2,...")
    parser.add_argument("--preset-allows", choices=["page", "none"], default="page",
                        help="what preset.json allows: the page's 127.0.0.1 origin, or nothing")
    parser.add_argument("--ask", action="store_true", help="let the extension ask about new sites")
    parser.add_argument("--managed", choices=["allow", "deny"],
                        help="the administrator's policy allows or denies the page's origin")
    parser.add_argument("--questions", default="",
                        help="answers to the question windows in turn: allow, deny, close "
                             "(the browser closes it), stop-then-allow (the background is "
                             "stopped first), late-allow (after 6 s), leave; comma-separated")
    parser.add_argument("--expect-questions", type=int,
                        help="fail unless exactly this many question windows opened")
    parser.add_argument("--no-extension", action="store_true", help="run without the extension")
    parser.add_argument("--setup", help="NPTARVIK6_VIRTUAL_SETUP for the host")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for the browser and the host")
    parser.add_argument("--allowed-caller", help="the extension the host manifest allows")
    parser.add_argument("--no-host-manifest", action="store_true")
    parser.add_argument("--expect-error", action="append",
                        help="pass when the page logs a line holding this text (repeatable: "
                             "every text in one line)")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--screenshot", type=Path)
    parser.add_argument("--chromium", default="chromium")
    parser.add_argument("--firefox", default="firefox-esr")
    args = parser.parse_args()
    if not args.host.is_file():
        print(f"no host at {args.host}", file=sys.stderr)
        return 2

    server = serve()
    more = [serve() for _ in range(args.servers)]
    port = server.server_address[1]
    host_name = args.hostname or ("localhost" if args.other_origin else "127.0.0.1")
    page_origin = f"http://{host_name}:{port}"
    url = f"{page_origin}/{args.page}"
    if more:
        ports = ",".join(str(s.server_address[1]) for s in more)
        url += ("&" if "?" in url else "?") + "ports=" + ports
    if args.from_file:
        url = (SOURCE / args.page).as_uri()
    deadline = time.monotonic() + args.timeout
    failure = None
    user = None
    with tempfile.TemporaryDirectory(prefix="nptarvik6-browser-") as temporary:
        work = Path(temporary)
        extension = None
        if not args.no_extension:
            extension = work / "extension"
            shutil.copytree(SOURCE / "bridge/extension", extension)
            # Written as a user would type it, with the slash of an address:
            # the extension takes the origin it names.
            allowed = [f"http://127.0.0.1:{port}/"] if args.preset_allows == "page" else []
            write_json(extension / "preset.json",
                       {"allowedOrigins": allowed, "askNewOrigins": args.ask})
        # Chromium keeps its own scratch folders in TMPDIR: inside ours, they
        # go with it.
        (work / "tmp").mkdir()
        env = dict(os.environ, HOME=str(work / "home"), LC_ALL="C.UTF-8", TMPDIR=str(work / "tmp"))
        env.pop("NPTARVIK6_VIRTUAL_SETUP", None)
        if args.setup is not None:
            env["NPTARVIK6_VIRTUAL_SETUP"] = args.setup
        for assignment in args.env:
            name, _, value = assignment.partition("=")
            env[name] = value
        (work / "home").mkdir()
        started = []
        policy = None
        try:
            if args.managed:
                try:
                    listed = "allowedOrigins" if args.managed == "allow" else "deniedOrigins"
                    policy = ManagedPolicy(args.browser, work / "home", {listed: [page_origin]})
                except PermissionError as error:
                    print(f"== SKIPPED: no administrator's policy can be written here: {error}")
                    return SKIPPED
            if args.browser == "chromium":
                _, watch, control = run_chromium(args, work, extension, url, env, started)
            else:
                _, watch, control = run_firefox(args, work, extension, url, env, deadline, started)
            print(f"== {args.browser}: {url}", flush=True)
            user = User(control, [a for a in args.questions.split(",") if a])
            while not watch.done.is_set() and time.monotonic() < deadline:
                user.look(deadline)
                for action, number in watch.take_requests():
                    print(f"== the page asks: {action}", flush=True)
                    carry_out(control, action, page_origin, deadline)
                    control.tell_page(f"done-{number}")
                watch.done.wait(POLL_SECONDS)
            if watch.done.is_set():
                # A question may open as the page ends (it must not): look once more.
                user.look(deadline)
                if args.screenshot:
                    args.screenshot.write_bytes(base64.b64decode(control.screenshot()))
                    print(f"== screenshot: {args.screenshot}")
        except Exception as error:  # reported as the test's failure, after the clean-up
            failure = f"the runner failed: {error!r}"
        finally:
            # The browser goes before its folders do.
            for process in started:
                stop(process)
            if policy:
                policy.remove()
            server.shutdown()
            for extra in more:
                extra.shutdown()

    if failure:
        print(f"== FAILED: {failure}")
        return 1
    if args.expect_questions is not None and (user is None or user.count != args.expect_questions):
        print(f"== FAILED: {user.count} question windows opened, expected {args.expect_questions}")
        return 1
    if args.expect_error is not None:
        if any(all(text in line for text in args.expect_error) for line in watch.lines):
            print(f"== the page showed the expected error: {' '.join(args.expect_error)}")
            return 0
        print(f"== FAILED: the page never showed: {' '.join(args.expect_error)}")
        return 1
    if watch.summary is None:
        print(f"== FAILED: the page did not finish within {args.timeout:.0f} s")
        return 1
    passed, failed = watch.summary
    print(f"== {'passed' if failed == 0 else 'FAILED'}: {passed} checks passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
