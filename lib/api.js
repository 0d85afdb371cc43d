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
// The read of one field, each with its key written out: the
// engine keeps what it learns about a property read per place in the code,
// and one read site shared by five keys is one it stops learning at (every
// read then takes the slow general path). Each of these sees one key,
// mostly on one shape of options object. splitMarkdown's fields first.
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

// htmlToMarkdown's fields.
function ownOrigin(options) {
  const value = options.origin;
  if (value === undefined || Object.prototype.hasOwnProperty.call(options, 'origin')) return value;
  return 'origin' in options ? undefined : value;
}
function ownCleanUrls(options) {
  const value = options.cleanUrls;
  if (value === undefined || Object.prototype.hasOwnProperty.call(options, 'cleanUrls')) return value;
  return 'cleanUrls' in options ? undefined : value;
}
function ownClean(options) {
  const value = options.clean;
  if (value === undefined || Object.prototype.hasOwnProperty.call(options, 'clean')) return value;
  return 'clean' in options ? undefined : value;
}
function ownPlugins(options) {
  const value = options.plugins;
  if (value === undefined || Object.prototype.hasOwnProperty.call(options, 'plugins')) return value;
  return 'plugins' in options ? undefined : value;
}
function ownWrapWidth(options) {
  const value = options.wrapWidth;
  if (value === undefined || Object.prototype.hasOwnProperty.call(options, 'wrapWidth')) return value;
  return 'wrapWidth' in options ? undefined : value;
}
function ownLimits(options) {
  const value = options.limits;
  if (value === undefined || Object.prototype.hasOwnProperty.call(options, 'limits')) return value;
  return 'limits' in options ? undefined : value;
}

function wrapSplitMarkdown(binding) {
  const splitMarkdownFields = binding.splitMarkdownFields;
  const splitMarkdownNative = binding.splitMarkdown;
  return function splitMarkdown(markdown, options) {
    // Input that is not a string fails before any option is read.
    if (typeof markdown !== 'string') return splitMarkdownNative(markdown, options);
    if (options === undefined || options === null) return splitMarkdownFields(markdown);
    // `present` has bit i set for each field i read that is not undefined.
    const headers = ownHeaders(options);
    if (headers !== undefined) return splitMarkdownFields(markdown, options, 1, headers);
    const eachLine = ownEachLine(options);
    let present = 0;
    if (eachLine !== undefined) {
      present = 2;
      if (typeof eachLine !== 'boolean') return splitMarkdownFields(markdown, options, present, headers, eachLine);
    }
    const strip = ownStrip(options);
    if (strip !== undefined) {
      present |= 4;
      if (typeof strip !== 'boolean') return splitMarkdownFields(markdown, options, present, headers, eachLine, strip);
    }
    const size = ownSize(options);
    if (size !== undefined) {
      present |= 8;
      if (typeof size !== 'number') return splitMarkdownFields(markdown, options, present, headers, eachLine, strip, size);
    }
    const overlap = ownOverlap(options);
    if (overlap !== undefined) present |= 16;
    return splitMarkdownFields(markdown, options, present, headers, eachLine, strip, size, overlap);
  };
}

// htmlToMarkdown reads its option fields here the same way (the order is
// the native side's: origin, cleanUrls, clean, plugins, wrapWidth, limits),
// up to the first that is present and not plainly of its type, or a record
// the native side reads inside before the next field (a clean record,
// plugins). Options that are not an object are left to the native side
// whole, and so is input that is not a string, which fails before any
// option is read. The native call returns the Markdown's string when the
// result holds nothing else: the object literal here costs less than
// making the object through Node-API.
function resultOf(value) {
  return typeof value === 'string' ? { markdown: value } : value;
}

function wrapHtmlToMarkdown(binding) {
  const fieldsNative = binding.htmlToMarkdownFields;
  if (typeof fieldsNative !== 'function') return binding.htmlToMarkdown;
  const native = binding.htmlToMarkdown;
  return function htmlToMarkdown(html, options) {
    if (typeof html !== 'string') return native(html, options);
    if (options === undefined || options === null) return resultOf(fieldsNative(html));
    if (typeof options !== 'object' && typeof options !== 'function') return resultOf(fieldsNative(html, options));
    // `present` has bit i set for each field i read that is not undefined.
    const origin = ownOrigin(options);
    let present = origin === undefined ? 0 : 1;
    if (present !== 0 && typeof origin !== 'string') return resultOf(fieldsNative(html, options, present, origin));
    const cleanUrls = ownCleanUrls(options);
    if (cleanUrls !== undefined) {
      present |= 2;
      if (typeof cleanUrls !== 'boolean') return resultOf(fieldsNative(html, options, present, origin, cleanUrls));
    }
    const clean = ownClean(options);
    if (clean !== undefined) {
      present |= 4;
      if (typeof clean !== 'boolean') return resultOf(fieldsNative(html, options, present, origin, cleanUrls, clean));
    }
    const plugins = ownPlugins(options);
    if (plugins !== undefined) {
      return resultOf(fieldsNative(html, options, present | 8, origin, cleanUrls, clean, plugins));
    }
    const wrapWidth = ownWrapWidth(options);
    if (wrapWidth !== undefined) {
      present |= 16;
      if (typeof wrapWidth !== 'number') {
        return resultOf(fieldsNative(html, options, present, origin, cleanUrls, clean, plugins, wrapWidth));
      }
    }
    const limits = ownLimits(options);
    if (limits !== undefined) present |= 32;
    return resultOf(fieldsNative(html, options, present, origin, cleanUrls, clean, plugins, wrapWidth, limits));
  };
}

function wrapHtmlToMarkdownBytes(binding) {
  const bareNative = binding.htmlToMarkdownBytesBare;
  if (typeof bareNative !== 'function') return binding.htmlToMarkdownBytes;
  return function htmlToMarkdownBytes(html, options) {
    return resultOf(bareNative(html, options));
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
    htmlToMarkdown: wrapHtmlToMarkdown(binding),
    htmlToMarkdownBytes: wrapHtmlToMarkdownBytes(binding),
    htmlToMarkdownAsync: binding.htmlToMarkdownAsync,
    htmlToMarkdownBytesAsync: binding.htmlToMarkdownBytesAsync,
    htmlToMarkdownChunks: binding.htmlToMarkdownChunks,
    splitMarkdown: wrapSplitMarkdown(binding),
    MarkdownStream: binding.MarkdownStream,
  });
}

module.exports = { wrapBinding, addAsyncCalls };
