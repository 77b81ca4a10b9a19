"use strict";
(() => {
  const api = globalThis.browser || globalThis.chrome;
  const origin = new URLSearchParams(location.search).get("origin") || "";
  document.getElementById("origin").textContent = origin;
  const decide = (allowed) => {
    api.runtime.sendMessage({ nptarvik6Decision: allowed, origin }).finally(() => window.close());
  };
  document.getElementById("allow").addEventListener("click", () => decide(true));
  document.getElementById("deny").addEventListener("click", () => decide(false));
  // Closing the window without choosing denies, for this time only.
  window.addEventListener("beforeunload", () => {
    api.runtime.sendMessage({ nptarvik6Decision: "closed", origin });
  });
})();
