// A page script that reads the ID of the first key through the bridge: the
// library as an ES module, as a bundler resolves "nptarvik6". The page has
// a button #read-id and an element #key-id for the outcome.
import nptarvik6, { type BridgeError, type Key, type KeyStatusCodes } from "nptarvik6";

// The status this page explains; any other is shown by number.
const NO_KEY: KeyStatusCodes["kStatusNoKey"] = -92;

function show(text: string): void {
  const element = document.getElementById("key-id");
  if (element) element.textContent = text;
}

function isBridgeError(error: unknown): error is BridgeError {
  return error instanceof Error && typeof (error as Partial<BridgeError>).code === "string";
}

async function readId(): Promise<void> {
  let key: Key | undefined;
  try {
    key = await nptarvik6.open();
    const path = await key.FindPort(0);
    if (key.LastError === NO_KEY || path === undefined) {
      show("No key is attached.");
      return;
    }
    const id = await key.GetID_1(path);
    if (key.LastError !== 0 || id === undefined) {
      show(`The key did not give its ID (status ${key.LastError}).`);
      return;
    }
    // GetID_1 gives a signed 32-bit number; the ID is shown unsigned.
    show(`Key ID ${(id >>> 0).toString(16).toUpperCase().padStart(8, "0")}`);
  } catch (error) {
    if (!isBridgeError(error)) throw error;
    switch (error.code) {
      case "extension-missing":
        show("Install or enable the nptarvik6 bridge extension, then reload this page.");
        break;
      case "host-missing":
        show("Install the nptarvik6 bridge program.");
        break;
      case "version-mismatch": {
        const { library, extension, host } = await nptarvik6.status();
        show(`${error.message} (library ${library}, extension ${extension ?? "none"}, ` +
             `program ${host ?? "not started"})`);
        break;
      }
      case "origin-refused":
      case "user-declined":
        show("This site may not use the key. It can be allowed in the extension's options.");
        break;
      case "timeout":
      case "closed":
        show("The key did not answer in time; try again.");
        break;
      case "too-many-objects":
      case "host-error":
        show(`The page could not use the key: ${error.message}`);
        break;
    }
  } finally {
    await key?.close();
  }
}

document.getElementById("read-id")?.addEventListener("click", () => void readId());
