"use strict";
(() => {
  const api = globalThis.browser || globalThis.chrome;

  async function load() {
    const stored = await api.storage.local.get(["allowedOrigins", "deniedOrigins", "askNewOrigins"]);
    show("allowed", "allowedOrigins", stored.allowedOrigins || []);
    show("denied", "deniedOrigins", stored.deniedOrigins || []);
    document.getElementById("ask").checked = stored.askNewOrigins !== false;
  }

  function show(listId, key, origins) {
    const list = document.getElementById(listId);
    list.replaceChildren();
    for (const origin of origins) {
      const item = document.createElement("li");
      item.textContent = origin + " ";
      const remove = document.createElement("button");
      remove.textContent = "Remove";
      remove.addEventListener("click", async () => {
        await api.storage.local.set({ [key]: origins.filter((o) => o !== origin) });
        load();
      });
      item.append(remove);
      list.append(item);
    }
  }

  document.getElementById("add").addEventListener("submit", async (event) => {
    event.preventDefault();
    let origin;
    try {
      origin = new URL(document.getElementById("origin").value.trim()).origin;
    } catch (bad) {
      return;
    }
    if (!/^https?:\/\//.test(origin)) return;
    const stored = await api.storage.local.get(["allowedOrigins", "deniedOrigins"]);
    await api.storage.local.set({
      allowedOrigins: [...new Set([...(stored.allowedOrigins || []), origin])],
      deniedOrigins: (stored.deniedOrigins || []).filter((o) => o !== origin),
    });
    document.getElementById("origin").value = "";
    load();
  });
  document.getElementById("ask").addEventListener("change", (event) => {
    api.storage.local.set({ askNewOrigins: event.target.checked });
  });
  load();
})();
