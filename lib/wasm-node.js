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

// The module reads no files, arguments or environment: WASI is there for
// the C library's start-up and for the message of an abort, which it
// writes to stderr (fd_write; fd_seek and fd_close come with it). Where
// node:wasi is not to be had (Node.js 18 may want a flag for it), those
// three calls are served here.
function makeWasi() {
  try {
    const { WASI } = requireQuietly('node:wasi');
    return new WASI({ version: 'preview1', args: [], env: {}, returnOnExit: true });
  } catch {
    return minimalWasi();
  }
}

function minimalWasi() {
  const kBadFile = 8; // errno EBADF
  const kNoSys = 52; // errno ENOSYS
  let memory = null;
  return {
    wasiImport: {
      fd_write(fd, iovs, count, written) {
        if (fd !== 1 && fd !== 2) return kBadFile;
        const view = new DataView(memory.buffer);
        let total = 0;
        for (let i = 0; i < count; i++) {
          const base = view.getUint32(iovs + 8 * i, true);
          const length = view.getUint32(iovs + 8 * i + 4, true);
          (fd === 1 ? process.stdout : process.stderr).write(Buffer.from(memory.buffer, base, length));
          total += length;
        }
        view.setUint32(written, total, true);
        return 0;
      },
      fd_seek: () => kNoSys,
      fd_close: () => kBadFile,
    },
    initialize(instance) {
      memory = instance.exports.memory;
      instance.exports._initialize?.();
    },
  };
}

function loadWasmBinding() {
  const { instantiateNapiModuleSync } = require('@emnapi/core');
  const { getDefaultContext } = require('@emnapi/runtime');
  const wasi = makeWasi();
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
