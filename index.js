'use strict';
// The package's Node.js entry: the native module where one loads, else the
// WebAssembly build (see lib/backend.js), under the same JavaScript layer.
const { loadBinding } = require('./lib/backend.js');
const { nodeExports } = require('./lib/node-api.js');

const loaded = loadBinding();
module.exports = nodeExports(loaded.binding, loaded.backend);
