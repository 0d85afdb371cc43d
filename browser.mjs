// Browser and bundler entry (the `browser` export condition): the
// WebAssembly build, with wasm/brivel.wasm fetched from beside this file,
// under the same JavaScript layer as in Node.js. It exports the same
// functions and MarkdownStream; createMarkdownStream, built on Node.js
// streams, is not here.
import { instantiateNapiModule } from '@emnapi/core';
import { getDefaultContext } from '@emnapi/runtime';
import { WASI } from '@tybys/wasm-util';
import { wrapBinding } from './wasm/api.mjs';
import chunkBuilder from './wasm/chunk-builder.mjs';

const wasmUrl = new URL('./wasm/brivel.wasm', import.meta.url);

const { napiModule } = await instantiateNapiModule(fetch(wasmUrl), {
  context: getDefaultContext(),
  // The module reads no files; WASI is there for the C library's start-up
  // and for a message should it ever abort.
  wasi: new WASI({ version: 'preview1' }),
  overwriteImports(importObject) {
    importObject.env = { ...importObject.env, ...importObject.napi, ...importObject.emnapi };
    return importObject;
  },
});

// The result builder comes as a module rather than compiled by the
// runtime with eval: pages whose Content-Security-Policy forbids eval
// (allowing only 'wasm-unsafe-eval') can use the package.
napiModule.exports.installChunkBuilder(chunkBuilder);
const brivel = wrapBinding(napiModule.exports);

export const {
  htmlToMarkdown,
  htmlToMarkdownBytes,
  htmlToMarkdownAsync,
  htmlToMarkdownBytesAsync,
  htmlToMarkdownChunks,
  splitMarkdown,
  MarkdownStream,
} = brivel;
export default brivel;
