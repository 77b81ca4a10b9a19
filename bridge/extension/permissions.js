// Which sites may use the key: the rules and the stored choices behind them,
// shared by the background, the options page and the question window.
//
// Three sources, strongest first:
//   managed  the administrator's lists in the browser's managed storage
//            (policy): {allowedOrigins, deniedOrigins, askNewOrigins}; shown
//            as fixed, never changed here
//   user     what the user allowed or denied, in storage.local:
//            {origins: {"https://a.example": "allow" | "deny"}, askNewOrigins}
//   session  sites whose question was closed unanswered, refused until the
//            browser quits (storage.session)
// A deployment without policies may ship preset.json in the extension folder
// ({"allowedOrigins": [...], "askNewOrigins": false}); each new content of it
// is applied once and only adds sites the user never decided on.
//
// Only secure contexts may be allowed by the user: https, and http on this
// computer (localhost, 127.0.0.1, [::1]) for development. Script injected into
// a plain-http page by anyone on the network would otherwise hold the key, so
// such sites can be allowed by an administrator only.
"use strict";

(function (global) {
  const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);

  // The origin that `text` names, in the browser's own form (lower case, the
  // default port dropped, international names in their ASCII form), or null
  // when it names something else: another scheme, a path, a query, a user.
  function normalizeOrigin(text) {
    if (typeof text !== "string") return null;
    let url;
    try {
      url = new URL(text.trim());
    } catch (notAUrl) {
      return null;
    }
    if (url.protocol !== "https:" && url.protocol !== "http:") return null;
    if (url.username || url.password || url.search || url.hash) return null;
    if (url.pathname !== "/" && url.pathname !== "") return null;
    return url.origin;
  }

  function isSecureOrigin(origin) {
    let url;
    try {
      url = new URL(origin);
    } catch (notAUrl) {
      return false;
    }
    return url.protocol === "https:" || (url.protocol === "http:" && LOOPBACK_HOSTS.has(url.hostname));
  }

  function originList(value) {
    const origins = new Set();
    const problems = [];
    if (Array.isArray(value)) {
      for (const entry of value) {
        const origin = normalizeOrigin(entry);
        if (origin) origins.add(origin);
        else problems.push(String(entry));
      }
    } else if (value !== undefined) {
      problems.push(JSON.stringify(value));
    }
    return { origins, problems };
  }

  // The administrator's lists; empty where the browser has no policy (Firefox
  // rejects the read when no managed storage is set up at all).
  async function readManaged(api) {
    let stored = {};
    try {
      if (api.storage.managed) stored = (await api.storage.managed.get()) || {};
    } catch (noPolicy) {
      stored = {};
    }
    const allowed = originList(stored.allowedOrigins);
    const denied = originList(stored.deniedOrigins);
    return {
      allowed: allowed.origins,
      denied: denied.origins,
      ask: typeof stored.askNewOrigins === "boolean" ? stored.askNewOrigins : undefined,
      problems: [...allowed.problems, ...denied.problems],
    };
  }

  // The user's choices. Earlier versions kept two arrays; they are folded
  // into the map the first time they are read.
  async function readUser(api) {
    const stored = await api.storage.local.get(["origins", "askNewOrigins", "allowedOrigins",
                                                "deniedOrigins"]);
    const origins = Object.assign({}, stored.origins || {});
    if (Array.isArray(stored.allowedOrigins) || Array.isArray(stored.deniedOrigins)) {
      for (const origin of originList(stored.deniedOrigins).origins) origins[origin] ??= "deny";
      for (const origin of originList(stored.allowedOrigins).origins) origins[origin] ??= "allow";
      await api.storage.local.set({ origins });
      await api.storage.local.remove(["allowedOrigins", "deniedOrigins"]);
    }
    return { origins, ask: stored.askNewOrigins !== false };
  }

  async function readSessionRefused(api) {
    if (!api.storage.session) return new Set();
    const stored = await api.storage.session.get("refusedThisSession");
    return new Set(stored.refusedThisSession || []);
  }

  async function readAll(api) {
    const [managed, user, session] = await Promise.all([readManaged(api), readUser(api),
                                                        readSessionRefused(api)]);
    return { managed, user, session };
  }

  // What may happen for `origin`: {verdict: "allow" | "refuse" | "ask", why}.
  function verdict(state, origin) {
    const { managed, user, session } = state;
    if (managed.denied.has(origin)) {
      return { verdict: "refuse", why: origin + " is refused by your administrator" };
    }
    if (managed.allowed.has(origin)) return { verdict: "allow", why: "" };
    if (!isSecureOrigin(origin)) {
      return {
        verdict: "refuse",
        why: "only https pages (and http pages of this computer) may use the key; " + origin +
             " is a plain http site, which only an administrator can allow",
      };
    }
    const choice = user.origins[origin];
    if (choice === "allow") return { verdict: "allow", why: "" };
    if (choice === "deny") {
      return { verdict: "refuse", why: origin + " is on the nptarvik6 bridge's list of refused " +
                                       "sites (see the extension's options)" };
    }
    if (session.has(origin)) {
      return { verdict: "refuse", why: "the question for " + origin + " was closed unanswered; " +
                                       "it is refused until the browser restarts (or allow it in " +
                                       "the extension's options)" };
    }
    const ask = managed.ask !== undefined ? managed.ask : user.ask;
    if (!ask) {
      return { verdict: "refuse", why: origin + " is not on the nptarvik6 bridge's list of " +
                                       "allowed sites (see the extension's options)" };
    }
    return { verdict: "ask", why: "" };
  }

  // A frame whose origin differs from the page in the address bar needs both
  // allowed, and never asks: a page must not be able to ask in the name of
  // sites it embeds, nor an embedded site in the name of the page.
  function frameVerdict(state, frameOrigin, topOrigin) {
    if (frameOrigin === topOrigin) return verdict(state, frameOrigin);
    if (!topOrigin) {
      return { verdict: "refuse", why: "the page in the address bar could not be told" };
    }
    for (const origin of [frameOrigin, topOrigin]) {
      const { verdict: answer, why } = verdict(state, origin);
      if (answer === "refuse") return { verdict: "refuse", why };
      if (answer === "ask") {
        return {
          verdict: "refuse",
          why: "a frame from " + frameOrigin + " inside " + topOrigin + " may use the key only " +
               "when both sites are allowed (" + origin + " is not)",
        };
      }
    }
    return { verdict: "allow", why: "" };
  }

  async function recordUserChoice(api, origin, choice) {
    const { origins } = await readUser(api);
    if (choice === "allow" || choice === "deny") origins[origin] = choice;
    else delete origins[origin];
    await api.storage.local.set({ origins });
    if (choice === "allow" || choice === undefined) await forgetSessionRefusal(api, origin);
  }

  async function refuseForSession(api, origin) {
    if (!api.storage.session) return;
    const refused = await readSessionRefused(api);
    refused.add(origin);
    await api.storage.session.set({ refusedThisSession: [...refused] });
  }

  async function forgetSessionRefusal(api, origin) {
    if (!api.storage.session) return;
    const refused = await readSessionRefused(api);
    if (!refused.delete(origin)) return;
    await api.storage.session.set({ refusedThisSession: [...refused] });
  }

  // Applies a preset file's text once: only a content not applied before
  // counts, and of it only the sites that the previous content did not list
  // and the user has not decided on, so that a site the user removed or
  // refused stays as the user left it.
  async function applyPreset(api, text) {
    const stored = await api.storage.local.get(["presetApplied", "presetOrigins"]);
    if (stored.presetApplied === text) return;
    let preset;
    try {
      preset = JSON.parse(text);
    } catch (malformed) {
      await api.storage.local.set({ presetApplied: text, presetProblems: ["preset.json is not JSON"] });
      return;
    }
    if (!preset || typeof preset !== "object") preset = {};
    const { origins: listed, problems } = originList(preset.allowedOrigins);
    const insecure = [...listed].filter((origin) => !isSecureOrigin(origin));
    for (const origin of insecure) {
      listed.delete(origin);
      problems.push(origin + " (plain http: only managed storage can allow it)");
    }
    const before = new Set(stored.presetOrigins || []);
    const { origins } = await readUser(api);
    for (const origin of listed) {
      if (!before.has(origin) && origins[origin] === undefined) origins[origin] = "allow";
    }
    const update = { origins, presetApplied: text, presetOrigins: [...listed], presetProblems: problems };
    if (typeof preset.askNewOrigins === "boolean") update.askNewOrigins = preset.askNewOrigins;
    await api.storage.local.set(update);
  }

  const Permissions = {
    normalizeOrigin, isSecureOrigin, readAll, readManaged, readUser, verdict, frameVerdict,
    recordUserChoice, refuseForSession, forgetSessionRefusal, applyPreset,
  };
  if (typeof module === "object" && module.exports) module.exports = Permissions;
  global.Permissions = Permissions;
})(globalThis);
