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
require('./lib/async.js').addAsyncCalls(native);

// Options never come from the prototype chain, as the native side reads
// them: a value found only there is left out. A getter runs once.
function own(options, key) {
  const value = options[key];
  if (value === undefined || Object.prototype.hasOwnProperty.call(options, key)) return value;
  return key in options ? undefined : value;
}

// splitMarkdown reads its option fields here, in the order the native
// function would, and hands over their values: a property read through
// Node-API costs about as much as splitting a short page. Every check,
// default and error stays native. A field that is present but not plainly
// of its type (and the headings' array, whose elements the native side
// reads before the next field) stops the reads here: the native side
// looks up the rest, after its check of that field, as it always does.
const splitMarkdownFields = native.splitMarkdownFields;
delete native.splitMarkdownFields;
const splitMarkdownNative = native.splitMarkdown;
native.splitMarkdown = function splitMarkdown(markdown, options) {
  // Input that is not a string fails before any option is read.
  if (typeof markdown !== 'string') return splitMarkdownNative(markdown, options);
  if (options === undefined || options === null) {
    return splitMarkdownFields(markdown, undefined, undefined, undefined, undefined, undefined, undefined);
  }
  const headers = own(options, 'headersToSplitOn');
  if (headers !== undefined) return splitMarkdownFields(markdown, options, headers);
  const eachLine = own(options, 'returnEachLine');
  if (eachLine !== undefined && typeof eachLine !== 'boolean') return splitMarkdownFields(markdown, options, headers, eachLine);
  const strip = own(options, 'stripHeaders');
  if (strip !== undefined && typeof strip !== 'boolean') return splitMarkdownFields(markdown, options, headers, eachLine, strip);
  const size = own(options, 'chunkSize');
  if (size !== undefined && typeof size !== 'number') return splitMarkdownFields(markdown, options, headers, eachLine, strip, size);
  return splitMarkdownFields(markdown, options, headers, eachLine, strip, size, own(options, 'chunkOverlap'));
};

require('./lib/encoding.js').bindEncodings(native);

module.exports = native;
