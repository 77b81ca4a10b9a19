// The question to the user. The answer is stored here, before the window
// closes, so that it holds whatever happened to the background meanwhile;
// the background learns of it from the message below or from the window's
// closing. Closing the window without an answer refuses the site until the
// browser restarts (the background sees the window go).
"use strict";
(() => {
  const api = globalThis.browser || globalThis.chrome;
  const origin = Permissions.normalizeOrigin(new URLSearchParams(location.search).get("origin"));
  if (!origin) {
    window.close();
    return;
  }
  // Plain text, the name in its ASCII form as the address bar shows it.
  document.getElementById("origin").textContent = origin;
  // The question's record names its window from now on, whatever becomes of
  // the background that opened it: a background started again knows the
  // window and sees it close.
  (async () => {
    const name = "question:" + origin;
    const { id } = await api.windows.getCurrent();
    const stored = (await api.storage.session.get(name))[name];
    if (stored && stored.windowId == null) {
      await api.storage.session.set({ [name]: Object.assign({}, stored, { windowId: id }) });
    }
  })().catch(() => {});
  const decide = async (choice) => {
    for (const button of document.querySelectorAll("button")) button.disabled = true;
    try {
      await Permissions.recordUserChoice(api, origin, choice);
      await api.runtime.sendMessage({ nptarvik6Answered: origin });
    } catch (backgroundAsleep) {
      // Stored all the same; the background reads it when the window goes.
    }
    window.close();
  };
  document.getElementById("allow").addEventListener("click", () => decide("allow"));
  document.getElementById("deny").addEventListener("click", () => decide("deny"));
})();
