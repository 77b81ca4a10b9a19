// The extension's background: one native messaging port to the host per key
// object of a page, and the allow-list of origins that may use the key.
//
// A page's requests come from its content script over a runtime port:
//   {id, type: "open", object}            starts a host process for the object
//   {id, type: "call", object, call, args} one method call on that object
//   {id, type: "close", object}            ends the object's host process
// and each gets one answer {id, ...}: the host's own answer for a call
// ({result, LastError} or {error}), {} for open and close, or {error}.
"use strict";

const api = globalThis.browser || globalThis.chrome;
const HOST = "nptarvik6_bridge";

// ---- The allow-list ----------------------------------------------------
// storage.local: {allowedOrigins: [...], deniedOrigins: [...], askNewOrigins}
// A deployment may ship preset.json beside this file, read when the
// extension starts: {"allowedOrigins": [...], "askNewOrigins": false}. Its
// origins are added to the list; askNewOrigins, when given, replaces the
// user's choice.

// Read from storage once and kept until it changes: every call of every page
// asks, and a storage read costs a few tenths of a millisecond.
let cachedSettings = null;
let settingsGeneration = 0;
api.storage.onChanged.addListener((changes, area) => {
  if (area !== "local") return;
  cachedSettings = null;
  settingsGeneration++;
});

async function settings() {
  if (cachedSettings) return cachedSettings;
  const generation = settingsGeneration;
  const stored = await api.storage.local.get(["allowedOrigins", "deniedOrigins", "askNewOrigins"]);
  const read = {
    allowed: stored.allowedOrigins || [],
    denied: stored.deniedOrigins || [],
    ask: stored.askNewOrigins !== false,
  };
  // A change while reading makes this read stale: use it once, keep none.
  if (generation === settingsGeneration) cachedSettings = read;
  return read;
}

async function applyPreset() {
  let preset;
  try {
    const response = await fetch(api.runtime.getURL("preset.json"));
    if (!response.ok) return;
    preset = await response.json();
  } catch (missing) {
    return;  // no preset: the user's list alone
  }
  if (!preset || typeof preset !== "object") return;
  const update = {};
  if (Array.isArray(preset.allowedOrigins)) {
    const { allowed } = await settings();
    const origins = preset.allowedOrigins.filter((o) => typeof o === "string");
    update.allowedOrigins = [...new Set([...allowed, ...origins])];
  }
  if (typeof preset.askNewOrigins === "boolean") update.askNewOrigins = preset.askNewOrigins;
  await api.storage.local.set(update);
}
const presetDone = applyPreset();

// Asks the user in a small window; resolves true or false. The answer comes
// from prompt.html as a runtime message: true and false are remembered,
// closing the window refuses this once.
const prompts = new Map();  // origin -> Promise<boolean>
function askUser(origin) {
  if (prompts.has(origin)) return prompts.get(origin);
  const decision = new Promise((resolve) => {
    const listener = (message) => {
      if (!message || message.nptarvik6Decision === undefined || message.origin !== origin) return;
      api.runtime.onMessage.removeListener(listener);
      resolve(message.nptarvik6Decision);
    };
    api.runtime.onMessage.addListener(listener);
    const url = api.runtime.getURL("prompt.html") + "?origin=" + encodeURIComponent(origin);
    api.windows.create({ url, type: "popup", width: 460, height: 260 }).catch(() => {
      api.runtime.onMessage.removeListener(listener);
      resolve("closed");
    });
  }).then(async (choice) => {
    prompts.delete(origin);
    if (choice === true || choice === false) {
      const current = await settings();
      const key = choice ? "allowedOrigins" : "deniedOrigins";
      const list = choice ? current.allowed : current.denied;
      await api.storage.local.set({ [key]: [...new Set([...list, origin])] });
    }
    return choice === true;
  });
  prompts.set(origin, decision);
  return decision;
}

// Why `origin` may not use the key, or "" when it may.
async function refusal(origin) {
  if (!/^https?:\/\//.test(origin)) {
    return "only pages served over http or https may use the key (this one is " + origin + ")";
  }
  await presetDone;
  const { allowed, denied, ask } = await settings();
  if (allowed.includes(origin)) return "";
  const why = origin + " is not on the nptarvik6 bridge's list of allowed sites " +
              "(see the extension's options)";
  if (denied.includes(origin) || !ask) return why;
  return (await askUser(origin)) ? "" : why;
}

// ---- Pages and their key objects ----------------------------------------

function originOf(sender) {
  if (sender.origin) return sender.origin;
  try {
    return new URL(sender.url).origin;
  } catch (bad) {
    return "null";
  }
}

api.runtime.onConnect.addListener((pagePort) => {
  if (pagePort.name !== "nptarvik6-page") return;
  const origin = originOf(pagePort.sender);
  const objects = new Map();  // object number -> {native, pending: Map(id -> true)}

  const answer = (message) => {
    try {
      pagePort.postMessage(message);
    } catch (gone) {
      // The page went away; its objects are closed below.
    }
  };

  function closeObject(number, why) {
    const object = objects.get(number);
    if (!object) return;
    objects.delete(number);
    for (const id of object.pending.keys()) answer({ id, error: why });
    object.native.disconnect();
  }

  function openObject(id, number) {
    if (objects.has(number)) {
      answer({ id, error: "this key object is already open" });
      return;
    }
    const native = api.runtime.connectNative(HOST);
    const object = { native, pending: new Map() };
    objects.set(number, object);
    native.onMessage.addListener((message) => {
      if (!message || !object.pending.has(message.id)) return;
      object.pending.delete(message.id);
      answer(message);
    });
    native.onDisconnect.addListener((port) => {
      // Firefox says why on the port, Chromium in runtime.lastError.
      const error = (port && port.error && port.error.message) ||
                    (api.runtime.lastError && api.runtime.lastError.message) ||
                    "the nptarvik6 bridge host ended";
      if (objects.get(number) !== object) return;
      objects.delete(number);
      for (const pendingId of object.pending.keys()) answer({ id: pendingId, error });
    });
    // The host answers a hello, so that open() fails at once when the host
    // cannot be started rather than at the first call.
    object.pending.set(id, true);
    native.postMessage({ id, hello: true });
  }

  pagePort.onMessage.addListener(async (request) => {
    if (!request || typeof request.id !== "number") return;
    const { id, type, object: number } = request;
    const why = await refusal(origin);
    if (why) {
      answer({ id, error: why });
      return;
    }
    if (type === "open") {
      openObject(id, number);
      return;
    }
    const object = objects.get(number);
    if (!object) {
      answer({ id, error: "this key object is closed; open a new one" });
      return;
    }
    if (type === "close") {
      closeObject(number, "the key object was closed");
      answer({ id });
      return;
    }
    if (type === "call") {
      object.pending.set(id, true);
      object.native.postMessage({ id, call: request.call, args: request.args || [] });
      return;
    }
    answer({ id, error: "unknown request" });
  });

  pagePort.onDisconnect.addListener(() => {
    for (const number of [...objects.keys()]) closeObject(number, "the page went away");
  });
});
