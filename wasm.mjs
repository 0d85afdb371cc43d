// ES module entry of `brivel/wasm`: the same objects as require('brivel/wasm').
import brivel from './wasm.js';

export const {
  htmlToMarkdown,
  htmlToMarkdownBytes,
  htmlToMarkdownAsync,
  htmlToMarkdownBytesAsync,
  htmlToMarkdownChunks,
  splitMarkdown,
  MarkdownStream,
  createMarkdownStream,
} = brivel;

export default brivel;
