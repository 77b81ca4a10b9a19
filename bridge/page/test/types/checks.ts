// What the declarations must take, and what they must refuse (each line after
// a @ts-expect-error has to fail to compile).
import { open, status, type ErrorCode, type Key, type KeyStatus } from "nptarvik6";

// LastError changes with every call: a check must not narrow it for the
// checks after the next call.
export async function checksInTurn(key: Key, path: string): Promise<boolean> {
  await key.GetID_1(path);
  if (key.LastError !== 0) return false;
  await key.GetID_2(path);
  return key.LastError !== -92 && key.LastError !== -93;
}

export async function misuse(): Promise<unknown[]> {
  const key = await open();
  const seen: unknown[] = [];
  // @ts-expect-error: a path is a text
  seen.push(await key.GetVersion(0));
  // @ts-expect-error: YRead takes five arguments
  seen.push(await key.YRead(0, 8, "FFFFFFFF", "FFFFFFFF"));
  // @ts-expect-error: no such method
  seen.push(await key.GetVersion2("vhid:0"));
  // @ts-expect-error: LastError is the library's to set
  key.LastError = 0;
  // @ts-expect-error: FindPort gives undefined when it finds nothing
  const path: string = await key.FindPort(0);
  // @ts-expect-error: not an error code
  const code: ErrorCode = "missing";
  // @ts-expect-error: not a status of the key
  const keyStatus: KeyStatus = -1;
  // @ts-expect-error: status() gives null for an extension it did not find
  const extension: string = (await status()).extension;
  seen.push(path, code, keyStatus, extension);
  return seen;
}
