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

// splitMarkdown reads its option fields here, in the order the native
// function would, and hands over their values: a property read through
// Node-API costs about as much as splitting a short page. Only the reads
// move; every check, default and error stays native.
const splitMarkdownFields = native.splitMarkdownFields;
delete native.splitMarkdownFields;
const splitMarkdownNative = native.splitMarkdown;
native.splitMarkdown = function splitMarkdown(markdown, options) {
  // Input that is not a string fails before any option is read.
  if (typeof markdown !== 'string') return splitMarkdownNative(markdown, options);
  if (options === undefined || options === null) return splitMarkdownFields(markdown);
  const { headersToSplitOn, returnEachLine, stripHeaders, chunkSize, chunkOverlap } = options;
  return splitMarkdownFields(markdown, headersToSplitOn, returnEachLine, stripHeaders, chunkSize, chunkOverlap);
};

module.exports = native;
