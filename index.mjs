// ES module entry: the same objects as require('brivel').
import brivel from './index.js';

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
