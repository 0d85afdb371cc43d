'use strict';
// The JavaScript layer over a binding (the native module or the WebAssembly
// build: both export the same functions and MarkdownStream), shared by the
// Node.js entry and the browser entry. It requires nothing, so that the
// browser entry can embed it (scripts/build-wasm.js writes wasm/api.mjs).

// splitMarkdown reads its option fields here, in the order the native
// function would, and hands over their values: a property read through
// Node-API costs about as much as splitting a short page. Every check,
// default and error stays native. A field that is present but not plainly
// of its type (and the headings' array, whose elements the native side
// reads before the next field) stops the reads here: the native side
// looks up the rest, after its check of that field, as it always does.
// Options never come from the prototype chain, as the native side reads
// them: a value found only there is left out. A getter runs once.
//
// The read of one field, each with its key written out: the engine keeps
// what it learns about a property read per place in the code, and one read
// site shared by five keys is one it stops learning at (every read then
// takes the slow general path). Each of these sees one key, mostly on one
// shape of options object.
function ownHeaders(options) {
  const value = options.headersToSplitOn;
  if (value === undefined || Object.prototype.hasOwnProperty.call(options, 'headersToSplitOn')) return value;
  return 'headersToSplitOn' in options ? undefined : value;
}
function ownEachLine(options) {
  const value = options.returnEachLine;
  if (value === undefined || Object.prototype.hasOwnProperty.call(options, 'returnEachLine')) return value;
  return 'returnEachLine' in options ? undefined : value;
}
function ownStrip(options) {
  const value = options.stripHeaders;
  if (value === undefined || Object.prototype.hasOwnProperty.call(options, 'stripHeaders')) return value;
  return 'stripHeaders' in options ? undefined : value;
}
function ownSize(options) {
  const value = options.chunkSize;
  if (value === undefined || Object.prototype.hasOwnProperty.call(options, 'chunkSize')) return value;
  return 'chunkSize' in options ? undefined : value;
}
function ownOverlap(options) {
  const value = options.chunkOverlap;
  if (value === undefined || Object.prototype.hasOwnProperty.call(options, 'chunkOverlap')) return value;
  return 'chunkOverlap' in options ? undefined : value;
}

function wrapSplitMarkdown(binding) {
  const splitMarkdownFields = binding.splitMarkdownFields;
  const splitMarkdownNative = binding.splitMarkdown;
  return function splitMarkdown(markdown, options) {
    // Input that is not a string fails before any option is read.
    if (typeof markdown !== 'string') return splitMarkdownNative(markdown, options);
    if (options === undefined || options === null) {
      return splitMarkdownFields(markdown, undefined, undefined, undefined, undefined, undefined, undefined);
    }
    const headers = ownHeaders(options);
    if (headers !== undefined) return splitMarkdownFields(markdown, options, headers);
    const eachLine = ownEachLine(options);
    if (eachLine !== undefined && typeof eachLine !== 'boolean') return splitMarkdownFields(markdown, options, headers, eachLine);
    const strip = ownStrip(options);
    if (strip !== undefined && typeof strip !== 'boolean') return splitMarkdownFields(markdown, options, headers, eachLine, strip);
    const size = ownSize(options);
    if (size !== undefined && typeof size !== 'number') return splitMarkdownFields(markdown, options, headers, eachLine, strip, size);
    return splitMarkdownFields(markdown, options, headers, eachLine, strip, size, ownOverlap(options));
  };
}

// htmlToMarkdownAsync and htmlToMarkdownBytesAsync for any backend. The
// native module converts on the libuv thread pool and brings its own; a
// backend without threads (a WebAssembly build) gets these, which convert
// at once, on the calling thread, and settle the Promise with the result or
// reject it with the error of the synchronous call, as the native ones do.
const asyncPairs = [
  ['htmlToMarkdownAsync', 'htmlToMarkdown'],
  ['htmlToMarkdownBytesAsync', 'htmlToMarkdownBytes'],
];

function addAsyncCalls(api) {
  for (const [name, syncName] of asyncPairs) {
    if (typeof api[name] === 'function') continue;
    const convert = api[syncName];
    // The object literal gives the function its name.
    api[name] = {
      [name](html, options) {
        return new Promise((resolve) => resolve(convert(html, options)));
      },
    }[name];
  }
  return api;
}

// The package's exports over `binding`.
function wrapBinding(binding) {
  return addAsyncCalls({
    htmlToMarkdown: binding.htmlToMarkdown,
    htmlToMarkdownBytes: binding.htmlToMarkdownBytes,
    htmlToMarkdownAsync: binding.htmlToMarkdownAsync,
    htmlToMarkdownBytesAsync: binding.htmlToMarkdownBytesAsync,
    htmlToMarkdownChunks: binding.htmlToMarkdownChunks,
    splitMarkdown: wrapSplitMarkdown(binding),
    MarkdownStream: binding.MarkdownStream,
  });
}

module.exports = { wrapBinding, addAsyncCalls };
