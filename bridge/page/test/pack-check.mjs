// What `npm pack` would ship, from a copy of this folder so that the source
// tree gets no dist/: exactly the package's files, every path package.json
// names among them, under the library's version.
//
//   node --test test/pack-check.mjs
//   environment: NPTARVIK6_NPM (default npm), NPTARVIK6_PACK_DIR (where the
//   copy goes for the time of the test; default the system's temporary folder)
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { fileURLToPath } from "node:url";
import { versionOf } from "../build.mjs";

const packageDir = fileURLToPath(new URL("..", import.meta.url));
const shipped = ["README.md", "dist/nptarvik6.mjs", "nptarvik6.d.ts", "nptarvik6.js", "package.json"];

// Every file path package.json points at.
function namedPaths(manifest) {
  const paths = [manifest.main, manifest.module, manifest.types];
  const walk = (target) => {
    if (typeof target === "string") paths.push(target);
    else if (target && typeof target === "object") Object.values(target).forEach(walk);
  };
  walk(manifest.exports);
  return [...new Set(paths.filter(Boolean).map((path) => path.replace(/^\.\//, "")))];
}

test("npm pack ships the library, its ES module and its declarations", (t) => {
  const parent = process.env.NPTARVIK6_PACK_DIR || tmpdir();
  mkdirSync(parent, { recursive: true });
  const work = mkdtempSync(join(parent, "pack-"));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const skipped = new Set(["node_modules", "dist"]);
  cpSync(packageDir, work, {
    recursive: true,
    filter: (path) => !skipped.has(basename(path)) && !path.endsWith(".tgz"),
  });

  const output = execFileSync(process.env.NPTARVIK6_NPM || "npm", ["pack", "--dry-run", "--json"],
                              { cwd: work, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  const [pack] = JSON.parse(output);
  const files = pack.files.map((file) => file.path).sort();
  assert.deepEqual(files, shipped);

  const manifest = JSON.parse(readFileSync(join(packageDir, "package.json"), "utf8"));
  for (const path of namedPaths(manifest)) assert.ok(files.includes(path), `${path} is shipped`);
  assert.equal(pack.name, "nptarvik6");
  assert.equal(pack.version, versionOf(readFileSync(join(packageDir, "nptarvik6.js"), "utf8")));
});
