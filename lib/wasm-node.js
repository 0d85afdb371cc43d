'use strict';
// The WebAssembly build in Node.js: wasm/brivel.wasm instantiated with
// emnapi's Node-API runtime and node:wasi, synchronously, so that
// require('brivel') can fall back to it like to any native module. It
// exports what the native module exports.
const fs = require('node:fs');
const path = require('node:path');

const wasmPath = path.join(__dirname, '..', 'wasm', 'brivel.wasm');

// node:wasi warns that it is experimental when first loaded (Node.js 20):
// the module uses it only to write a message should it ever abort, and a
// user of the package has no use for the warning.
function requireQuietly(id) {
  const emitWarning = process.emitWarning;
  process.emitWarning = function (warning, ...rest) {
    const type = typeof rest[0] === 'string' ? rest[0] : rest[0]?.type;
    if (type === 'ExperimentalWarning' && /WASI/.test(String(warning))) return;
    return emitWarning.call(this, warning, ...rest);
  };
  try {
    return require(id);
  } finally {
    process.emitWarning = emitWarning;
  }
}

function loadWasmBinding() {
  const { instantiateNapiModuleSync } = require('@emnapi/core');
  const { getDefaultContext } = require('@emnapi/runtime');
  const { WASI } = requireQuietly('node:wasi');
  // The module reads no files, arguments or environment; WASI is there for
  // the C library's start-up and its clock.
  const wasi = new WASI({ version: 'preview1', args: [], env: {}, returnOnExit: true });
  const { napiModule } = instantiateNapiModuleSync(fs.readFileSync(wasmPath), {
    context: getDefaultContext(),
    wasi,
    overwriteImports(importObject) {
      importObject.env = { ...importObject.env, ...importObject.napi, ...importObject.emnapi };
      return importObject;
    },
  });
  return napiModule.exports;
}

module.exports = { loadWasmBinding, wasmPath };
