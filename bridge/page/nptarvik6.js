// nptarvik6.js: the plug-in's key object for today's browsers, through the
// nptarvik6 bridge extension and its native messaging host.
//
//   const key = await nptarvik6.open();
//   const path = await key.FindPort(0);
//   if (key.LastError !== 0) ...
//
// Each of the 32 methods returns a Promise of what the plug-in's method
// returns, and key.LastError is updated when each call settles. Calls on one
// object run in the order they were made. A call that cannot reach the key
// at all (the extension missing, the page's origin not allowed, the host not
// installed) rejects with an Error saying so.
(function (global) {
  "use strict";

  const METHODS = [
    "sWrite", "sRead", "FindPort", "FindPort_2", "YWrite", "YRead", "GetID_1", "GetID_2",
    "GetVersion", "sWrite_2", "SetReadPassword", "SetWritePassword", "YWriteString",
    "YReadString", "GetBuf", "SetBuf", "SetCal_2", "Cal", "EncString", "DecString", "sWriteEx",
    "sWrite_2Ex", "GetEncBuf", "SetEncBuf", "FindPort_3", "sWriteEx_New", "sWrite_2Ex_New",
    "SetCal_New", "Cal_New", "EncString_New", "GetVersionEx", "ReSet",
  ];
  // How long open() waits for the extension's content script to answer.
  const EXTENSION_TIMEOUT_MS = 5000;

  const pending = new Map();  // request id -> {resolve, reject}
  let nextRequest = 1;
  let nextObject = 1;

  global.addEventListener("message", (event) => {
    const answer = event.data;
    if (event.source !== global || !answer || answer.nptarvik6 !== "answer") return;
    const waiting = pending.get(answer.id);
    if (!waiting) return;
    pending.delete(answer.id);
    waiting.resolve(answer);
  });

  function request(message, timeoutMs) {
    const id = nextRequest++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      if (timeoutMs) {
        setTimeout(() => {
          if (!pending.delete(id)) return;
          reject(new Error("nptarvik6: the nptarvik6 bridge extension did not answer; " +
                           "is it installed and enabled for this page?"));
        }, timeoutMs);
      }
      global.postMessage(Object.assign({ nptarvik6: "request", id }, message),
                         global.location.origin);
    });
  }

  // A script value as the host takes it: JSON where JSON can carry it, tagged
  // where it cannot, so that the key object sees what a plug-in would see.
  function encode(value) {
    switch (typeof value) {
      case "undefined":
        return { undefined: true };
      case "number":
        if (Number.isNaN(value)) return { number: "NaN" };
        if (value === Infinity) return { number: "Infinity" };
        if (value === -Infinity) return { number: "-Infinity" };
        if (Object.is(value, -0)) return { number: "-0" };
        return value;
      case "string":
      case "boolean":
        return value;
      case "bigint":
        return Number(value);
      default:
        return value === null ? null : { object: true };
    }
  }

  function makeKey(object) {
    const key = { LastError: 0 };
    let queue = Promise.resolve();
    for (const name of METHODS) {
      key[name] = function (...args) {
        const encoded = args.map(encode);
        const run = () => request({ type: "call", object, call: name, args: encoded })
          .then((answer) => {
            if (typeof answer.LastError === "number") key.LastError = answer.LastError;
            if (answer.error !== undefined) throw new Error("nptarvik6: " + answer.error);
            return answer.result;
          });
        const result = queue.then(run, run);
        queue = result.catch(() => {});
        return result;
      };
    }
    // Ends this object's port: its buffers and status go with it.
    key.close = () => queue.then(() => request({ type: "close", object }));
    return key;
  }

  async function open() {
    if (global.location.protocol === "file:") {
      throw new Error("nptarvik6: a page opened from a file cannot use the key; " +
                      "serve it over http or https");
    }
    const object = nextObject++;
    const answer = await request({ type: "open", object }, EXTENSION_TIMEOUT_MS);
    if (answer.error !== undefined) throw new Error("nptarvik6: " + answer.error);
    return makeKey(object);
  }

  global.nptarvik6 = Object.freeze({ open, methods: Object.freeze(METHODS.slice()) });
})(window);
