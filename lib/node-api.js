'use strict';
// The Node.js exports over a loaded binding: the shared JavaScript layer,
// plus createMarkdownStream (Node.js streams).
const { wrapBinding } = require('./api.js');
const { bindMarkdownStream } = require('./stream.js');
const { bindEncodings } = require('./encoding.js');

function nodeExports(binding, backend) {
  const brivel = wrapBinding(binding);
  // Page encodings other than UTF-8 are decoded here, with the platform's
  // TextDecoder, before the string path.
  bindEncodings(brivel);
  brivel.createMarkdownStream = bindMarkdownStream(brivel.MarkdownStream);
  // Which build serves this process ('native' or 'wasm'): not an export,
  // but there for tests and diagnostics.
  Object.defineProperty(brivel, 'backend', { value: backend, enumerable: false });
  return brivel;
}

module.exports = { nodeExports };
