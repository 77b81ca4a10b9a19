// The page library's own logic against a fake window and a fake extension:
// channels, the order calls settle in, errors, the limits of open(), versions,
// close(), status() and the buffers kept in the page.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { FakeBridge, FakeWindow, hold, loadLibrary, mockTimeouts, track } from "./harness.mjs";

async function openedKey(bridgeOptions = {}) {
  const window = new FakeWindow();
  const bridge = new FakeBridge(window, bridgeOptions);
  const library = loadLibrary(window);
  const key = await library.open();
  return { window, bridge, library, key };
}

const libraryMajor = Number(loadLibrary(new FakeWindow()).version.split(".")[0]);

describe("two copies of the library on one page", () => {
  test("each takes only its own answers, though both number their requests alike", async () => {
    const window = new FakeWindow();
    const bridge = new FakeBridge(window, { onCall: hold });
    const [a, b] = await Promise.all([loadLibrary(window).open(), loadLibrary(window).open()]);
    const fromA = a.GetID_1("a");
    const fromB = b.GetID_1("b");
    await window.settle();
    const callA = bridge.held.find((r) => r.args[0] === "a");
    const callB = bridge.held.find((r) => r.args[0] === "b");
    assert.equal(callA.id, callB.id, "the two copies' requests should share their ids");
    bridge.answer([[callB, { result: 2, LastError: -93 }]]);
    bridge.answer([[callA, { result: 1, LastError: 0 }]]);
    assert.deepEqual(await Promise.all([fromA, fromB]), [1, 2]);
    assert.deepEqual([a.LastError, b.LastError], [0, -93]);
  });

  // Messages that look like the answer to a waiting call but are not its own,
  // alone or in a list of answers.
  const strays = [
    { name: "on another channel", change: (m) => ({ ...m, channel: "0".repeat(32) }) },
    { name: "without a channel", change: ({ channel, ...m }) => m },
    { name: "not tagged as an answer", change: ({ nptarvik6, ...m }) => m },
    { name: "posted by another window (a frame)", change: (m) => m, source: {} },
    { name: "on another channel, in a list of answers",
      change: ({ nptarvik6, ...m }) => ({ nptarvik6: "answers", list: [{ ...m, channel: "0".repeat(32) }] }) },
  ];
  for (const { name, change, source } of strays) {
    test(`a copy ignores an answer ${name}`, async () => {
      const { window, bridge, key } = await openedKey({ onCall: hold });
      const call = track(key.GetVersion("vhid:0"));
      await window.settle();
      const [request] = bridge.held;
      const own = { nptarvik6: "answer", channel: request.channel, id: request.id };
      window.deliver(change({ ...own, result: 99, LastError: -82 }), source);
      await window.settle();
      assert.equal(call.settled, false);
      assert.equal(key.LastError, 0);
      bridge.answer([[request, { result: 1, LastError: 0 }]]);
      await window.settle();
      assert.equal(call.value, 1);
    });
  }
});

describe("calls issued together", () => {
  // The answers to FindPort(0), DecString(...) and GetVersion(path), and what
  // each call should come to, LastError as it settles included.
  const answers = [
    { result: "vhid:0", LastError: 0 },
    { error: "the answer is over 1 MB", code: "host-error", LastError: -93 },
    { result: 0, LastError: -92 },
  ];
  const outcomes = [
    { call: 0, value: "vhid:0", LastError: 0 },
    { call: 1, code: "host-error", LastError: -93 },
    { call: 2, value: 0, LastError: -92 },
  ];
  // How the answers arrive: each inner list is one message (several as a list
  // of answers, as the extension sends answers that are ready together).
  const deliveries = [
    { messages: [[0], [1], [2]] },
    { messages: [[2], [1], [0]] },
    { messages: [[1], [2], [0]] },
    { messages: [[0], [2], [1]] },
    { messages: [[2, 1, 0]] },
    { messages: [[1], [0, 2]] },
    // A list whose answers are next in order: still one settles per task.
    { messages: [[0, 1, 2]] },
    { messages: [[0, 1], [2]] },
  ];

  for (const { messages } of deliveries) {
    const name = messages.map((m) => m.join("+")).join(", then ");
    test(`answered ${name}`, async (t) => {
      const { window, bridge, key } = await openedKey({ onCall: hold });
      const settled = [];
      const calls = [key.FindPort(0), key.DecString("00", "00"), key.GetVersion("vhid:0")];
      calls.forEach((call, i) => call.then(
        (value) => settled.push({ call: i, value, LastError: key.LastError }),
        (error) => settled.push({ call: i, code: error.code, LastError: key.LastError })));
      await window.settle();
      const sentBeforeAnyAnswer = bridge.held.slice();
      const settledAfterEachMessage = [];
      for (const message of messages) {
        bridge.answer(message.map((i) => [sentBeforeAnyAnswer[i], answers[i]]));
        await window.settle();
        settledAfterEachMessage.push(settled.map((s) => s.call));
      }

      await t.test("all are sent before any answer", () => {
        assert.deepEqual(sentBeforeAnyAnswer.map((r) => r.call), ["FindPort", "DecString", "GetVersion"]);
      });
      await t.test("none settles before those made earlier", () => {
        const answered = new Set();
        const expected = messages.map((message) => {
          message.forEach((i) => answered.add(i));
          let ready = 0;
          while (answered.has(ready)) ready++;
          return [...Array(ready).keys()];
        });
        assert.deepEqual(settledAfterEachMessage, expected);
        assert.equal(key.LastError, -92);
      });
      await t.test("each call's handlers see its own LastError", () => {
        assert.deepEqual(settled, outcomes);
      });
    });
  }
});

describe("errors", () => {
  // An answer {error, code} rejects with an Error carrying the code and the
  // answer's reason (the host's own refusals carry no code).
  const cases = [
    { on: "open", answer: { error: "https://shop.example is not on the list", code: "origin-refused" } },
    { on: "open", answer: { error: "the user declined", code: "user-declined" } },
    { on: "open", answer: { error: "No such native application nptarvik6_bridge", code: "host-missing" } },
    { on: "open", answer: { error: "the host did not start in time", code: "timeout" } },
    { on: "open", answer: { error: "eight objects are open", code: "too-many-objects" } },
    { on: "call", answer: { error: "the extension was reloaded", code: "closed" } },
    { on: "call", answer: { error: "the message is nested too deep" }, code: "host-error" },
  ];
  for (const { on, answer, code = answer.code } of cases) {
    test(`${on} answered with ${answer.code ?? "no code"} rejects with code ${code}`, async () => {
      const window = new FakeWindow();
      new FakeBridge(window, on === "open" ? { onOpen: () => answer } : { onCall: () => answer });
      const library = loadLibrary(window);
      const attempt = on === "open" ? library.open() : library.open().then((key) => key.sRead("vhid:0"));
      await assert.rejects(attempt, (error) => {
        assert.ok(error instanceof Error);
        assert.equal(error.code, code);
        assert.ok(error.message.includes(answer.error), error.message);
        return true;
      });
    });
  }

  const refusedPages = [
    { name: "a page opened from a file", page: { protocol: "file:", origin: "null" } },
    { name: "a sandboxed frame", page: { origin: "null" } },
  ];
  for (const { name, page } of refusedPages) {
    test(`open() in ${name} is refused without asking the extension`, async () => {
      const window = new FakeWindow(page);
      new FakeBridge(window);
      await assert.rejects(loadLibrary(window).open(), { code: "origin-refused" });
      assert.deepEqual(window.requests(), []);
    });
  }
});

describe("the limits of open()", () => {
  const unacknowledged = [
    { name: "no extension", marked: null, limitMs: 1000 },
    // The extension is there (it marked the document) but slow to answer.
    { name: "a marked document whose content script is busy", marked: "1.0.0", limitMs: 20_000 },
  ];
  for (const { name, marked, limitMs } of unacknowledged) {
    test(`${name}: rejects with extension-missing after ${limitMs} ms`, async (t) => {
      mockTimeouts(t);
      const window = new FakeWindow({ marked });
      const opening = track(loadLibrary(window).open());
      await window.settle();
      t.mock.timers.tick(limitMs - 1);
      await window.settle();
      assert.equal(opening.settled, false);
      t.mock.timers.tick(1);
      await window.settle();
      assert.equal(opening.error?.code, "extension-missing");
    });
  }

  test("an acknowledged open waits minutes for its answer (the user's)", async (t) => {
    mockTimeouts(t);
    const window = new FakeWindow();
    const bridge = new FakeBridge(window, { mark: false, onOpen: hold });
    const opening = track(loadLibrary(window).open());
    await window.settle();
    t.mock.timers.tick(2 * 60_000);
    await window.settle();
    assert.equal(opening.settled, false);
    bridge.answer([[bridge.held[0], { versions: { extension: "1.0.0", host: "1.0.0" } }]]);
    await window.settle();
    assert.equal(typeof opening.value?.FindPort, "function");
  });

  test("an acknowledged open never answered rejects with timeout", async (t) => {
    mockTimeouts(t);
    const window = new FakeWindow();
    new FakeBridge(window, { onOpen: hold });
    const opening = track(loadLibrary(window).open());
    await window.settle();
    t.mock.timers.tick(3 * 60_000);
    await window.settle();
    assert.equal(opening.error?.code, "timeout");
  });
});

describe("versions", () => {
  const cases = [
    { name: "a newer extension marked on the document", extension: `${libraryMajor + 1}.0.0`,
      mark: true, update: "this page's nptarvik6.js" },
    { name: "an older extension marked on the document", extension: `${libraryMajor - 1}.9.0`,
      mark: true, update: "the extension" },
    { name: "a newer extension known by its acknowledgement only", extension: `${libraryMajor + 1}.2.0`,
      mark: false, update: "this page's nptarvik6.js" },
    { name: "another minor version", extension: `${libraryMajor}.7.1`, mark: false, update: null },
  ];
  for (const { name, extension, mark, update } of cases) {
    test(`open() against ${name}`, async () => {
      const window = new FakeWindow();
      const bridge = new FakeBridge(window, { extension, mark });
      const opening = loadLibrary(window).open();
      if (update === null) {
        await opening;
        return;
      }
      await assert.rejects(opening, (error) => {
        assert.equal(error.code, "version-mismatch");
        assert.match(error.message, new RegExp(`update ${update}$`));
        return true;
      });
      await window.settle();
      // A host object opened before the mismatch was known is closed again.
      const opened = bridge.received.filter((r) => r.type === "open").map((r) => r.object);
      const closed = bridge.received.filter((r) => r.type === "close").map((r) => r.object);
      assert.deepEqual(closed, opened);
      if (mark) assert.deepEqual(window.requests(), []);
    });
  }
});

describe("close()", () => {
  const inFlight = [
    { name: "both answered", answers: [{ result: 5, LastError: 0 }, { result: 6, LastError: 0 }] },
    { name: "the first failing", answers: [{ error: "lost", code: "host-error" }, { result: 6, LastError: 0 }] },
  ];
  for (const { name, answers } of inFlight) {
    test(`waits for the calls in flight (${name}), then for its own answer`, async () => {
      const { window, bridge, key } = await openedKey({ onCall: hold, onClose: hold });
      const calls = [track(key.GetID_1("vhid:0")), track(key.GetID_2("vhid:0"))];
      const closing = track(key.close());
      await window.settle();
      const [first, second] = bridge.held;
      bridge.answer([[second, answers[1]]]);
      await window.settle();
      assert.deepEqual(window.requests("close"), []);
      bridge.answer([[first, answers[0]]]);
      await window.settle();
      assert.ok(calls.every((c) => c.settled));
      assert.equal(window.requests("close").length, 1);
      assert.equal(closing.settled, false);
      bridge.answer([[bridge.held[0], {}]]);
      await window.settle();
      assert.equal(closing.settled, true);
      assert.equal(closing.error, undefined);
    });
  }

  const after = [
    { name: "a key call after close() settled", call: (key) => key.FindPort(0), waitForClose: true },
    { name: "a byte method after close() settled", call: (key) => key.GetBuf(0), waitForClose: true },
    { name: "a key call while close() waits for a call in flight", call: (key) => key.FindPort(0),
      waitForClose: false },
  ];
  for (const { name, call, waitForClose } of after) {
    test(`${name} rejects with closed and is not sent`, async () => {
      const { window, bridge, key } = await openedKey({ onCall: hold });
      const earlier = key.GetVersion("vhid:0");
      const closing = key.close();
      await window.settle();
      const answerEarlier = () => bridge.answer([[bridge.held[0], { result: 1, LastError: 0 }]]);
      if (waitForClose) {
        answerEarlier();
        await closing;
      }
      const sent = window.requests("call").length;
      await assert.rejects(call(key), { code: "closed" });
      await window.settle();
      assert.equal(window.requests("call").length, sent);
      if (!waitForClose) {
        answerEarlier();
        await Promise.all([earlier, closing]);
      }
    });
  }
});

describe("status()", () => {
  const cases = [
    { name: "a marked document: the extension's version without asking",
      bridge: { extension: "1.4.0" }, hellos: 0, expected: { extension: "1.4.0", host: null } },
    { name: "an unmarked document: the extension's version from its acknowledgement",
      bridge: { extension: "1.4.0", mark: false }, hellos: 1, expected: { extension: "1.4.0", host: null } },
    { name: "no extension: null once the acknowledgement limit passed",
      bridge: null, hellos: 1, expected: { extension: null, host: null } },
    { name: "after an open: the host's version too",
      bridge: { extension: "1.4.0", host: "1.0.9", mark: false }, open: true, hellos: 0,
      expected: { extension: "1.4.0", host: "1.0.9" } },
  ];
  for (const { name, bridge, open, hellos, expected } of cases) {
    test(name, async (t) => {
      mockTimeouts(t);
      const window = new FakeWindow();
      if (bridge) new FakeBridge(window, bridge);
      const library = loadLibrary(window);
      if (open) await library.open();
      const asking = track(library.status());
      await window.settle();
      t.mock.timers.tick(1000);
      await window.settle();
      assert.deepEqual(asking.value, { library: library.version, ...expected });
      assert.equal(window.requests("hello").length, hellos);
    });
  }
});

test("arguments reach the host as a plug-in would see them, tagged where JSON cannot carry them", async () => {
  const cases = [
    [7, 7], [-2.5, -2.5], ["FFFFFFFF", "FFFFFFFF"], [true, true], [null, null],
    [NaN, { number: "NaN" }], [Infinity, { number: "Infinity" }], [-Infinity, { number: "-Infinity" }],
    [-0, { number: "-0" }], [undefined, { undefined: true }], [12n, 12],
    [{ a: 1 }, { object: true }], [[1, 2], { object: true }], [() => 1, { object: true }],
  ];
  const { bridge, key } = await openedKey();
  await key.sWrite(...cases.map(([value]) => value));
  assert.deepEqual(bridge.calls()[0].args, cases.map(([, sent]) => sent));
});

describe("the buffers kept in the page", () => {
  test("bytes written travel with the next key call, each buffer as one range", async () => {
    const { bridge, key } = await openedKey();
    await Promise.all([key.SetBuf(7, 3), key.SetBuf(9, 5), key.SetEncBuf(1, 0)]);
    await key.YWrite(0, 8, "FFFFFFFF", "FFFFFFFF", "vhid:0");
    await key.GetVersion("vhid:0");
    const [write, version] = bridge.calls();
    assert.deepEqual(write.buffers, { data: [3, [7, 0, 9]], block: [0, [1]] });
    assert.equal(version.buffers, undefined);
  });

  test("a key call made after a byte method still waiting carries its write", async () => {
    const { window, bridge, key } = await openedKey({ onCall: hold });
    const calls = [key.FindPort(0), key.SetBuf(7, 3), key.YWrite(0, 8, "FFFFFFFF", "FFFFFFFF", "vhid:0")];
    await window.settle();
    assert.deepEqual(bridge.held.map((r) => r.call), ["FindPort"]);
    bridge.answer([[bridge.held[0], { result: "vhid:0", LastError: 0 }]]);
    await window.settle();
    assert.deepEqual(bridge.held.map((r) => [r.call, r.buffers]), [["YWrite", { data: [3, [7]] }]]);
    bridge.answer([[bridge.held[0], { result: 0, LastError: 0 }]]);
    assert.deepEqual(await Promise.all(calls), ["vhid:0", 0, 0]);
  });

  // A byte method issued with the call reads the copy once the call settled.
  const changes = [
    { name: "YRead's bytes", change: { data: [4, [1, 2, 3]] }, read: (key) => key.GetBuf(5), byte: 2 },
    { name: "Cal's block", change: { block: [0, [8, 7, 6, 5, 4, 3, 2, 1]] },
      read: (key) => key.GetEncBuf(7), byte: 1 },
    { name: "a change running past the buffer (ignored)", change: { data: [2030, Array(20).fill(5)] },
      read: (key) => key.GetBuf(2030), byte: 0 },
    { name: "a change at a negative offset (ignored)", change: { data: [-1, [5, 5]] },
      read: (key) => key.GetBuf(0), byte: 0 },
  ];
  for (const { name, change, read, byte } of changes) {
    test(`an answer brings back ${name}`, async () => {
      const { window, bridge, key } = await openedKey({ onCall: hold });
      const call = key.YRead(0, 16, "FFFFFFFF", "FFFFFFFF", "vhid:0");
      const reading = read(key);
      await window.settle();
      bridge.answer([[bridge.held[0], { result: 0, LastError: 0, ...change }]]);
      assert.deepEqual(await Promise.all([call, reading]), [0, byte]);
    });
  }
});
