'use strict';
// htmlToMarkdownAsync and htmlToMarkdownBytesAsync for any backend. The
// native module converts on the libuv thread pool and brings its own; a
// backend without threads (a WebAssembly build) gets these, which convert
// at once, on the calling thread, and settle the Promise with the result or
// reject it with the error of the synchronous call, as the native ones do.
const pairs = [
  ['htmlToMarkdownAsync', 'htmlToMarkdown'],
  ['htmlToMarkdownBytesAsync', 'htmlToMarkdownBytes'],
];

function addAsyncCalls(api) {
  for (const [name, syncName] of pairs) {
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

module.exports = { addAsyncCalls };
