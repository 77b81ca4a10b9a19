// What both demo pages share: the formats of results, one table row per
// step, and the summary. Plain ES5, so that it runs in older NPAPI browsers.
var failures = 0;
var stepNumber = 0;

function pad(text, width) {
  while (text.length < width) text = "0" + text;
  return text;
}

function hex32(value) {
  return "0x" + pad((value >>> 0).toString(16).toUpperCase(), 8);
}

function bytesToHex(bytes) {
  var parts = [];
  for (var i = 0; i < bytes.length; i++) parts.push(pad(bytes[i].toString(16).toUpperCase(), 2));
  return parts.join(" ");
}

function quoted(text) {
  return JSON.stringify(text);
}

function sameAs(expected, what) {
  return function (value) { return value === expected ? null : what + " differs"; };
}

// Shows one finished call as a row of the table and on the console. The step
// fails when the call threw, when LastError is not 0 or when verify() names a
// problem with the result.
function showStep(title, callText, result, lastError, error, show, verify) {
  var failed = error !== null || lastError !== 0;
  var shown = error !== null ? error : result === undefined ? "undefined" : (show || String)(result);
  if (!failed && verify) {
    var problem = verify(result);
    if (problem) {
      failed = true;
      shown += "  (" + problem + ")";
    }
  }
  if (failed) failures++;
  var row = document.createElement("tr");
  row.className = failed ? "failed" : "ok";
  var cells = [[String(++stepNumber), "number"], [title, ""], [callText, "call"],
               [shown, "result"], [String(lastError), "number"],
               [failed ? "FAILED" : "ok", "state"]];
  for (var i = 0; i < cells.length; i++) {
    var cell = document.createElement("td");
    cell.textContent = cells[i][0];
    if (cells[i][1]) cell.className = cells[i][1];
    row.appendChild(cell);
  }
  document.getElementById("steps").appendChild(row);
  console.log((failed ? "FAILED " : "ok     ") + title + ": " + callText + " = " + shown +
              " (LastError " + lastError + ")");
}

function finish() {
  var summary = document.getElementById("summary");
  summary.textContent = stepNumber + " steps, " + failures + " failed";
  summary.className = failures === 0 ? "" : "failed";
  console.log(summary.textContent);
  window.pageStatus = failures === 0 ? "passed" : "failed";
}

