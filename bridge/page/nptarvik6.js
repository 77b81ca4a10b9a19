// nptarvik6.js: the plug-in's key object for today's browsers, through the
// nptarvik6 bridge extension and its native messaging host.
//
//   const key = await nptarvik6.open();
//   const path = await key.FindPort(0);
//   if (key.LastError !== 0) ...
//
// Each of the 32 methods returns a Promise of what the plug-in's method
// returns, and key.LastError is updated when each call settles. Calls on one
// object are sent at once, without waiting for earlier answers, and settle in
// the order they were made; the byte methods (GetBuf, SetBuf, GetEncBuf,
// SetEncBuf) work on a copy of the object's buffers, without a round trip. Whatever keeps a call or open() from reaching the
// key rejects with an Error whose `code` says what happened (see ERROR_CODES).
(function (global) {
  "use strict";

  const VERSION = "1.0.0";
  const METHODS = [
    "sWrite", "sRead", "FindPort", "FindPort_2", "YWrite", "YRead", "GetID_1", "GetID_2",
    "GetVersion", "sWrite_2", "SetReadPassword", "SetWritePassword", "YWriteString",
    "YReadString", "GetBuf", "SetBuf", "SetCal_2", "Cal", "EncString", "DecString", "sWriteEx",
    "sWrite_2Ex", "GetEncBuf", "SetEncBuf", "FindPort_3", "sWriteEx_New", "sWrite_2Ex_New",
    "SetCal_New", "Cal_New", "EncString_New", "GetVersionEx", "ReSet",
  ];
  const ERROR_CODES = Object.freeze({
    "extension-missing": "the nptarvik6 bridge extension is not installed or not enabled here",
    "host-missing": "the extension could not start the nptarvik6 bridge host: not installed",
    "version-mismatch": "the page library, the extension and the host do not fit together",
    "origin-refused": "this site may not use the key",
    "user-declined": "the user refused this site the key, or closed the question",
    "timeout": "nobody answered in time: the user, or the host at its start",
    "closed": "the key object, its host or the extension is gone; open a new object",
    "too-many-objects": "the page holds the most key objects it may; close one",
    "host-error": "the host could not take or answer this call",
  });
  // How long the content script may take to acknowledge open(): a moment when
  // it marked the document (it is there, perhaps busy), else the time a
  // missing extension costs.
  const ACK_LIMIT_MS = 1000;
  const ACK_LIMIT_MARKED_MS = 20 * 1000;
  // The extension answers every open within its own limits (two minutes for
  // the user, ten seconds for the host's start); this only guards against
  // an answer lost on the way.
  const OPEN_LIMIT_MS = 3 * 60 * 1000;
  // A call's answer takes milliseconds; this too only guards against an
  // answer lost on the way. close() waits for its answer so long at most.
  const CALL_LIMIT_MS = 2 * 60 * 1000;
  const CLOSE_LIMIT_MS = 10 * 1000;

  function bridgeError(code, why) {
    const error = new Error("nptarvik6: " + why);
    error.code = code;
    return error;
  }

  // One channel per copy of this library on the page: two copies never take
  // each other's answers.
  const channel = (() => {
    const bytes = new Uint8Array(16);
    global.crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  })();
  const waiting = new Map();  // request id -> function(answer)
  let nextRequest = 1;
  let nextObject = 1;
  const known = { extension: null, host: null };

  // Answers come one at a time, or several in order as {nptarvik6: "answers", list}.
  function take(answer) {
    if (!answer || answer.channel !== channel) return;
    const handler = waiting.get(answer.id);
    if (handler) handler(answer);
  }
  global.addEventListener("message", (event) => {
    const message = event.data;
    if (event.source !== global || !message) return;
    if (message.nptarvik6 === "answer") take(message);
    else if (message.nptarvik6 === "answers" && Array.isArray(message.list)) message.list.forEach(take);
  });

  // Requests made in one go (say 500 calls issued together) travel to the
  // extension as one message: each hop costs per message, not per request.
  let outbox = null;
  function send(message) {
    const id = nextRequest++;
    if (outbox === null) {
      outbox = [];
      queueMicrotask(() => {
        const list = outbox;
        outbox = null;
        global.postMessage({ nptarvik6: "requests", list }, "*");
      });
    }
    outbox.push(Object.assign({ channel, id }, message));
    return id;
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

  const failed = (answer) => answer.error !== undefined || answer.code !== undefined;
  function errorOf(answer) {
    const code = typeof answer.code === "string" ? answer.code : "host-error";
    const why = typeof answer.error === "string" ? answer.error : ERROR_CODES[code] || "the call failed";
    return bridgeError(code, why);
  }

  // The object's buffers as the key object keeps them (scripts reach bytes 0
  // to 2031 of the data buffer), and the statuses of its byte methods.
  const DATA_BUFFER_SIZE = 2048;
  const DATA_BUFFER_LAST_INDEX = 2031;
  const BLOCK_BUFFER_SIZE = 8;
  const STATUS_TOO_FEW_ARGUMENTS = -45;
  const STATUS_GET_INDEX_OUT_OF_RANGE = -198;
  const STATUS_SET_INDEX_OUT_OF_RANGE = -199;

  // A number argument as the key object reads it: a number cut toward zero,
  // out of 32-bit range (NaN included) the lowest 32-bit number; true and
  // false as 1 and 0; anything else 0.
  function toInt32(value) {
    if (typeof value === "bigint") value = Number(value);
    if (typeof value === "boolean") return value ? 1 : 0;
    if (typeof value !== "number") return 0;
    const number = Math.trunc(value);
    return number >= -2147483648 && number <= 2147483647 ? number : -2147483648;
  }

  function makeKey(object) {
    const key = { LastError: 0 };
    // A copy of the object's buffers, kept equal to the host's: the byte
    // methods work on it without a round trip; the page's writes travel with
    // its next call, and each answer brings the bytes its call changed.
    const buffers = { data: new Uint8Array(DATA_BUFFER_SIZE), block: new Uint8Array(BLOCK_BUFFER_SIZE) };
    const unsent = { data: null, block: null };  // [from, to) written since the last call
    // Every call in the order made: host calls are sent at once, byte methods
    // run when their turn comes, and each settles after those before it. A
    // host call made after a byte method still waiting is held back until the
    // byte method has run, so that it carries that method's write.
    const queue = [];
    const drained = [];
    let open = true;

    function takeWrites() {
      let writes;
      for (const name of ["data", "block"]) {
        const range = unsent[name];
        if (!range) continue;
        writes = writes || {};
        writes[name] = [range[0], Array.from(buffers[name].subarray(range[0], range[1]))];
        unsent[name] = null;
      }
      return writes;
    }

    function takeChange(name, change) {
      const buffer = buffers[name];
      if (!Array.isArray(change) || !Array.isArray(change[1])) return;
      const [at, bytes] = change;
      const isByte = (value) => Number.isInteger(value) && value >= 0 && value <= 255;
      if (Number.isInteger(at) && at >= 0 && at + bytes.length <= buffer.length && bytes.every(isByte)) {
        buffer.set(bytes, at);
      }
    }

    // Settles the oldest call when it can, one per task: the callbacks of a
    // settled call run before the next call settles, so that each sees its
    // own LastError, as when each answer arrives in a task of its own (and
    // not when the extension hands several over in one message).
    const nextTask = new global.MessageChannel();
    let stepPending = false;
    let settledThisTurn = false;
    nextTask.port1.onmessage = () => {
      stepPending = false;
      step();
    };
    const ready = (entry) => entry !== undefined && (entry.run !== undefined || entry.answer !== undefined);

    function later() {
      if (stepPending || !open && queue.length === 0) return;
      stepPending = true;
      nextTask.port2.postMessage(null);
    }

    function advance() {
      if (!ready(queue[0])) return;
      if (settledThisTurn) later();
      else step();
    }

    function step() {
      const head = queue[0];
      if (ready(head)) {
        queue.shift();
        if (head.run) {
          head.resolve(head.run());
        } else {
          const answer = head.answer;
          waiting.delete(head.id);
          takeChange("data", answer.data);
          takeChange("block", answer.block);
          if (typeof answer.LastError === "number") key.LastError = answer.LastError;
          if (failed(answer)) head.reject(errorOf(answer));
          else head.resolve(answer.result);
        }
        settledThisTurn = true;
        queueMicrotask(() => {
          settledThisTurn = false;
        });
      }
      sendReady();
      if (ready(queue[0])) later();
      if (queue.length === 0) drained.splice(0).forEach((resolve) => resolve());
    }

    // Sends the host calls that no byte method still waiting comes before.
    function sendReady() {
      for (const entry of queue) {
        if (entry.run) break;
        if (entry.id !== 0) continue;
        const message = { type: "call", object, call: entry.name, args: entry.args };
        const writes = takeWrites();
        if (writes) message.buffers = writes;
        entry.id = send(message);
        waiting.set(entry.id, (answer) => {
          entry.answer = answer;
          if (queue[0] === entry) advance();
        });
      }
      watch();
    }

    // The extension answers every call, even when its host or background
    // goes; should an answer be lost all the same (the extension removed
    // under the page), the object gives up rather than leave calls waiting.
    let watchdog = null;
    let watched = null;
    function watch() {
      const head = queue[0];
      const target = head && !head.run && head.answer === undefined ? head : null;
      if (target === watched) return;
      clearTimeout(watchdog);
      watched = target;
      if (target) {
        watchdog = setTimeout(() => giveUp("timeout", "no answer from the nptarvik6 bridge within " +
                                                      CALL_LIMIT_MS / 60000 + " minutes; the key " +
                                                      "object is closed"), CALL_LIMIT_MS);
      }
    }

    function giveUp(code, why) {
      open = false;
      for (const entry of queue.splice(0)) {
        waiting.delete(entry.id);
        entry.reject(bridgeError(code, why));
      }
      drained.splice(0).forEach((resolve) => resolve());
      nextTask.port1.close();
      send({ type: "close", object });
    }

    function enqueue(entry) {
      if (!open) return Promise.reject(bridgeError("closed", "this key object is closed"));
      // Nothing before it: a byte method answers at once.
      if (entry.run && queue.length === 0) return Promise.resolve(entry.run());
      return new Promise((resolve, reject) => {
        Object.assign(entry, { resolve, reject });
        queue.push(entry);
        sendReady();
      });
    }

    // The byte methods, exactly as the key object answers them: a byte or
    // undefined, a status only when the call fails. The index is the argument
    // at `position` of `needed`; null when the call fails.
    function byteIndex(args, needed, position, lastIndex, outOfRange) {
      if (args.length < needed) {
        key.LastError = STATUS_TOO_FEW_ARGUMENTS;
        return null;
      }
      const index = toInt32(args[position]);
      if (index < 0 || index > lastIndex) {
        key.LastError = outOfRange;
        return null;
      }
      return index;
    }

    function getByte(name, lastIndex, args) {
      const index = byteIndex(args, 1, 0, lastIndex, STATUS_GET_INDEX_OUT_OF_RANGE);
      return index === null ? undefined : buffers[name][index];
    }

    function setByte(name, lastIndex, args) {
      const index = byteIndex(args, 2, 1, lastIndex, STATUS_SET_INDEX_OUT_OF_RANGE);
      if (index === null) return undefined;
      buffers[name][index] = toInt32(args[0]) & 0xFF;
      const range = unsent[name];
      unsent[name] = range ? [Math.min(range[0], index), Math.max(range[1], index + 1)]
                           : [index, index + 1];
      return 0;
    }

    const byteMethods = {
      GetBuf: (args) => getByte("data", DATA_BUFFER_LAST_INDEX, args),
      SetBuf: (args) => setByte("data", DATA_BUFFER_LAST_INDEX, args),
      GetEncBuf: (args) => getByte("block", BLOCK_BUFFER_SIZE - 1, args),
      SetEncBuf: (args) => setByte("block", BLOCK_BUFFER_SIZE - 1, args),
    };

    for (const name of METHODS) {
      const byteMethod = byteMethods[name];
      key[name] = byteMethod
        ? (...args) => enqueue({ run: () => byteMethod(args) })
        : (...args) => enqueue({ name, args: args.map(encode), id: 0, answer: undefined });
    }
    // Ends this object once its calls have settled: its buffers and status
    // go with its host.
    key.close = async () => {
      if (!open) return;
      open = false;
      if (queue.length > 0) await new Promise((resolve) => drained.push(resolve));
      clearTimeout(watchdog);
      nextTask.port1.close();
      await new Promise((resolve) => {
        const id = send({ type: "close", object });
        const done = () => {
          clearTimeout(timer);
          waiting.delete(id);
          resolve();
        };
        // Closed all the same if the extension is gone.
        const timer = setTimeout(done, CLOSE_LIMIT_MS);
        waiting.set(id, done);
      });
    };
    return key;
  }

  // Waits for the answer to request `id`; the content script's acknowledgement
  // and the answer itself each have their limit.
  function awaitAnswer(id, ackLimitMs) {
    return new Promise((resolve, reject) => {
      const finish = (settle) => {
        clearTimeout(timer);
        waiting.delete(id);
        settle();
      };
      let timer = setTimeout(() => finish(() => reject(bridgeError("extension-missing",
        "the nptarvik6 bridge extension did not answer; is it installed and enabled for " +
        "this page?"))), ackLimitMs);
      waiting.set(id, (answer) => {
        if (answer.ack) {
          known.extension = answer.extension;
          clearTimeout(timer);
          timer = setTimeout(() => finish(() => reject(bridgeError("timeout",
            "the nptarvik6 bridge extension gave no answer"))), OPEN_LIMIT_MS);
          return;
        }
        finish(() => resolve(answer));
      });
    });
  }

  function majorOf(version) {
    return Number(String(version).split(".")[0]);
  }

  function markedExtension() {
    const root = global.document && global.document.documentElement;
    return root ? root.getAttribute("data-nptarvik6-bridge") : null;
  }

  async function open() {
    if (global.location.protocol === "file:") {
      throw bridgeError("origin-refused", "a page opened from a file cannot use the key; " +
                                          "serve it over https (or http on this computer)");
    }
    if (global.origin === "null") {
      throw bridgeError("origin-refused", "a sandboxed frame or a document without an origin " +
                                          "of its own cannot use the key");
    }
    const marked = markedExtension();
    if (marked !== null && majorOf(marked) !== majorOf(VERSION)) throw mismatch(marked);
    const object = nextObject++;
    const id = send({ type: "open", object, library: VERSION });
    const answer = await awaitAnswer(id, marked !== null ? ACK_LIMIT_MARKED_MS : ACK_LIMIT_MS);
    if (failed(answer)) throw errorOf(answer);
    if (known.extension !== null && majorOf(known.extension) !== majorOf(VERSION)) {
      send({ type: "close", object });
      throw mismatch(known.extension);
    }
    if (answer.versions) known.host = answer.versions.host;
    return makeKey(object);
  }

  function mismatch(extensionVersion) {
    const older = majorOf(extensionVersion) < majorOf(VERSION) ? "the extension" : "this page's nptarvik6.js";
    return bridgeError("version-mismatch", "the page library is version " + VERSION +
                       " and the nptarvik6 bridge extension " + extensionVersion + "; update " + older);
  }

  // The versions in play: this library's, the extension's (null when it is
  // not there) and the host's (null until a key object was opened).
  async function status() {
    let extension = markedExtension() || known.extension;
    if (extension === null) {
      extension = await new Promise((resolve) => {
        const id = send({ type: "hello" });
        const timer = setTimeout(() => {
          waiting.delete(id);
          resolve(null);
        }, ACK_LIMIT_MS);
        waiting.set(id, (answer) => {
          clearTimeout(timer);
          waiting.delete(id);
          resolve(answer.extension || null);
        });
      });
    }
    return { library: VERSION, extension, host: known.host };
  }

  global.nptarvik6 = Object.freeze({
    open, status, version: VERSION, methods: Object.freeze(METHODS.slice()), errorCodes: ERROR_CODES,
  });
})(window);
