'use strict';
// `brivel/wasm`: the WebAssembly build in Node.js, whatever native module
// there may be; the same exports as `brivel`.
const { loadWasmBinding } = require('./lib/wasm-node.js');
const { nodeExports } = require('./lib/node-api.js');

module.exports = nodeExports(loadWasmBinding(), 'wasm');
