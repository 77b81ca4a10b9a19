// A page for the library without a browser: a window whose postMessage (and
// MessageChannel) deliver in a later task, to every listener, with
// event.source set to the window and the data cloned, as a browser does; and a
// fake bridge extension that answers as its content script and background do.
import { readFileSync } from "node:fs";
import { webcrypto } from "node:crypto";

export const librarySource = readFileSync(new URL("../nptarvik6.js", import.meta.url), "utf8");

const nextTurn = () => new Promise((resolve) => setImmediate(resolve));

export class FakeWindow {
  constructor({ protocol = "https:", origin = "https://shop.example", marked = null } = {}) {
    this.location = { protocol };
    this.origin = origin;
    this.crypto = { getRandomValues: (bytes) => webcrypto.getRandomValues(bytes) };
    const attributes = new Map();
    if (marked !== null) attributes.set("data-nptarvik6-bridge", marked);
    this.document = {
      documentElement: {
        getAttribute: (name) => (attributes.has(name) ? attributes.get(name) : null),
        setAttribute: (name, value) => attributes.set(name, String(value)),
      },
    };
    this.listeners = [];
    this.posted = [];  // every message posted on this window, in order
    this.inTransit = 0;
    const later = (task) => this.later(task);
    this.MessageChannel = class {
      constructor() {
        // A closed port, like a browser's, neither sends nor receives.
        const port = () => ({ onmessage: null, postMessage: null, closed: false,
                              close() { this.closed = true; } });
        this.port1 = port();
        this.port2 = port();
        for (const [from, to] of [[this.port1, this.port2], [this.port2, this.port1]]) {
          from.postMessage = (data) => {
            if (from.closed) return;
            const copy = structuredClone(data);
            later(() => !to.closed && to.onmessage && to.onmessage({ data: copy }));
          };
        }
      }
    };
  }

  addEventListener(type, listener) {
    if (type === "message") this.listeners.push(listener);
  }

  postMessage(data, targetOrigin) {
    if (targetOrigin === undefined) throw new TypeError("postMessage needs a target origin");
    const copy = structuredClone(data);  // throws for what a browser cannot post
    this.posted.push(copy);
    this.deliver(copy, this);
  }

  // A message as if posted by `source`: this window, or another (a frame).
  deliver(data, source = this) {
    this.later(() => {
      const event = { data, source, origin: this.origin };
      for (const listener of this.listeners.slice()) listener(event);
    });
  }

  later(task) {
    this.inTransit++;
    setImmediate(() => {
      this.inTransit--;
      task();
    });
  }

  // Runs until every message posted so far, and whatever they caused, has
  // been delivered and handled.
  async settle() {
    do await nextTurn(); while (this.inTransit > 0);
  }

  // The library's requests posted so far (of `type`), alone or in lists.
  requests(type) {
    return this.posted.flatMap(requestsIn).filter((r) => !type || r.type === type);
  }
}

function requestsIn(message) {
  if (message && message.nptarvik6 === "requests" && Array.isArray(message.list)) return message.list;
  if (message && message.nptarvik6 === "request") return [message];
  return [];
}

// A fresh copy of the library on `window`, as one more <script src> does.
export function loadLibrary(window) {
  new Function("window", "MessageChannel", librarySource)(window, window.MessageChannel);
  return window.nptarvik6;
}

// The extension: its content script acknowledges opens and hellos at once
// (and marks the document when `mark`), and its background answers each
// request through onOpen, onClose or onCall, which hold the request when they
// return undefined; `answer` answers held requests later, one message for all.
export class FakeBridge {
  constructor(window, { extension = "1.0.0", host = "1.0.0", mark = true, acknowledge = true,
                        onOpen = openAnswer, onClose = () => ({}), onCall = callAnswer } = {}) {
    Object.assign(this, { window, extension, host, acknowledge });
    this.handlers = { open: onOpen, close: onClose, call: onCall };
    this.received = [];  // what reached the background, in order
    this.held = [];
    if (mark) window.document.documentElement.setAttribute("data-nptarvik6-bridge", extension);
    window.addEventListener("message", (event) => {
      if (event.source === window) requestsIn(event.data).forEach((r) => this.take(r));
    });
  }

  take(request) {
    const { channel, id, type } = request;
    if (this.acknowledge && (type === "open" || type === "hello")) {
      this.post({ nptarvik6: "answer", channel, id, ack: true, extension: this.extension });
    }
    if (type === "hello") return;
    this.received.push(request);
    const body = this.handlers[type].call(this, request);
    if (body === undefined) this.held.push(request);
    else this.answer([[request, body]]);
  }

  // [[request, body], ...]: one answer alone, several as one list.
  answer(pairs) {
    const answers = pairs.map(([request, body]) => {
      this.held = this.held.filter((r) => r !== request);
      return { channel: request.channel, id: request.id, ...body };
    });
    if (answers.length === 1) this.post({ nptarvik6: "answer", ...answers[0] });
    else this.post({ nptarvik6: "answers", list: answers });
  }

  post(message) {
    this.window.postMessage(message, "*");
  }

  calls() {
    return this.received.filter((r) => r.type === "call");
  }
}

function openAnswer() {
  return { versions: { extension: this.extension, host: this.host } };
}

function callAnswer(request) {
  return { result: request.call, LastError: 0 };
}

export const hold = () => undefined;

// What became of a promise so far, without waiting for it.
export function track(promise) {
  const state = { settled: false, value: undefined, error: undefined };
  promise.then((value) => Object.assign(state, { settled: true, value }),
               (error) => Object.assign(state, { settled: true, error }));
  return state;
}

// Mock setTimeout for test `t` (its ticks then stand for time): Debian 12's
// node 18 names the timers as an array, later versions as {apis}.
export function mockTimeouts(t) {
  try {
    t.mock.timers.enable({ apis: ["setTimeout"] });
  } catch (error) {
    if (error.code !== "ERR_INVALID_ARG_TYPE") throw error;
    t.mock.timers.enable(["setTimeout"]);
  }
}
