// The page checks of tests/pages/lib/check.js for pages that use the key
// through the bridge, where every call is awaited. Load it after check.js.
"use strict";

// Awaits a call, then checks its result and the LastError it left.
checkCall = async function (key, name, call, expected, expectedError) {
  const result = await call;
  check(name, result, expected);
  check(name + " LastError", key.LastError, expectedError);
  return result;
};

// Awaits a promise that must reject with an error whose text holds
// `fragment` and, when given, whose code is `code`.
async function checkRejects(name, promise, fragment, code) {
  try {
    await promise;
    failedChecks++;
    log("FAIL " + name + ": no error");
  } catch (error) {
    check(name + " says why", String(error).indexOf(fragment) >= 0, true);
    if (String(error).indexOf(fragment) < 0) log("  the error was: " + error);
    if (code !== undefined) check(name + " code", error.code, code);
  }
}

runChecks = async function (body) {
  try {
    await body();
  } catch (error) {
    failedChecks++;
    log("FAIL uncaught: " + error + (error && error.code ? " (code " + error.code + ")" : ""));
  }
  log(passedChecks + " passed, " + failedChecks + " failed");
  window.pageStatus = failedChecks === 0 ? "passed" : "failed";
};

// Asks the test runner (tests/bridge/browser/run_page.py) to do something
// around the page, and resolves once it says it is done.
let runnerRequests = 0;
function askRunner(action) {
  const number = ++runnerRequests;
  return new Promise((resolve) => {
    const done = () => {
      if (location.hash !== "#done-" + number) return;
      window.removeEventListener("hashchange", done);
      resolve();
    };
    window.addEventListener("hashchange", done);
    log("RUNNER " + action + " " + number);
  });
}

// The outcome of a promise as {value} or {code, message}, for pages that
// check many outcomes together.
async function outcome(promise) {
  try {
    return { value: await promise };
  } catch (error) {
    return { code: error.code, message: String(error) };
  }
}
