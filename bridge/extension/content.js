// Runs in every http(s) document from its start and carries the page
// library's requests (window.postMessage) to the background and the answers
// back. The page's origin is never taken from the page: the background reads
// it from the port's sender, which the browser fills in.
//
// Requests to open a key object are acknowledged at once, so that the page
// knows within moments whether the extension is there, however long the
// user then takes to answer. The attribute on the root element tells the
// library the same before it even asks.
"use strict";
(() => {
  const api = globalThis.browser || globalThis.chrome;
  const VERSION = api.runtime.getManifest().version;
  // Opens in flight may be sent again to a restarted background, at most so
  // many times; anything else in flight is lost with the background.
  const MAX_RESENDS = 3;

  try {
    if (document.documentElement) document.documentElement.setAttribute("data-nptarvik6-bridge", VERSION);
  } catch (noRoot) {
    // The library falls back to waiting for the acknowledgement.
  }

  let port = null;
  const inFlight = new Map();  // "channel/id" -> {request, resends}

  // Only this window's own listeners receive it: the target is the window
  // itself, so "*" names no other recipient (and is the only target a
  // document with an opaque origin can use).
  const toPage = (message) => window.postMessage(Object.assign({ nptarvik6: "answer" }, message), "*");

  function connect() {
    port = api.runtime.connect({ name: "nptarvik6-page" });
    port.onMessage.addListener((message) => {
      const list = message && Array.isArray(message.batch) ? message.batch : [message];
      const answers = list.filter((answer) => answer && typeof answer.channel === "string");
      for (const answer of answers) inFlight.delete(answer.channel + "/" + answer.id);
      if (answers.length === 1) toPage(answers[0]);
      else if (answers.length > 1) window.postMessage({ nptarvik6: "answers", list: answers }, "*");
    });
    // The background was stopped or restarted: its key objects are gone with
    // it. Opens still waiting (say for the user's answer, which the question
    // window stores itself) are asked again; everything else fails.
    port.onDisconnect.addListener(() => {
      port = null;
      const again = [];
      for (const [key, entry] of inFlight) {
        if (entry.request.type === "open" && entry.resends < MAX_RESENDS) {
          entry.resends++;
          again.push(entry.request);
          continue;
        }
        inFlight.delete(key);
        toPage({ channel: entry.request.channel, id: entry.request.id, code: "closed",
                 error: "the nptarvik6 bridge extension was stopped or reloaded; open the key again" });
      }
      for (const request of again) send(request);
    });
  }

  const major = (version) => Number(String(version).split(".")[0]);

  // After the extension was reloaded, disabled or removed, this script is
  // left behind in the page and can reach no background: each request is
  // answered here instead of waiting for ever.
  function send(request) {
    try {
      if (port === null) connect();
      port.postMessage(request);
    } catch (orphaned) {
      port = null;
      for (const one of request.batch || [request]) {
        inFlight.delete(one.channel + "/" + one.id);
        toPage({ channel: one.channel, id: one.id, code: "closed",
                 error: "the nptarvik6 bridge extension was reloaded or removed; reload the page" });
      }
    }
  }

  // One request: answered at once where the content script can, else put in
  // `batch` for the background.
  function take(message, batch) {
    if (!message || typeof message.id !== "number" || typeof message.channel !== "string") return;
    const { channel, id, type } = message;
    if (type === "open" || type === "hello") toPage({ channel, id, ack: true, extension: VERSION });
    if (type === "hello") return;
    // A library of another major version learns it before anyone is asked
    // or any host starts (earlier libraries do not say their version).
    if (type === "open" && typeof message.library === "string" &&
        major(message.library) !== major(VERSION)) {
      const older = major(message.library) < major(VERSION) ? "this page's nptarvik6.js" : "the extension";
      toPage({ channel, id, code: "version-mismatch",
               error: "the page library is version " + message.library + " and the nptarvik6 " +
                      "bridge extension " + VERSION + "; update " + older });
      return;
    }
    if (window.origin === "null") {
      toPage({ channel, id, code: "origin-refused",
               error: "a sandboxed frame or a document without an origin of its own cannot " +
                      "use the key" });
      return;
    }
    const request = { channel, id, type, object: message.object, call: message.call,
                      args: message.args };
    if (message.buffers !== undefined) request.buffers = message.buffers;
    inFlight.set(channel + "/" + id, { request, resends: 0 });
    batch.push(request);
  }

  // The library sends what a page asks in one go as one message
  // {nptarvik6: "requests", list}; earlier copies of it send each request
  // alone {nptarvik6: "request", ...}.
  window.addEventListener("message", (event) => {
    const message = event.data;
    if (event.source !== window || !message) return;
    const batch = [];
    if (message.nptarvik6 === "requests" && Array.isArray(message.list)) {
      for (const request of message.list) take(request, batch);
    } else if (message.nptarvik6 === "request") {
      take(message, batch);
    }
    if (batch.length === 1) send(batch[0]);
    else if (batch.length > 1) send({ batch });
  });
})();
