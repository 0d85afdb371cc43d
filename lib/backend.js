'use strict';
// Finds the binding for this process: a local build (build/Release, from
// `npm install` or `npm run build`), then the prebuilt binary that matches
// the platform (prebuilds/<platform>-<arch>/, by node-gyp-build's
// conventions: libc and Node-API tags), then the WebAssembly build, which
// runs everywhere. BRIVEL_BACKEND=native or =wasm takes that one only.
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const localBuild = path.join(root, 'build', 'Release', 'brivel.node');

// The prebuilt binary for this platform: its path (or null) and whether it
// loads here (a binary built against a newer glibc does not).
function findPrebuild() {
  let file = null;
  try {
    // Without a local build, node-gyp-build resolves to the matching
    // prebuild, and throws when there is none.
    const resolved = require('node-gyp-build').resolve(root);
    if (path.relative(path.join(root, 'prebuilds'), resolved).startsWith('..')) return { path: null, loaded: false, error: null };
    file = resolved;
    return { path: file, loaded: true, binding: require(file), error: null };
  } catch (error) {
    return { path: file, loaded: false, error };
  }
}

// The native module, or null with the reasons: `errors` of a local build
// that is there but does not load (a fault worth showing), `mismatch` of a
// prebuilt binary that does not load on this system (an older glibc, say:
// the install said so already).
function loadNative() {
  const errors = [];
  const mismatch = [];
  if (fs.existsSync(localBuild)) {
    try {
      return { binding: require(localBuild), from: localBuild };
    } catch (error) {
      errors.push(error);
    }
  }
  const prebuild = findPrebuild();
  if (prebuild.loaded) return { binding: prebuild.binding, from: prebuild.path };
  if (prebuild.path) mismatch.push(prebuild.error);
  return { binding: null, errors, mismatch };
}

function loadWasm() {
  const { loadWasmBinding, wasmPath } = require('./wasm-node.js');
  return { binding: loadWasmBinding(), from: wasmPath };
}

// { binding, backend: 'native' | 'wasm', from }.
function loadBinding() {
  const wanted = process.env.BRIVEL_BACKEND || '';
  if (wanted !== '' && wanted !== 'native' && wanted !== 'wasm') {
    throw new Error(`brivel: BRIVEL_BACKEND is ${JSON.stringify(wanted)}; it must be "native", "wasm" or unset.`);
  }
  if (wanted !== 'wasm') {
    const native = loadNative();
    if (native.binding) return { binding: native.binding, backend: 'native', from: native.from };
    if (wanted === 'native') {
      const all = [...native.errors, ...native.mismatch];
      const reasons = all.map((e) => e.message).join('; ') || 'none was built and no prebuilt binary matches';
      const err = new Error(`brivel: the native module could not be loaded (${reasons}). ` +
        'Run `npm install` (or `npm run build`) in the package folder to build it; it needs CMake and a C++20 compiler.');
      err.cause = all[0];
      throw err;
    }
    if (native.errors.length > 0) {
      // A local build that is there but does not load (built for another
      // Node.js, a library missing) is a fault worth showing, even when the
      // WebAssembly build can stand in.
      process.emitWarning(`brivel: the native module build/Release/brivel.node could not be loaded (${native.errors.map((e) => e.message).join('; ')}); using the WebAssembly build.`);
    }
  }
  try {
    return { ...loadWasm(), backend: 'wasm' };
  } catch (cause) {
    const err = new Error(`brivel: no native module was found and the WebAssembly build could not be loaded (${cause.message}). ` +
      'Run `npm install` (or `npm run build`, or `npm run build:wasm`) in the package folder.');
    err.cause = cause;
    throw err;
  }
}

module.exports = { loadBinding, findPrebuild };
