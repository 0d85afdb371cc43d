'use strict';
// Everything the benchmark measures, behind one shape: `load()` requires the
// package and returns `run(page)`, which converts one page and returns the
// length of the Markdown (UTF-16 code units), so that no result goes unused
// and the report can show how much each converter writes.
// A converter whose package cannot be loaded is reported and left out.
const path = require('node:path');
const { pieces } = require('./corpus');

const root = path.resolve(__dirname, '..');
const floorPath = process.env.BRIVEL_FLOOR || path.join(root, 'build', 'Release', 'brivel_floor.node');

const STREAM_CHUNK = 16 * 1024;

// The plugins-on configuration: a filter with exclusions, extraction of
// headings and links, front matter and every clean repair.
const pluginOptions = {
  clean: {
    urls: true,
    fragments: true,
    emptyLinks: true,
    blankLines: true,
    redundantLinks: true,
    selfLinkHeadings: true,
    emptyImages: true,
    emptyLinkText: true,
  },
  plugins: {
    filter: {
      exclude: ['nav', 'footer', 'aside', 'form', 'script', 'style', '.ad', '.advertisement', '.sidebar', '#comments', '[aria-hidden=true]'],
    },
    extraction: { selectors: ['h1', 'h2', 'a[href]'] },
    frontmatter: {},
  },
};

function brivel() {
  return require(root);
}

// The page's text cut into stream chunks, once per page and outside the timing:
// a stream's caller receives its chunks ready-made.
function streamChunks(page) {
  if (!page.streamChunks) page.streamChunks = pieces(page.text, STREAM_CHUNK);
  return page.streamChunks;
}

// `floor` names the Node-API floor a converter is held against: the string
// floor for string input, the Buffer floor for bytes.
const converters = [
  {
    key: 'brivel',
    label: 'brivel htmlToMarkdown',
    group: 'brivel',
    input: 'text',
    floor: 'floor-string',
    load() {
      const { htmlToMarkdown } = brivel();
      return (page) => htmlToMarkdown(page.text).markdown.length;
    },
  },
  {
    key: 'brivel-bytes',
    label: 'brivel htmlToMarkdownBytes',
    group: 'brivel',
    input: 'bytes',
    floor: 'floor-bytes',
    load() {
      const { htmlToMarkdownBytes } = brivel();
      return (page) => htmlToMarkdownBytes(page.bytes).markdown.length;
    },
  },
  {
    key: 'brivel-stream',
    label: 'brivel MarkdownStream (16 KiB chunks)',
    group: 'brivel',
    input: 'text',
    floor: 'floor-string',
    load() {
      const { MarkdownStream } = brivel();
      return (page) => {
        const chunks = streamChunks(page);
        const stream = new MarkdownStream();
        let n = 0;
        for (let i = 0; i < chunks.length; i++) n += stream.processChunk(chunks[i]).length;
        return n + stream.finish().length;
      };
    },
  },
  {
    key: 'brivel-plugins',
    label: 'brivel htmlToMarkdown, plugins on',
    group: 'brivel',
    input: 'text',
    floor: 'floor-string',
    load() {
      const { htmlToMarkdown } = brivel();
      return (page) => htmlToMarkdown(page.text, pluginOptions).markdown.length;
    },
  },
  {
    key: 'brivel-main-content',
    label: 'brivel htmlToMarkdown, mainContent',
    group: 'brivel',
    input: 'text',
    floor: 'floor-string',
    load() {
      const { htmlToMarkdown } = brivel();
      const options = { plugins: { mainContent: true } };
      return (page) => htmlToMarkdown(page.text, options).markdown.length;
    },
  },
  {
    key: 'turndown',
    label: 'turndown',
    group: 'peer',
    input: 'text',
    floor: 'floor-string',
    load() {
      const TurndownService = require('turndown');
      const service = new TurndownService();
      return (page) => service.turndown(page.text).length;
    },
  },
  {
    key: 'node-html-markdown',
    label: 'node-html-markdown',
    group: 'peer',
    input: 'text',
    floor: 'floor-string',
    load() {
      const { NodeHtmlMarkdown } = require('node-html-markdown');
      const nhm = new NodeHtmlMarkdown();
      return (page) => nhm.translate(page.text).length;
    },
  },
  {
    key: 'kreuzberg',
    label: '@kreuzberg/html-to-markdown-node',
    group: 'peer',
    input: 'text',
    floor: 'floor-string',
    load() {
      const { convert } = require('@kreuzberg/html-to-markdown-node');
      return (page) => convert(page.text).content.length;
    },
  },
  {
    key: 'floor-string',
    label: 'Node-API floor, string',
    group: 'floor',
    input: 'text',
    floor: 'floor-string',
    load() {
      const { floorString } = require(floorPath);
      return (page) => floorString(page.text).length;
    },
  },
  {
    key: 'floor-bytes',
    label: 'Node-API floor, Buffer',
    group: 'floor',
    input: 'bytes',
    floor: 'floor-bytes',
    load() {
      const { floorBytes } = require(floorPath);
      return (page) => floorBytes(page.bytes).length;
    },
  },
];

// The splitters, run on the Markdown of the corpus. `run(markdown)` may
// return a promise (LangChain's splitters are asynchronous).
const CHUNK_SIZE = 1000;
const CHUNK_OVERLAP = 200;

const splitters = [
  {
    key: 'brivel-split',
    label: 'brivel splitMarkdown',
    group: 'brivel',
    load() {
      const { splitMarkdown } = brivel();
      const options = { chunkSize: CHUNK_SIZE, chunkOverlap: CHUNK_OVERLAP };
      return (markdown) => splitMarkdown(markdown, options).length;
    },
  },
  {
    key: 'langchain',
    label: 'LangChain RecursiveCharacterTextSplitter',
    group: 'peer',
    load() {
      const { RecursiveCharacterTextSplitter } = require('@langchain/textsplitters');
      const splitter = new RecursiveCharacterTextSplitter({ chunkSize: CHUNK_SIZE, chunkOverlap: CHUNK_OVERLAP });
      return async (markdown) => (await splitter.splitText(markdown)).length;
    },
  },
  {
    key: 'langchain-markdown',
    label: 'LangChain RecursiveCharacterTextSplitter, Markdown separators',
    group: 'peer',
    load() {
      const { RecursiveCharacterTextSplitter } = require('@langchain/textsplitters');
      const splitter = RecursiveCharacterTextSplitter.fromLanguage('markdown', { chunkSize: CHUNK_SIZE, chunkOverlap: CHUNK_OVERLAP });
      return async (markdown) => (await splitter.splitText(markdown)).length;
    },
  },
];

// Loads the entries of `list` whose keys pass `wanted`; returns the loaded
// ones (with `run`) and the reasons for those left out.
function loadAll(list, wanted = () => true) {
  const loaded = [];
  const missing = [];
  for (const entry of list) {
    if (!wanted(entry.key)) continue;
    try {
      loaded.push({ ...entry, run: entry.load() });
    } catch (e) {
      missing.push({ key: entry.key, label: entry.label, reason: String(e.message).split('\n')[0] });
    }
  }
  return { loaded, missing };
}

module.exports = { converters, splitters, loadAll, pluginOptions, streamChunks, floorPath, STREAM_CHUNK };
