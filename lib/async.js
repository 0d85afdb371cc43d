'use strict';
// htmlToMarkdownAsync and htmlToMarkdownBytesAsync for a backend that has
// none (the WebAssembly build): see lib/api.js, the JavaScript layer every
// entry puts over its binding, where they are.
module.exports = { addAsyncCalls: require('./api.js').addAsyncCalls };
