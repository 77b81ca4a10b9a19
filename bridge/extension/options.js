// The options page: the administrator's sites (fixed), the user's own
// choices (editable) and the sites refused for this browser session.
"use strict";
(() => {
  const api = globalThis.browser || globalThis.chrome;
  const element = (id) => document.getElementById(id);

  function item(text, buttonText, onClick) {
    const entry = document.createElement("li");
    entry.textContent = text + " ";
    if (buttonText) {
      const button = document.createElement("button");
      button.textContent = buttonText;
      button.addEventListener("click", async () => {
        await onClick();
        load();
      });
      entry.append(button);
    } else {
      entry.className = "fixed";
    }
    return entry;
  }

  async function load() {
    const { managed, user, session } = await Permissions.readAll(api);
    const { presetProblems } = await api.storage.local.get("presetProblems");
    const allowed = [], denied = [];
    for (const origin of managed.allowed) allowed.push(item(origin + " (set by your administrator)"));
    for (const origin of managed.denied) denied.push(item(origin + " (set by your administrator)"));
    for (const [origin, choice] of Object.entries(user.origins).sort()) {
      if (managed.allowed.has(origin) || managed.denied.has(origin)) continue;
      const forget = () => Permissions.recordUserChoice(api, origin, undefined);
      (choice === "allow" ? allowed : denied).push(item(origin, "Remove", forget));
    }
    element("allowed").replaceChildren(...allowed);
    element("denied").replaceChildren(...denied);
    element("session").replaceChildren(...[...session].map((origin) =>
      item(origin, "Forget", () => Permissions.forgetSessionRefusal(api, origin))));
    const ask = element("ask");
    ask.checked = managed.ask !== undefined ? managed.ask : user.ask;
    ask.disabled = managed.ask !== undefined;
    const problems = [...managed.problems, ...(presetProblems || [])];
    element("problems").replaceChildren(...problems.map((text) => item(text)));
    element("problems-box").hidden = problems.length === 0;
  }

  element("add").addEventListener("submit", async (event) => {
    event.preventDefault();
    const typed = element("origin").value.trim();
    let origin = Permissions.normalizeOrigin(typed);
    if (!origin) {
      // A whole address is fine here: the site is what counts.
      try {
        origin = Permissions.normalizeOrigin(new URL(typed).origin);
      } catch (notAnAddress) {
        origin = null;
      }
    }
    if (!origin) {
      element("problem").textContent = typed + " is not a site's address (https://example.com)";
      return;
    }
    if (!Permissions.isSecureOrigin(origin)) {
      element("problem").textContent = origin + " is a plain http site: anyone on the network " +
          "could put script in its pages, so only an administrator's policy can allow it";
      return;
    }
    element("problem").textContent = "";
    await Permissions.recordUserChoice(api, origin, "allow");
    element("origin").value = "";
    load();
  });
  element("ask").addEventListener("change", (event) => {
    api.storage.local.set({ askNewOrigins: event.target.checked });
  });
  load();
})();
