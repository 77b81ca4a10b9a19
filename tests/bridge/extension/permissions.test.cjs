// The extension's rules for which sites may use the key, on storage areas
// held in memory: the browser's managed storage (policy), storage.local and
// storage.session.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");

const Permissions = require(path.join(__dirname, "../../../bridge/extension/permissions.js"));

function area(initial = {}) {
  const data = structuredClone(initial);
  return {
    data,
    async get(keys) {
      const names = keys === undefined ? Object.keys(data) : [].concat(keys);
      const found = {};
      for (const name of names) if (name in data) found[name] = structuredClone(data[name]);
      return found;
    },
    async set(values) {
      Object.assign(data, structuredClone(values));
    },
    async remove(keys) {
      for (const name of [].concat(keys)) delete data[name];
    },
  };
}

// A browser whose managed storage holds `policy`; `null` stands for Firefox
// without any policy, whose managed storage refuses to be read.
function browser({ policy = {}, local = {} } = {}) {
  const managed = policy === null
    ? { async get() { throw new Error("Managed storage manifest not found"); } }
    : area(policy);
  return { storage: { managed, local: area(local), session: area() } };
}

async function verdictOf(api, origin) {
  return Permissions.verdict(await Permissions.readAll(api), origin).verdict;
}

test("origins are taken in the browser's own form, and nothing else counts as one", () => {
  const cases = [
    ["https://keys.example.com", "https://keys.example.com"],
    ["https://keys.example.com/", "https://keys.example.com"],
    ["  HTTPS://Keys.Example.COM:443/ ", "https://keys.example.com"],
    ["http://127.0.0.1:38589/", "http://127.0.0.1:38589"],
    ["https://bücher.example", "https://xn--bcher-kva.example"],
    ["http://[::1]:8080", "http://[::1]:8080"],
    ["https://keys.example.com/login", null],
    ["https://keys.example.com/?a=1", null],
    ["https://user:pw@keys.example.com", null],
    ["ftp://keys.example.com", null],
    ["file:///home/u/page.html", null],
    ["keys.example.com", null],
    ["", null],
    [42, null],
  ];
  for (const [text, origin] of cases) assert.equal(Permissions.normalizeOrigin(text), origin, String(text));
});

test("only https and this computer's http are secure", () => {
  const cases = [
    ["https://keys.example.com", true],
    ["http://localhost:8000", true],
    ["http://127.0.0.1", true],
    ["http://[::1]:3000", true],
    ["http://keys.example.com", false],
    ["http://127.0.0.2", false],
    ["http://localhost.example.com", false],
  ];
  for (const [origin, secure] of cases) assert.equal(Permissions.isSecureOrigin(origin), secure, origin);
});

test("the administrator's lists win; plain http only through them", async () => {
  const api = browser({
    policy: { allowedOrigins: ["http://intranet.example/", "https://both.example"],
              deniedOrigins: ["https://both.example", "https://bad.example"],
              askNewOrigins: false },
    local: { origins: { "https://bad.example": "allow", "https://mine.example": "allow",
                        "http://plain.example": "allow" },
             askNewOrigins: true },
  });
  const cases = [
    ["http://intranet.example", "allow"],  // plain http, allowed by policy
    ["https://both.example", "refuse"],     // denied wins over allowed
    ["https://bad.example", "refuse"],      // over the user's allow
    ["https://mine.example", "allow"],      // the user's own
    ["http://plain.example", "refuse"],     // a user cannot allow plain http
    ["https://new.example", "refuse"],      // the policy turned asking off
  ];
  for (const [origin, expected] of cases) assert.equal(await verdictOf(api, origin), expected, origin);
});

test("without a policy the user's choices and the session's refusals decide", async () => {
  for (const policy of [null, {}]) {
    const api = browser({ policy, local: { origins: { "https://no.example": "deny" } } });
    assert.equal(await verdictOf(api, "https://new.example"), "ask");
    assert.equal(await verdictOf(api, "https://no.example"), "refuse");
    await Permissions.refuseForSession(api, "https://new.example");
    assert.equal(await verdictOf(api, "https://new.example"), "refuse");
    // Allowing it on the options page lifts the refusal.
    await Permissions.recordUserChoice(api, "https://new.example", "allow");
    assert.equal(await verdictOf(api, "https://new.example"), "allow");
    assert.equal((await Permissions.readAll(api)).session.size, 0);
  }
});

test("a frame of another site needs both allowed and never asks", async () => {
  const api = browser({ local: { origins: { "https://page.example": "allow",
                                            "https://widget.example": "allow" } } });
  const state = await Permissions.readAll(api);
  const cases = [
    ["https://page.example", "https://page.example", "allow"],
    ["https://widget.example", "https://page.example", "allow"],
    ["https://other.example", "https://page.example", "refuse"],   // would ask: refused
    ["https://widget.example", "https://other.example", "refuse"], // the page would ask
    ["https://widget.example", null, "refuse"],                    // the page unknown
    ["https://other.example", "https://other.example", "ask"],     // its own page asks
  ];
  for (const [frame, top, expected] of cases) {
    assert.equal(Permissions.frameVerdict(state, frame, top).verdict, expected, `${frame} in ${top}`);
  }
});

test("a preset is applied once per content and never over the user's choice", async () => {
  const api = browser();
  const first = JSON.stringify({ allowedOrigins: ["https://a.example/", "https://b.example",
                                                  "http://plain.example", "not an origin"],
                                 askNewOrigins: false });
  await Permissions.applyPreset(api, first);
  let { user } = await Permissions.readAll(api);
  assert.deepEqual(user.origins, { "https://a.example": "allow", "https://b.example": "allow" });
  assert.equal(user.ask, false);
  assert.deepEqual(api.storage.local.data.presetProblems,
                   ["not an origin", "http://plain.example (plain http: only managed storage can allow it)"]);

  // The user removes one, refuses the other and asks again; the background
  // starts again and reads the same preset.
  await Permissions.recordUserChoice(api, "https://a.example", undefined);
  await Permissions.recordUserChoice(api, "https://b.example", "deny");
  await api.storage.local.set({ askNewOrigins: true });
  await Permissions.applyPreset(api, first);
  ({ user } = await Permissions.readAll(api));
  assert.deepEqual(user.origins, { "https://b.example": "deny" });
  assert.equal(user.ask, true);

  // A new content adds only what it newly lists.
  await Permissions.applyPreset(api, JSON.stringify({ allowedOrigins: ["https://a.example",
                                                                       "https://c.example"] }));
  ({ user } = await Permissions.readAll(api));
  assert.deepEqual(user.origins, { "https://b.example": "deny", "https://c.example": "allow" });
});

test("the lists of an earlier version are folded into the user's choices", async () => {
  const api = browser({ local: { allowedOrigins: ["https://a.example/", "https://both.example"],
                                 deniedOrigins: ["https://both.example"] } });
  const { user } = await Permissions.readAll(api);
  assert.deepEqual(user.origins, { "https://a.example": "allow", "https://both.example": "deny" });
  assert.equal(api.storage.local.data.allowedOrigins, undefined);
});
