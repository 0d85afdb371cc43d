'use strict';
// Loads the native module built by `npm install` (scripts/build.js).
const path = require('node:path');

let native;
try {
  native = require(path.join(__dirname, 'build', 'Release', 'brivel.node'));
} catch (e) {
  const err = new Error(
    `brivel: the native module could not be loaded (${e.message}). ` +
      'Run `npm install` (or `npm run build`) in the package folder to build it; it needs CMake and a C++20 compiler.'
  );
  err.cause = e;
  throw err;
}

native.createMarkdownStream = require('./lib/stream.js').bindMarkdownStream(native.MarkdownStream);

module.exports = native;
