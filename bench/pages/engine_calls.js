// Times single calls on the plug-in's scripted object in the engine, next to
// a read of its LastError property: the plainest thing a page does with the
// plug-in, so the floor every call is compared with. Two more cases split a
// call key.GetBuf(0) in its halves: reading key.GetBuf alone (the engine
// looks the name up and makes a new function object on every read), and
// calling a method read once before the loop.
//
// Each case runs in a loop of its own (no closure call per iteration to blur
// the figure), sized to take about settings.sampleMs per sample; the rounds
// visit the cases in turn, so a busy moment on the machine touches every case
// alike, and a case's figure is the median of its rounds.
//
// The page logs one line "engine_calls {JSON}" for programs and a few lines
// for people, and ends with window.pageStatus: "failed" when any call gave
// another result or LastError than a factory-new key gives, so a figure never
// stands for calls that did something else.
"use strict";

function runEngineCalls(settings) {
  // Lines go to the console, which the page runner prints as they come, and
  // to the page for whoever looks at it; not to an element named "log", which
  // the runner would print a second time at the end.
  const out = document.getElementById("figures");
  const say = (line) => {
    console.log(line);
    if (out) out.textContent += line + "\n";
  };
  const hasPerformance = window.performance && typeof performance.now === "function";
  // A function each, not two arrows in one conditional: this engine's
  // parser rejects the whole file for that.
  const now = hasPerformance
    ? function () {
        return performance.now();
      }
    : function () {
        return Date.now();
      };
  // The smallest step the clock takes (whole milliseconds in some engines):
  // samples are sized so that it stays far below them.
  let resolution = Infinity;
  for (let i = 0; i < 5; i++) {
    const start = now();
    let next = now();
    while (next === start) next = now();
    resolution = Math.min(resolution, next - start);
  }

  const key = document.getElementById("key");
  const path = key.FindPort(0);
  if (typeof path !== "string" || key.LastError !== 0) {
    say("FAIL FindPort(0) found no key (LastError " + key.LastError + ")");
    window.pageStatus = "failed";
    return;
  }
  const kByte = 42;
  key.SetBuf(kByte, 0);

  // Each run returns what its calls summed, which `expect` knows for n calls;
  // LastError must still be 0 afterwards (GetBuf and the read keep it).
  const cases = [
    {
      name: "loop",
      note: "the empty loop: what every figure below includes",
      run(n) {
        let sum = 0;
        for (let i = 0; i < n; i++) sum += i & 1;
        return sum;
      },
      expect: (n) => Math.floor(n / 2),
    },
    {
      name: "LastError",
      note: "property read, the floor",
      run(n) {
        let sum = 0;
        for (let i = 0; i < n; i++) sum += key.LastError;
        return sum;
      },
      expect: () => 0,
    },
    {
      name: "GetBuf(0)",
      run(n) {
        let sum = 0;
        for (let i = 0; i < n; i++) sum += key.GetBuf(0);
        return sum;
      },
      expect: (n) => kByte * n,
    },
    {
      name: "GetVersion(path)",
      note: "one request to the virtual key and its answer, under the key lock",
      run(n) {
        let sum = 0;
        for (let i = 0; i < n; i++) sum += key.GetVersion(path);
        return sum;
      },
      expect: (n) => n,
    },
    {
      name: "held GetBuf.call(key, 0)",
      note: "the method read once before the loop",
      run(n) {
        const getBuf = key.GetBuf;
        let sum = 0;
        for (let i = 0; i < n; i++) sum += getBuf.call(key, 0);
        return sum;
      },
      expect: (n) => kByte * n,
    },
    {
      name: "GetBuf",
      note: "reading the method without calling it",
      run(n) {
        let sum = 0;
        for (let i = 0; i < n; i++) if (key.GetBuf) sum++;
        return sum;
      },
      expect: (n) => n,
    },
  ];

  let failed = false;
  const time = (c, n) => {
    const start = now();
    const sum = c.run(n);
    const elapsed = now() - start;
    if (sum !== c.expect(n) || key.LastError !== 0) {
      if (!failed) {
        say("FAIL " + c.name + ": " + n + " calls summed to " + sum + " (expected " +
            c.expect(n) + "), LastError " + key.LastError);
      }
      failed = true;
    }
    return elapsed;
  };

  // Warm up (the engine compiles hot loops in tiers), then double the count
  // until one sample takes long enough for the clock's resolution not to matter.
  for (const c of cases) {
    time(c, 1000);
    let n = 1000;
    while (n < 1e9 && time(c, n) < settings.sampleMs) n *= 2;
    c.iterations = n;
    c.samples = [];
  }
  for (let round = 0; round < settings.rounds && !failed; round++) {
    for (const c of cases) c.samples.push((time(c, c.iterations) * 1e6) / c.iterations);
  }
  if (failed) {
    window.pageStatus = "failed";
    return;
  }

  const median = (values) => {
    const sorted = values.slice().sort((a, b) => a - b);
    const middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  };
  const round3 = (x) => Math.round(x * 1000) / 1000;
  const calls = {};
  for (const c of cases) {
    calls[c.name] = {
      median_ns: round3(median(c.samples)),
      min_ns: round3(Math.min(...c.samples)),
      max_ns: round3(Math.max(...c.samples)),
      iterations: c.iterations,
    };
  }
  const floor = calls["LastError"].median_ns;
  const ratios = {};
  for (const name of ["GetBuf(0)", "GetVersion(path)", "held GetBuf.call(key, 0)", "GetBuf"]) {
    ratios[name] = round3(calls[name].median_ns / floor);
  }
  const report = {
    unit: "ns per call",
    rounds: settings.rounds,
    sample_ms: settings.sampleMs,
    clock: hasPerformance ? "performance.now" : "Date.now",
    clock_resolution_ms: resolution,
    user_agent: navigator.userAgent,
    calls: calls,
    ratio_to_floor: ratios,
    getbuf_within_2x_of_floor: ratios["GetBuf(0)"] <= 2,
  };
  say("engine_calls " + JSON.stringify(report));
  for (const c of cases) {
    const figure = calls[c.name];
    say(c.name + ": " + figure.median_ns + " ns (" + figure.min_ns + " to " + figure.max_ns +
        ", " + c.iterations + " calls a sample)" + (c.note ? "  " + c.note : ""));
  }
  for (const name in ratios) say(name + " / LastError: " + ratios[name]);
  window.pageStatus = "passed";
}
