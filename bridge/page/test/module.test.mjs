// The ES module that build.mjs makes from nptarvik6.js, made afresh here and
// imported on a fake window; and the package's version against the library's.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { moduleText } from "../build.mjs";
import { FakeBridge, FakeWindow, librarySource, loadLibrary } from "./harness.mjs";

let copies = 0;

// Imports a fresh copy of the module on `window` (the library also takes
// MessageChannel from the page's globals, when it opens an object).
async function importModule(t, window) {
  const saved = { window: globalThis.window, MessageChannel: globalThis.MessageChannel };
  t.after(() => Object.assign(globalThis, saved));
  Object.assign(globalThis, { window, MessageChannel: window.MessageChannel });
  const text = moduleText(librarySource) + `// copy ${++copies}\n`;
  return import("data:text/javascript;base64," + Buffer.from(text).toString("base64"));
}

test("the module exports by name and as default what the classic script offers", async (t) => {
  const classic = loadLibrary(new FakeWindow());
  const module = await importModule(t, new FakeWindow());
  const named = Object.keys(module).filter((name) => name !== "default");
  assert.deepEqual(named.sort(), Object.keys(classic).sort());
  for (const name of named) assert.equal(module[name], module.default[name], name);
  assert.equal(module.version, classic.version);
});

const pages = [
  { name: "a page without the classic script", classic: false },
  { name: "a page that also has the classic script", classic: true },
];
for (const { name, classic } of pages) {
  test(`on ${name}, the module leaves window.nptarvik6 as it was and opens keys of its own`, async (t) => {
    const window = new FakeWindow();
    const bridge = new FakeBridge(window);
    const before = classic ? loadLibrary(window) : undefined;
    const module = await importModule(t, window);
    assert.equal(window.nptarvik6, before);
    assert.equal("nptarvik6" in window, classic);
    const keys = [await module.open()];
    if (classic) keys.push(await before.open());
    assert.deepEqual(await Promise.all(keys.map((key) => key.GetID_1("vhid:0"))), keys.map(() => "GetID_1"));
    const channels = new Set(bridge.received.map((r) => r.channel));
    assert.equal(channels.size, keys.length);
  });
}

test("the package's version is the library's", () => {
  const manifest = JSON.parse(readFileSync(new URL("../package.json", import.meta.url), "utf8"));
  assert.equal(manifest.version, loadLibrary(new FakeWindow()).version);
});
