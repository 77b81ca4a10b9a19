// Makes the ES module form of the page library from its one source, the
// classic script nptarvik6.js, which stays as it is for <script src>.
//
//   node build.mjs [--out DIR]    writes DIR/nptarvik6.mjs (DIR: dist/ here)
//
// The module runs the script unchanged and hands out the object it put on the
// window, then puts the window's `nptarvik6` back as it was: importing the
// module adds no global, and a classic copy already on the page keeps its own.
// npm pack runs this first (prepack), so a package always holds a fresh module.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

// The names the script's global object offers; the module exports each.
export const EXPORTS = ["open", "status", "version", "methods", "errorCodes"];

export function versionOf(source) {
  const found = /\bconst VERSION = "([^"]+)";/.exec(source);
  if (!found) throw new Error("nptarvik6.js: no VERSION constant found");
  return found[1];
}

export function moduleText(source) {
  return `// nptarvik6.mjs: the ES module form of nptarvik6.js ${versionOf(source)}, made from it by
// build.mjs; change nptarvik6.js, not this file.
const nptarvik6 = (() => {
  const pageGlobal = Object.getOwnPropertyDescriptor(window, "nptarvik6");
${source.trimEnd()}
  const library = window.nptarvik6;
  if (pageGlobal) Object.defineProperty(window, "nptarvik6", pageGlobal);
  else delete window.nptarvik6;
  return library;
})();
export const { ${EXPORTS.join(", ")} } = nptarvik6;
export default nptarvik6;
`;
}

function main(args) {
  let out = join(here, "dist");
  for (let i = 0; i < args.length; i++) {
    if (args[i] === "--out" && i + 1 < args.length) out = resolve(args[++i]);
    else throw new Error("usage: node build.mjs [--out DIR]");
  }
  const source = readFileSync(join(here, "nptarvik6.js"), "utf8");
  const manifest = JSON.parse(readFileSync(join(here, "package.json"), "utf8"));
  // The package's version is the library's: a page that asks status() must
  // see the version it installed.
  if (manifest.version !== versionOf(source)) {
    throw new Error(`package.json has version ${manifest.version} and nptarvik6.js ` +
                    `${versionOf(source)}: make them equal`);
  }
  mkdirSync(out, { recursive: true });
  writeFileSync(join(out, "nptarvik6.mjs"), moduleText(source));
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    main(process.argv.slice(2));
  } catch (error) {
    console.error("build.mjs: " + error.message);
    process.exit(1);
  }
}
