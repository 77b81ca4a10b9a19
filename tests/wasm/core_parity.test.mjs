// The WebAssembly core must answer every message exactly as the native
// virtual bridge host does: one table of message sequences, each sent to a
// fresh host process and to the module after the same setup, and the answer
// texts compared byte for byte (the order of members and the form of numbers
// included).
//
//   NPTARVIK6_CORE           build/wasm/nptarvik6-core.js
//   NPTARVIK6_BRIDGE_VIRTUAL nptarvik6-bridge-virtual of a native build
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';

const corePath = process.env.NPTARVIK6_CORE;
const hostPath = process.env.NPTARVIK6_BRIDGE_VIRTUAL;
const CHROMIUM_ORIGIN = 'chrome-extension://onpnkfaahhkfllcgoehfklgdacneglkc/';

const PW = 'FFFFFFFF';
const PATH = 'vhid:0';
const SECOND = 'vhid:1';

function need(file, what) {
  assert.ok(file && existsSync(file),
            `${what} (${file || 'unset'}) is missing: build the wasm and linux presets first`);
}

// A message is an object (sent as JSON.stringify writes it, lone surrogates
// escaped as a browser's JSON writes them) or a Uint8Array sent as it is.
function bytesOf(message) {
  return message instanceof Uint8Array ? message : Buffer.from(JSON.stringify(message), 'utf8');
}

let nextId = 1;
const call = (method, ...args) => ({ id: nextId++, call: method, args });

// The host as a browser starts it; its locale is C, whose code page (1252) is
// the one the module converts with.
function hostAnswers(setup, messages) {
  const frames = messages.map((message) => {
    const body = bytesOf(message);
    const length = Buffer.alloc(4);
    length.writeUInt32LE(body.length);
    return Buffer.concat([length, body]);
  });
  const done = spawnSync(hostPath, [CHROMIUM_ORIGIN], {
    input: Buffer.concat(frames),
    env: { ...process.env, LC_ALL: 'C', NPTARVIK6_VIRTUAL_SETUP: setup },
    maxBuffer: 64 * 1024 * 1024,
  });
  assert.equal(done.error, undefined);
  const answers = [];
  let output = done.stdout;
  while (output.length >= 4) {
    const length = output.readUInt32LE(0);
    answers.push(output.subarray(4, 4 + length).toString('utf8'));
    output = output.subarray(4 + length);
  }
  assert.equal(output.length, 0, 'the host wrote a cut message');
  return { status: done.status, stderr: done.stderr.toString('utf8'), answers };
}

async function loadCore() {
  need(corePath, 'NPTARVIK6_CORE');
  const createCore = createRequire(import.meta.url)(corePath);
  return createCore();
}

const cipherKey = '00112233445566778899AABBCCDDEEFF';

// Each case: the virtual bus's setup and the messages sent in turn to one key
// object.
const cases = [
  {
    name: 'discovery, versions and IDs',
    setup: 'key version=7 extended=3 id=12345678:9ABCDEF0; foreign vendor=046D product=C077; key',
    messages: () => [
      call('FindPort', 0), call('FindPort', 1), call('FindPort', 2), call('FindPort', -1),
      call('GetVersion', PATH), call('GetVersionEx', PATH), call('GetID_1', PATH),
      call('GetID_2', PATH), call('GetVersion', ''), call('GetVersion', 'vhid:2'),
      call('GetID_1', SECOND), { id: 90, hello: true },
    ],
  },
  {
    name: 'value commands and the searches built on them',
    setup: 'key; key id=00000002:00000003',
    messages: () => [
      call('sWriteEx', 5, PATH), call('sRead', PATH), call('sWrite_2Ex', 5, PATH),
      call('sWriteEx_New', 5, PATH), call('sWrite_2Ex_New', 4294967295, PATH),
      call('sWrite', -1, PATH), call('sRead', PATH), call('sWrite_2', 2.75, SECOND),
      call('sRead', SECOND), call('FindPort_2', 0, 5, 0), call('FindPort_3', 1, 5, 0),
    ],
  },
  {
    name: 'memory through the data buffer, with the page\'s buffer writes',
    setup: 'key',
    messages: () => [
      call('SetBuf', 0x41, 0), call('SetBuf', 0x42, 1), call('SetBuf', 300, 2),
      call('YWrite', 100, 3, PW, PW, PATH),
      { ...call('YWrite', 200, 4, PW, PW, PATH), buffers: { data: [0, [9, 8, 7, 6]] } },
      call('SetBuf', 0, 0), call('YRead', 100, 3, PW, PW, PATH), call('GetBuf', 0),
      call('GetBuf', 1), call('GetBuf', 2), call('YRead', 198, 8, PW, PW, PATH),
      call('GetBuf', 2031), call('GetBuf', 2032), call('SetBuf', 1, -1),
      call('YRead', 2024, 8, PW, PW, PATH), call('YWrite', 2030, 10, PW, PW, PATH),
    ],
  },
  {
    name: 'texts in the code page: non-ASCII, missing characters, a lone surrogate',
    setup: 'key',
    messages: () => [
      call('YWriteString', 'Grüße, café: 10 €', 0, PW, PW, PATH),
      call('YReadString', 0, 19, PW, PW, PATH),
      call('YWriteString', 'a\ud800b\udc00c', 40, PW, PW, PATH),
      call('YReadString', 40, 5, PW, PW, PATH),
      call('YWriteString', 'Привет 中文 😀', 60, PW, PW, PATH),
      call('YReadString', 60, 20, PW, PW, PATH),
      // U+0081 is cp1252's undefined byte 0x81; U+0080 is missing (0x80 is €).
      call('YWriteString', '\u0081\u0080\u009d\u00ff', 80, PW, PW, PATH),
      call('YRead', 80, 4, PW, PW, PATH), call('GetBuf', 0), call('GetBuf', 1),
      call('YReadString', 80, 4, PW, PW, PATH),
      call('YReadString', 0, 0, PW, PW, PATH), call('YReadString', 0, -5, PW, PW, PATH),
      call('YReadString', 0, 4294967296, PW, PW, PATH),
      call('YWriteString', 'x'.repeat(3000), 0, PW, PW, PATH),
    ],
  },
  {
    name: 'calculation keys, encryption and decryption',
    setup: 'key',
    messages: () => [
      call('SetCal_2', cipherKey, PATH), call('EncString', 'Grüße', PATH),
      call('SetCal_New', 'ABC', PATH), call('EncString_New', 'hello', PATH),
      call('SetEncBuf', 1, 0), call('SetEncBuf', 255, 7), call('Cal', PATH),
      ...Array.from({ length: 8 }, (_, i) => call('GetEncBuf', i)),
      call('Cal_New', PATH), call('GetEncBuf', 0), call('GetEncBuf', 8),
      call('DecString', '3A9F6C1E5B2D4A7C', cipherKey),
      call('DecString', '414', '0'), call('DecString', 'zz', cipherKey),
      call('SetCal_2', 'not hex', PATH),
    ],
  },
  {
    name: 'passwords and reset',
    setup: 'key',
    messages: () => [
      call('SetWritePassword', PW, PW, '11111111', '22222222', PATH),
      call('YWrite', 0, 1, PW, PW, PATH), call('YWrite', 0, 1, '11111111', '22222222', PATH),
      call('SetReadPassword', '11111111', '22222222', '33333333', '44444444', PATH),
      call('YRead', 0, 1, PW, PW, PATH), call('YRead', 0, 1, '33333333', '44444444', PATH),
      call('sWriteEx', 9, PATH), call('ReSet', PATH), call('sRead', PATH),
    ],
  },
  {
    name: 'refusals: paths, addresses, texts and arguments',
    setup: 'key; unopenable 0',
    messages: () => [
      call('GetVersion', '/dev/null'), call('GetVersion', 'vhid:0'), call('FindPort', 0),
      call('YRead', 70000, 1, PW, PW, SECOND), call('YWrite', -1, 1, PW, PW, SECOND),
      call('YRead', 0, 65536, PW, PW, SECOND), call('YWriteString', '', 0, PW, PW, SECOND),
      call('YWriteString', '\u0000abc', 0, PW, PW, SECOND), call('GetVersion', 5),
      call('GetVersion'), call('SetBuf', '7', 3), call('GetBuf', 3), call('SetBuf', true, 4),
      call('GetBuf', 4), call('GetBuf', { number: 'NaN' }), call('GetBuf', { undefined: true }),
      call('GetBuf', { number: '-0' }), call('GetVersion', [SECOND]), call('GetVersion', null),
      call('GetVersion', 'x'.repeat(300)), call('getversion', SECOND),
      { id: 91, call: 'GetBuf', args: 0 }, { id: 92, args: [0] },
      { id: 93, call: 'SetBuf', args: [1, { number: 'eleven' }] },
      { id: 94, call: 'GetBuf', args: [0], buffers: { data: [2040, [1]] } },
    ],
  },
  {
    name: 'messages that are not calls',
    setup: 'key',
    messages: () => [
      Buffer.from('{"id":95,"call":"GetBuf","args":[0]'),
      Buffer.from('{"id":96,"call":"YWriteString","args":["\xff\xfe ok",0,"FFFFFFFF","FFFFFFFF","vhid:0"]}', 'latin1'),
      call('YReadString', 0, 6, PW, PW, PATH), Buffer.from('[]'), Buffer.from(''),
      Buffer.from(`{"id":97,"call":"GetBuf","args":${'['.repeat(70)}${']'.repeat(70)}}`),
      Buffer.from('{"call":"GetBuf","args":[0],"id":98.5}'),
    ],
  },
  {
    name: 'a batch, answered in order as one message',
    setup: 'key',
    messages: () => [
      {
        batch: [
          JSON.stringify(call('SetBuf', 7, 3)), '{not json', JSON.stringify(call('GetBuf', 3)),
          JSON.stringify(call('YWriteString', 'batch é', 0, PW, PW, PATH)),
          JSON.stringify(call('YReadString', 0, 7, PW, PW, PATH)),
          JSON.stringify(call('DecString', 'a\ud800', '0')),
        ],
      },
      { batch: [] }, { batch: 'no' }, call('GetBuf', 3),
    ],
  },
  {
    name: 'faults on the bus',
    setup: 'key; fault 0 send-fails; key report=9',
    messages: () => [
      call('GetVersion', PATH), call('GetVersion', PATH), call('GetID_1', SECOND),
      call('YRead', 0, 8, PW, PW, SECOND), call('EncString', 'longer than one report', SECOND),
    ],
  },
];

test('the module answers as the native virtual host', async (t) => {
  need(hostPath, 'NPTARVIK6_BRIDGE_VIRTUAL');
  const core = await loadCore();
  for (const c of cases) {
    await t.test(c.name, () => {
      const messages = c.messages();
      const host = hostAnswers(c.setup, messages);
      assert.equal(host.status, 0, host.stderr);
      assert.equal(core.setup(c.setup), 0);
      const module = messages.flatMap((message) => core.answer(bytesOf(message)));
      assert.deepEqual(module, host.answers);
      // A case that answers nothing proves nothing.
      assert.ok(module.length >= messages.length - 1);
    });
  }
});

test('a setup mistake is refused with the host\'s words, and the bus kept', async () => {
  need(hostPath, 'NPTARVIK6_BRIDGE_VIRTUAL');
  const core = await loadCore();
  assert.equal(core.setup('key version=9'), 0);
  for (const mistake of ['bogus', 'key version=', 'fault 3 open-fails', 'key id=12', 'foreign vendor=zz']) {
    const host = hostAnswers(mistake, []);
    assert.equal(host.status, 2);
    const why = core.setup(mistake);
    assert.equal(typeof why, 'string');
    assert.equal(host.stderr, `nptarvik6-bridge-virtual: NPTARVIK6_VIRTUAL_SETUP: ${why}\n`);
  }
  assert.deepEqual(core.answer(JSON.stringify({ id: 1, call: 'GetVersion', args: [PATH] })),
                   ['{"id":1,"result":9,"LastError":0}']);
});

test('setup starts a new key object, as a new host process does', async () => {
  const core = await loadCore();
  assert.equal(core.setup('key'), 0);
  core.answer(JSON.stringify({ id: 1, call: 'SetBuf', args: [5, 0] }));
  core.answer(JSON.stringify({ id: 2, call: 'GetVersion', args: ['/dev/null'] }));
  assert.equal(core.setup('key'), 0);
  assert.deepEqual(core.answer(JSON.stringify({ id: 3, call: 'GetBuf', args: [0] })),
                   ['{"id":3,"result":0,"LastError":0}']);
});
