// The classic script's global, as a page script sees it after
// <script src="nptarvik6.js">: no import, the same declarations.
async function versionOfFirstKey(): Promise<number | undefined> {
  const key: nptarvik6.Key = await nptarvik6.open();
  const path = await key.FindPort(0);
  const version = path === undefined ? undefined : await key.GetVersion(path);
  await key.close();
  return version;
}

async function showState(): Promise<string> {
  const code: nptarvik6.ErrorCode = "closed";
  const { library, extension } = await nptarvik6.status();
  return `${library} ${extension ?? "-"} ${nptarvik6.version} ${nptarvik6.errorCodes[code]} ` +
         `${nptarvik6.methods.length} ${await versionOfFirstKey()}`;
}
