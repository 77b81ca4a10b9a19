// The extension's background: decides which pages may use the key, asks the
// user when a new site wants it, and keeps one native messaging port (one
// host process) per key object of a page.
//
// Each document's content script holds one runtime port; its requests carry
// the page library's channel (one per copy of the library on the page), one at
// a time or several in order as {batch: [...]}:
//   {channel, id, type: "open", object}             a new key object
//   {channel, id, type: "call", object, call, args} one method call on it
//   {channel, id, type: "close", object}            its end
// Every request gets exactly one answer {channel, id, ...}: the host's own
// answer for a call ({result, LastError} or {error}), {versions} for open,
// {} for close, or {error, code} where code names the failure for the page
// (extension-missing and version-mismatch of the library are the page's own):
//   host-missing      the browser could not start the host
//   version-mismatch  the host's major version differs from the extension's
//   origin-refused    this site may not use the key (why says which rule)
//   user-declined     the user refused the site, or closed the question
//   timeout           no answer from the user or the host in time
//   closed            the key object or its host is gone
//   too-many-objects  the page holds the most key objects it may
"use strict";

if (typeof importScripts === "function") importScripts("permissions.js");
const api = globalThis.browser || globalThis.chrome;
const HOST = "nptarvik6_bridge";
const VERSION = api.runtime.getManifest().version;
const MAX_OBJECTS_PER_PAGE = 8;
const HOST_START_LIMIT_MS = 10 * 1000;
const DECISION_LIMIT_MS = 2 * 60 * 1000;
// Calls made together travel to the host together, {batch: [text, ...]}, each
// call as its JSON text: at most this many in one message, and texts of at
// most this many UTF-16 units in all, which the browser frames in 6 bytes
// each at worst, under the host's limit of 1 MB a message.
const BATCH_CALLS = 64;
const BATCH_TEXT_UNITS = 128 * 1024;

const failure = (code, why) => ({ error: why, code });
const majorOf = (version) => Number(String(version).split(".")[0]);

// A deployment's preset.json: read at each start, applied once per content.
const presetApplied = (async () => {
  let text = null;
  try {
    const response = await fetch(api.runtime.getURL("preset.json"));
    if (response.ok) text = await response.text();
  } catch (missing) {
    // No preset: the user's and the administrator's lists alone.
  }
  if (text !== null) await Permissions.applyPreset(api, text);
})().catch((error) => console.error("nptarvik6 bridge: preset.json: " + error));

// ---- Questions to the user ------------------------------------------------
// At most one question window per tab and one per site. A question outlives
// the background: each is kept in storage.session ("question:" + origin:
// {tabId, since, windowId}) from before its window opens, the window fills
// in its own id when it loads and stores the user's answer itself. A
// background started again finds the question there, and learns of the
// answer from storage or of the window's closing (by its own button, by the
// user or by the browser) from the window-removed event.

const QUESTION = "question:";
// How long a question whose window has not said its id yet is taken to be
// opening; after that, its window is taken never to have opened.
const WINDOW_OPENING_MS = 10 * 1000;
const questions = new Map();  // origin -> {windowId, tabId, waiters: [resolve], timedOut, timer}

async function storedQuestions() {
  if (!api.storage.session) return {};
  const found = {};
  for (const [name, value] of Object.entries(await api.storage.session.get(null))) {
    if (name.startsWith(QUESTION)) found[name.slice(QUESTION.length)] = value;
  }
  return found;
}

function storeQuestion(origin, value) {
  return api.storage.session ? api.storage.session.set({ [QUESTION + origin]: value }) : undefined;
}

function forgetQuestion(origin) {
  return api.storage.session ? api.storage.session.remove(QUESTION + origin) : undefined;
}

const isChoice = (choice) => choice === "allow" || choice === "deny";

async function settleQuestion(origin, outcome) {
  const question = questions.get(origin);
  if (question) {
    questions.delete(origin);
    clearTimeout(question.timer);
  }
  await forgetQuestion(origin);
  if (question) for (const resolve of question.waiters) resolve(outcome);
}

// A question that ends without an answer refuses the site until the browser
// restarts.
async function unanswered(origin, outcome) {
  await Permissions.refuseForSession(api, origin);
  await settleQuestion(origin, outcome);
}

function armDecisionLimit(question, origin, remainingMs) {
  clearTimeout(question.timer);
  question.timer = setTimeout(() => {
    question.timedOut = true;
    if (question.windowId === null) {
      unanswered(origin, "timeout");
      return;
    }
    api.windows.remove(question.windowId).catch(() => unanswered(origin, "timeout"));
  }, Math.max(0, remainingMs));
}

// The user's answer once the window is gone: allow or deny when the window
// stored one, else the question went unanswered.
async function questionWindowClosed(windowId) {
  let origin = [...questions].find(([, q]) => q.windowId === windowId)?.[0];
  if (!origin) {
    origin = Object.entries(await storedQuestions()).find(([, q]) => q.windowId === windowId)?.[0];
  }
  if (!origin) return;
  const choice = (await Permissions.readUser(api)).origins[origin];
  if (isChoice(choice)) {
    await settleQuestion(origin, choice);
    return;
  }
  const question = questions.get(origin);
  await unanswered(origin, question && question.timedOut ? "timeout" : "closed");
}
api.windows.onRemoved.addListener((windowId) => {
  questionWindowClosed(windowId).catch((error) => console.error("nptarvik6 bridge: " + error));
});

// The answer stored by the window, and the window's id, as they come.
api.storage.onChanged.addListener((changes, area) => {
  if (area === "local" && changes.origins) {
    const origins = changes.origins.newValue || {};
    for (const origin of questions.keys()) {
      if (isChoice(origins[origin])) settleQuestion(origin, origins[origin]);
    }
  }
  if (area === "session") {
    for (const [name, change] of Object.entries(changes)) {
      const question = name.startsWith(QUESTION) && questions.get(name.slice(QUESTION.length));
      if (question && question.windowId === null && change.newValue && change.newValue.windowId != null) {
        question.windowId = change.newValue.windowId;
      }
    }
  }
});

// The question window says when it stored an answer (it closes itself next,
// which settles the question anyway).
api.runtime.onMessage.addListener((message, sender) => {
  if (!message || typeof message.nptarvik6Answered !== "string") return;
  if (sender.id !== api.runtime.id) return;
  const origin = message.nptarvik6Answered;
  Permissions.readUser(api).then(({ origins }) => {
    if (isChoice(origins[origin])) settleQuestion(origin, origins[origin]);
  });
});

// Resolves "allow", "deny", "closed", "timeout" or "busy" (this tab already
// shows a question for another site). The question is claimed at once, so
// that requests arriving together share one window.
function askUser(origin, tabId) {
  const known = questions.get(origin);
  if (known) return new Promise((resolve) => known.waiters.push(resolve));
  if ([...questions.values()].some((q) => q.tabId === tabId)) return Promise.resolve("busy");
  const question = { windowId: null, tabId, waiters: [], timedOut: false, timer: null };
  questions.set(origin, question);
  const outcome = new Promise((resolve) => question.waiters.push(resolve));
  showQuestion(origin, question).catch(() => settleQuestion(origin, "closed"));
  return outcome;
}

async function showQuestion(origin, question) {
  const stored = await storedQuestions();
  // A question left by an earlier run of the background.
  const entry = stored[origin];
  if (entry && entry.windowId != null) {
    try {
      await api.windows.get(entry.windowId);
    } catch (gone) {
      // Closed while no background ran: its answer, if any, is in storage.
      const choice = (await Permissions.readUser(api)).origins[origin];
      if (isChoice(choice)) await settleQuestion(origin, choice);
      else await unanswered(origin, "closed");
      return;
    }
    question.windowId = entry.windowId;
    question.tabId = entry.tabId;
    armDecisionLimit(question, origin, entry.since + DECISION_LIMIT_MS - Date.now());
    return;
  }
  if (entry && Date.now() - entry.since < WINDOW_OPENING_MS) {
    // Its window is opening and will say its id; should it never, open one.
    question.tabId = entry.tabId;
    armDecisionLimit(question, origin, entry.since + DECISION_LIMIT_MS - Date.now());
    setTimeout(() => {
      if (questions.get(origin) === question && question.windowId === null) {
        openQuestionWindow(origin, question).catch(() => settleQuestion(origin, "closed"));
      }
    }, entry.since + WINDOW_OPENING_MS - Date.now());
    return;
  }
  const busy = Object.entries(stored).some(([other, q]) => other !== origin && q.tabId === question.tabId &&
                                                           Date.now() - q.since < DECISION_LIMIT_MS);
  if (busy) {
    questions.delete(origin);
    for (const resolve of question.waiters) resolve("busy");
    return;
  }
  await openQuestionWindow(origin, question);
}

async function openQuestionWindow(origin, question) {
  const since = Date.now();
  await storeQuestion(origin, { tabId: question.tabId, since, windowId: null });
  const url = api.runtime.getURL("prompt.html") + "?origin=" + encodeURIComponent(origin);
  const window = await api.windows.create({ url, type: "popup", width: 480, height: 300,
                                            focused: true });
  question.windowId = window.id;
  await storeQuestion(origin, { tabId: question.tabId, since, windowId: window.id });
  armDecisionLimit(question, origin, DECISION_LIMIT_MS);
}

// ---- Pages and their key objects ------------------------------------------

function originOfUrl(url) {
  try {
    const origin = new URL(url).origin;
    return origin === "null" ? null : origin;
  } catch (bad) {
    return null;
  }
}

// Why the page behind `context` may not open a key object now, or null.
async function refusal(context) {
  const { origin, topOrigin, tabId } = context;
  if (!origin || !/^https?:\/\//.test(origin)) {
    return failure("origin-refused", "only pages served over https (or http on this computer) " +
                                     "may use the key");
  }
  await presetApplied;
  const state = await Permissions.readAll(api);
  const { verdict, why } = Permissions.frameVerdict(state, origin, topOrigin);
  if (verdict === "allow") return null;
  if (verdict === "refuse") return failure("origin-refused", why);
  if (tabId === undefined) return failure("origin-refused", origin + " may not ask from here");
  switch (await askUser(origin, tabId)) {
    case "allow":
      return null;
    case "deny":
      return failure("user-declined", "the user refused " + origin + " the key");
    case "timeout":
      return failure("timeout", "nobody answered the question for " + origin + " within " +
                                DECISION_LIMIT_MS / 60000 + " minutes; it is refused until the " +
                                "browser restarts");
    case "busy":
      return failure("origin-refused", "this tab already asks the user about another site");
    default:
      return failure("user-declined", "the question for " + origin + " was closed unanswered; " +
                                      "it is refused until the browser restarts");
  }
}

const pages = new Set();  // the contexts of connected pages

api.runtime.onConnect.addListener((pagePort) => {
  if (pagePort.name !== "nptarvik6-page") return;
  const sender = pagePort.sender || {};
  const origin = sender.origin && sender.origin !== "null" ? sender.origin : originOfUrl(sender.url);
  const isTop = (sender.frameId || 0) === 0;
  const context = {
    origin,
    topOrigin: isTop ? origin : originOfUrl(sender.tab && sender.tab.url),
    tabId: sender.tab ? sender.tab.id : undefined,
    // "channel/object" -> {native, pending: Map(id -> {channel, sent}), outbox, sent, ready}
    objects: new Map(),
    opening: new Set(),
    connected: true,
    closeAll,
  };
  pages.add(context);

  // Answers ready in one go travel to the page as one message.
  let outgoing = null;
  const answer = (message) => {
    if (!context.connected) return;
    if (outgoing === null) {
      outgoing = [];
      queueMicrotask(() => {
        const list = outgoing;
        outgoing = null;
        try {
          pagePort.postMessage(list.length === 1 ? list[0] : { batch: list });
        } catch (gone) {
          // The page went away; its objects are closed below.
        }
      });
    }
    outgoing.push(message);
  };

  function closeObject(key, code, why) {
    const object = context.objects.get(key);
    if (!object) return;
    context.objects.delete(key);
    for (const [id, { channel }] of object.pending) answer({ channel, id, ...failure(code, why) });
    object.pending.clear();
    try {
      object.native.disconnect();
    } catch (gone) {
      // Already disconnected.
    }
  }

  function closeAll(code, why) {
    for (const key of [...context.objects.keys()]) closeObject(key, code, why);
  }

  // The host answers in order, alone or as {batch: [...]} for a batch.
  function hostAnswered(object, message) {
    if (message && Array.isArray(message.batch)) {
      for (const one of message.batch) callAnswered(object, one, true);
    } else {
      callAnswered(object, message, false);
    }
  }

  // An answer whose id the host could not read belongs to the oldest call
  // still waiting, as the host answers in order; one that refuses a whole
  // message answers every call sent in it.
  function callAnswered(object, message, inBatch) {
    if (!message || typeof message !== "object" || object.pending.size === 0) return;
    let ids = [message.id];
    if (!object.pending.has(message.id)) {
      if (typeof message.id === "number") return;
      const [oldest, { sent }] = object.pending.entries().next().value;
      ids = inBatch ? [oldest] : [...object.pending.keys()].filter(
        (id) => object.pending.get(id).sent === sent);
    }
    for (const id of ids) {
      const { channel } = object.pending.get(id);
      object.pending.delete(id);
      if (message.hello !== undefined && !object.ready) {
        helloAnswered(object, { channel, id }, message);
        continue;
      }
      const forwarded = Object.assign({}, message, { channel, id });
      if (message.error !== undefined) forwarded.code = "host-error";
      answer(forwarded);
    }
  }

  // Calls made in one go leave together once the page's message is handled.
  function send(object, call) {
    object.outbox.push(call);
    if (object.outbox.length === 1) queueMicrotask(() => flush(object));
  }

  function flush(object) {
    const calls = object.outbox;
    object.outbox = [];
    if (context.objects.get(object.key) !== object) return;
    const texts = [];
    for (const call of calls) {
      try {
        texts.push({ call, text: JSON.stringify(call) });
      } catch (unwritable) {
        // Arguments nested too deep to write out: that call fails alone.
        const waiting = object.pending.get(call.id);
        if (!waiting) continue;
        object.pending.delete(call.id);
        answer({ channel: waiting.channel, id: call.id,
                 ...failure("host-error", "the call cannot be sent to the host: " + unwritable) });
      }
    }
    for (let next = 0; next < texts.length;) {
      let end = next;
      for (let units = 0; end < texts.length && end - next < BATCH_CALLS; ++end) {
        units += texts[end].text.length;
        if (end > next && units > BATCH_TEXT_UNITS) break;
      }
      const group = texts.slice(next, end);
      next = end;
      const sent = ++object.sent;
      for (const { call } of group) {
        const waiting = object.pending.get(call.id);
        if (waiting) waiting.sent = sent;
      }
      try {
        object.native.postMessage(group.length === 1 ? group[0].call
                                                     : { batch: group.map((one) => one.text) });
      } catch (gone) {
        closeObject(object.key, "closed", "the nptarvik6 bridge host ended");
        return;
      }
    }
  }

  function helloAnswered(object, request, message) {
    clearTimeout(object.startLimit);
    const hostVersion = typeof message.version === "string" ? message.version : "0";
    if (majorOf(hostVersion) !== majorOf(VERSION)) {
      const older = majorOf(hostVersion) < majorOf(VERSION) ? "the host" : "the extension";
      context.objects.delete(object.key);
      object.native.disconnect();
      answer({ ...request, ...failure("version-mismatch",
        "the nptarvik6 bridge host is version " + hostVersion + " and the extension " + VERSION +
        "; update " + older) });
      return;
    }
    object.ready = true;
    answer({ ...request, versions: { extension: VERSION, host: hostVersion } });
  }

  function startHost(key, request) {
    const native = api.runtime.connectNative(HOST);
    const object = { key, native, pending: new Map(), outbox: [], sent: 0, ready: false,
                     startLimit: null };
    context.objects.set(key, object);
    native.onMessage.addListener((message) => hostAnswered(object, message));
    native.onDisconnect.addListener((port) => {
      // Firefox says why on the port, Chromium in runtime.lastError.
      const why = (port && port.error && port.error.message) ||
                  (api.runtime.lastError && api.runtime.lastError.message) ||
                  "the nptarvik6 bridge host ended";
      clearTimeout(object.startLimit);
      if (context.objects.get(key) !== object) return;
      if (object.ready) {
        closeObject(key, "closed", why);
      } else {
        closeObject(key, "host-missing", "the nptarvik6 bridge host could not be started: " + why);
      }
    });
    object.startLimit = setTimeout(() => {
      if (!object.ready) {
        closeObject(key, "timeout", "the nptarvik6 bridge host did not answer within " +
                                    HOST_START_LIMIT_MS / 1000 + " s of its start");
      }
    }, HOST_START_LIMIT_MS);
    // The host answers a hello with its version, so that open() fails at once
    // when it cannot be started or does not fit.
    object.pending.set(request.id, { channel: request.channel, sent: ++object.sent });
    native.postMessage({ id: request.id, hello: true });
  }

  async function open(key, request) {
    if (context.objects.has(key) || context.opening.has(key)) {
      answer({ ...request, ...failure("closed", "this key object is already open") });
      return;
    }
    if (context.objects.size + context.opening.size >= MAX_OBJECTS_PER_PAGE) {
      answer({ ...request, ...failure("too-many-objects",
        "a page may hold at most " + MAX_OBJECTS_PER_PAGE + " key objects; close one first") });
      return;
    }
    context.opening.add(key);
    try {
      const refused = await refusal(context);
      // A host starts only for a page still waiting for it.
      if (!context.connected) return;
      if (refused) answer({ ...request, ...refused });
      else startHost(key, request);
    } catch (error) {
      answer({ ...request, ...failure("closed", "the extension failed: " + error) });
    } finally {
      context.opening.delete(key);
    }
  }

  // Requests come alone or in a batch, in the order the page made them.
  pagePort.onMessage.addListener((message) => {
    if (message && Array.isArray(message.batch)) message.batch.forEach(handle);
    else handle(message);
  });

  function handle(message) {
    if (!message || typeof message.id !== "number" || typeof message.channel !== "string") return;
    const request = { channel: message.channel, id: message.id };
    const key = message.channel + "/" + message.object;
    switch (message.type) {
      case "open":
        open(key, request);
        return;
      case "call": {
        const object = context.objects.get(key);
        if (!object || !object.ready) {
          answer({ ...request, ...failure("closed", "this key object is closed; open a new one") });
          return;
        }
        object.pending.set(message.id, { channel: message.channel, sent: 0 });
        const call = { id: message.id, call: message.call,
                       args: Array.isArray(message.args) ? message.args : [] };
        // The page's writes to its copy of the buffers, made before the call.
        if (message.buffers !== undefined) call.buffers = message.buffers;
        send(object, call);
        return;
      }
      case "close":
        closeObject(key, "closed", "the key object was closed");
        answer(request);
        return;
      default:
        answer({ ...request, ...failure("closed", "unknown request") });
    }
  }

  pagePort.onDisconnect.addListener(() => {
    context.connected = false;
    pages.delete(context);
    closeAll("closed", "the page went away");
  });
});

// A site the user or the administrator no longer allows loses its key
// objects at once.
api.storage.onChanged.addListener(async () => {
  if (pages.size === 0) return;
  const state = await Permissions.readAll(api);
  for (const context of pages) {
    if (context.objects.size === 0) continue;
    const { verdict, why } = Permissions.frameVerdict(state, context.origin, context.topOrigin);
    if (verdict !== "allow") context.closeAll("origin-refused", why);
  }
});
