// Types of the browser entry (the `browser` export condition): those of
// the package, less createMarkdownStream, which is built on Node.js streams.
export type {
  HtmlToMarkdownOptions,
  CleanOptions,
  PluginOptions,
  FilterOptions,
  FrontmatterOptions,
  ExtractionOptions,
  TagOverride,
  HeadingTagId,
  SplitterOptions,
  ConversionResult,
  ExtractedElement,
  ChunkHeaders,
  ChunkMetadata,
  MarkdownChunk,
  BrivelErrorCode,
  BrivelError,
} from './index.js';
export {
  htmlToMarkdown,
  htmlToMarkdownBytes,
  htmlToMarkdownAsync,
  htmlToMarkdownBytesAsync,
  htmlToMarkdownChunks,
  splitMarkdown,
  MarkdownStream,
} from './index.js';

import {
  htmlToMarkdown,
  htmlToMarkdownBytes,
  htmlToMarkdownAsync,
  htmlToMarkdownBytesAsync,
  htmlToMarkdownChunks,
  splitMarkdown,
  MarkdownStream,
} from './index.js';
declare const brivel: {
  htmlToMarkdown: typeof htmlToMarkdown;
  htmlToMarkdownBytes: typeof htmlToMarkdownBytes;
  htmlToMarkdownAsync: typeof htmlToMarkdownAsync;
  htmlToMarkdownBytesAsync: typeof htmlToMarkdownBytesAsync;
  htmlToMarkdownChunks: typeof htmlToMarkdownChunks;
  splitMarkdown: typeof splitMarkdown;
  MarkdownStream: typeof MarkdownStream;
};
export default brivel;
