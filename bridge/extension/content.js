// Runs in every http(s) page from its start: carries the page's requests
// (window.postMessage from nptarvik6.js) to the extension's background, and
// the answers back. The page's origin is not taken from the page: the
// background reads it from the port's sender, which the browser fills in.
"use strict";
(() => {
  const api = globalThis.browser || globalThis.chrome;
  let port = null;

  function connect() {
    port = api.runtime.connect({ name: "nptarvik6-page" });
    port.onMessage.addListener((answer) => {
      window.postMessage(Object.assign({}, answer, { nptarvik6: "answer" }),
                         window.location.origin);
    });
    // The background may be stopped and restarted; the next request reconnects.
    port.onDisconnect.addListener(() => { port = null; });
  }

  window.addEventListener("message", (event) => {
    const message = event.data;
    if (event.source !== window || !message || message.nptarvik6 !== "request") return;
    if (typeof message.id !== "number") return;
    if (port === null) connect();
    port.postMessage({
      id: message.id,
      type: message.type,
      object: message.object,
      call: message.call,
      args: message.args,
    });
  });
})();
