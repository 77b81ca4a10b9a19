// nptarvik6.d.ts names what nptarvik6.js and the plug-in have: the 32
// methods (the list in src/methods/method_table.h), the error codes with
// their meanings (ERROR_CODES) and the key's status codes with their names
// and meanings (src/device/status.cpp, numbers from status.h). The
// declarations are read with the TypeScript parser, the C++ tables with
// patterns fitted to them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { FakeWindow, loadLibrary } from "./harness.mjs";

const ts = createRequire(import.meta.url)("typescript");
const library = loadLibrary(new FakeWindow());

const read = (path) => readFileSync(new URL(path, import.meta.url), "utf8");
const sorted = (list) => list.slice().sort();

const declarationsText = read("../nptarvik6.d.ts");
const declarations = ts.createSourceFile("nptarvik6.d.ts", declarationsText, ts.ScriptTarget.Latest, true);

function declared(test, name) {
  const found = declarations.statements.find((s) => test(s) && s.name.text === name);
  assert.ok(found, `nptarvik6.d.ts declares ${name}`);
  return found;
}

// The last /** */ comment between `from` and the node, on one line.
function docBefore(node, from) {
  const comments = declarationsText.slice(from, node.getStart()).match(/\/\*\*[\s\S]*?\*\//g);
  if (!comments) return undefined;
  return comments.at(-1).slice(3, -2).replace(/^\s*\*\s?/gm, "").replace(/\s+/g, " ").trim();
}

// The C++ string literals in `text`, joined as the compiler joins them.
function cppString(text) {
  return [...text.matchAll(/"(?:[^"\\]|\\.)*"/g)].map(([literal]) => JSON.parse(literal)).join("");
}

test("the d.ts, nptarvik6.js and the plug-in's method table name the same 32 methods", () => {
  const header = read("../../../src/methods/method_table.h");
  // The list macro's body: its lines up to the first that does not continue.
  const list = /#define NPTARVIK6_FOR_EACH_METHOD\(X\)((?:.*\\\n)*.*)/.exec(header)[1];
  const table = [...list.matchAll(/X\((\w+)\)/g)];
  const count = Number(/kMethodCount = (\d+);/.exec(header)[1]);
  const fromTable = table.map(([, name]) => name);
  const key = declared(ts.isInterfaceDeclaration, "Key");
  const fromDeclarations = key.members.filter(ts.isMethodSignature).map((m) => m.name.text)
    .filter((name) => name !== "close");
  assert.equal(fromTable.length, count);
  assert.deepEqual(sorted(fromDeclarations), sorted(fromTable));
  assert.deepEqual(sorted(library.methods), sorted(fromTable));
});

test("the d.ts's error codes and meanings are ERROR_CODES's", () => {
  const union = declared(ts.isTypeAliasDeclaration, "ErrorCode").type;
  assert.ok(ts.isUnionTypeNode(union));
  const codes = Object.fromEntries(union.types.map((member, i) => [
    member.literal.text, docBefore(member, i === 0 ? union.parent.name.end : union.types[i - 1].end),
  ]));
  assert.deepEqual(codes, { ...library.errorCodes });
});

test("the d.ts's key status codes are the plug-in's, with the same names and meanings", () => {
  const numbers = Object.fromEntries([...read("../../../src/device/status.h")
    .matchAll(/inline constexpr Status (kStatus\w+) = (-?\d+);/g)].map(([, name, n]) => [name, Number(n)]));
  const table = [...read("../../../src/device/status.cpp").matchAll(
    /StatusEntry\s*\{\s*(kStatus\w+),\s*\{\s*("kStatus\w+"),\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\}\s*\}/g)];
  const fromPlugin = table.map(([, constant, name, meaning]) => ({
    name: cppString(name), code: numbers[constant], meaning: cppString(meaning),
  }));
  assert.ok(fromPlugin.some((s) => s.name === "kStatusNoKey" && s.code === -92), "status table read");

  const codes = declared(ts.isInterfaceDeclaration, "KeyStatusCodes");
  const fromDeclarations = codes.members.map((member) => ({
    name: member.name.text, code: Number(member.type.getText()), meaning: docBefore(member, member.pos),
  }));
  const byName = (a, b) => a.name.localeCompare(b.name);
  assert.deepEqual(fromDeclarations.sort(byName), fromPlugin.sort(byName));
});
