#!/usr/bin/env node
'use strict';
// Prints one SHA-256 per way of converting the corpus: option sets through the
// one-shot calls, streams cut at several sizes, and splitter settings over the
// plain Markdown. A refactor or an optimisation must leave every line alone;
// compare against the lines printed on the commit it starts from:
//
//   node tools/corpus-hashes.js > /tmp/before.txt   (on the base commit)
//   node tools/corpus-hashes.js | diff /tmp/before.txt -
//
// `--corpus DIR` (or BRIVEL_CORPUS) picks another folder of pages; `--only NAME`
// runs the lines whose name contains NAME.
const crypto = require('node:crypto');
const path = require('node:path');
const { defaultCorpusDir, loadPages, pieces } = require('../bench/corpus.js');

const args = process.argv.slice(2);
const argValue = (flag) => {
  const at = args.indexOf(flag);
  return at >= 0 ? args[at + 1] : undefined;
};
const corpusDir = argValue('--corpus') || process.env.BRIVEL_CORPUS || defaultCorpusDir;
const only = argValue('--only');
const brivel = require(path.resolve(__dirname, '..'));
const pages = loadPages(corpusDir, 'both');

const optionSets = {
  plain: {},
  origin: { origin: 'https://example.com/base/', cleanUrls: true },
  clean: {
    clean: {
      urls: true, emptyLinks: true, emptyLinkText: true, emptyImages: true,
      redundantLinks: true, selfLinkHeadings: true, fragments: true, blankLines: true,
    },
  },
  wrap: { wrapWidth: 40 },
  filter: { plugins: { filter: { exclude: ['nav', 'footer', '.ad', '[aria-hidden=true]', 'aside'] } } },
  include: { plugins: { filter: { include: ['article', 'main', 'h1'], processChildren: true } } },
  isolateMain: { plugins: { isolateMain: true } },
  frontmatter: { plugins: { frontmatter: { additionalFields: { source: 'x' }, metaFields: ['og:image', 'viewport'] } } },
  tailwind: { plugins: { tailwind: true } },
  extraction: { plugins: { extraction: { selectors: ['a[href]', 'h2', 'img', 'meta[name]'] } } },
  overrides: { plugins: { tagOverrides: { strong: { enter: '__', exit: '__' }, div: { spacing: [1, 1] }, 'x-y': { alias: 'p' } } } },
  everything: {
    origin: 'https://example.com', cleanUrls: true, wrapWidth: 72,
    clean: { urls: true, emptyLinks: true, redundantLinks: true, fragments: true },
    plugins: {
      filter: { exclude: ['nav', 'script', '.share'] }, frontmatter: {}, tailwind: true,
      extraction: { selectors: ['a', 'h1'] },
    },
  },
};

const splitSets = {
  'split-default': undefined,
  'split-small': { chunkSize: 300, chunkOverlap: 50 },
  'split-lines': { returnEachLine: true, stripHeaders: false },
  'split-noheaders': { headersToSplitOn: [], chunkSize: 2000, chunkOverlap: 0 },
};

const streamSizes = [1000, 4096, 16384];

function line(name, compute) {
  if (only && !name.includes(only)) return;
  const hash = crypto.createHash('sha256');
  for (const page of pages) {
    hash.update(page.name);
    hash.update('\0');
    hash.update(compute(page));
    hash.update('\0');
  }
  process.stdout.write(`${name} ${hash.digest('hex')}\n`);
}

const resultText = (r) => JSON.stringify([r.markdown, r.extracted ?? null, r.frontmatter ?? null]);

for (const [name, options] of Object.entries(optionSets)) {
  line(`string:${name}`, (p) => resultText(brivel.htmlToMarkdown(p.text, options)));
  line(`bytes:${name}`, (p) => resultText(brivel.htmlToMarkdownBytes(p.bytes, options)));
}
for (const size of streamSizes) {
  for (const name of ['plain', 'clean', 'wrap', 'everything']) {
    line(`stream${size}:${name}`, (p) => {
      const { fragments, ...clean } = optionSets[name].clean || {};
      const options = { ...optionSets[name], ...(optionSets[name].clean ? { clean } : {}) };
      const s = new brivel.MarkdownStream(options);
      let out = '';
      for (const piece of pieces(p.text, size)) out += s.processChunk(piece);
      return out + s.finish();
    });
  }
}
const plainMarkdown = new Map(pages.map((p) => [p.name, brivel.htmlToMarkdown(p.text).markdown]));
for (const [name, options] of Object.entries(splitSets)) {
  line(name, (p) => JSON.stringify(brivel.splitMarkdown(plainMarkdown.get(p.name), options)));
}
