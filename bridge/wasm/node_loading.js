// Node 18 and later have a fetch that takes URLs only, and this emscripten
// hands it the module's file path: under node the script reads the file
// itself, from beside the script unless the caller's locateFile says where.
if (typeof process == 'object' && typeof process.versions == 'object' &&
    typeof process.versions.node == 'string' && !Module['wasmBinary'] &&
    typeof __dirname == 'string') {
  Module['wasmBinary'] = require('fs').readFileSync(
      Module['locateFile'] ? Module['locateFile']('nptarvik6-core.wasm', __dirname + '/')
                           : require('path').join(__dirname, 'nptarvik6-core.wasm'));
}
