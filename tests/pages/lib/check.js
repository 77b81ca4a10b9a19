// A tiny checker for pages run in the page runner: each check counts, failures
// are logged with what came and what was expected, and the page ends with
// "N passed, N failed" and window.pageStatus for the runner.
"use strict";

let passedChecks = 0;
let failedChecks = 0;

function log(line) {
  console.log(line);
  const element = document.getElementById("log");
  if (element) element.textContent += line + "\n";
}

function show(value) {
  return typeof value === "string" ? JSON.stringify(value) : String(value);
}

function check(name, actual, expected) {
  if (Object.is(actual, expected)) {
    passedChecks++;
  } else {
    failedChecks++;
    log("FAIL " + name + ": got " + show(actual) + ", expected " + show(expected));
  }
}

// Checks a call's result and the LastError it left.
function checkCall(key, name, result, expected, expectedError) {
  check(name, result, expected);
  check(name + " LastError", key.LastError, expectedError);
}

function checkThrows(name, body, fragment) {
  try {
    body();
    failedChecks++;
    log("FAIL " + name + ": no exception");
  } catch (error) {
    check(name + " throws", String(error).indexOf(fragment) >= 0, true);
  }
}

function runChecks(body) {
  try {
    body();
  } catch (error) {
    failedChecks++;
    log("FAIL uncaught: " + error);
  }
  log(passedChecks + " passed, " + failedChecks + " failed");
  window.pageStatus = failedChecks === 0 ? "passed" : "failed";
}

// TEA encryption of an 8-byte block (bytes) under a 16-byte key (bytes), the
// words little-endian: what the virtual key computes for Cal.
function teaEncrypt(block, key) {
  const word = (bytes, at) =>
    (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24)) >>> 0;
  let y = word(block, 0), z = word(block, 4), sum = 0;
  const k = [word(key, 0), word(key, 4), word(key, 8), word(key, 12)];
  for (let i = 0; i < 32; i++) {
    sum = (sum + 0x9e3779b9) >>> 0;
    y = (y + ((((z << 4) >>> 0) + k[0]) ^ (z + sum) ^ ((z >>> 5) + k[1]))) >>> 0;
    z = (z + ((((y << 4) >>> 0) + k[2]) ^ (y + sum) ^ ((y >>> 5) + k[3]))) >>> 0;
  }
  const out = [];
  for (const w of [y, z]) for (let i = 0; i < 4; i++) out.push((w >>> (8 * i)) & 0xff);
  return out;
}
