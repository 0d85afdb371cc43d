#!/usr/bin/env node
'use strict';
// Reads the Markdown of every corpus page back with a CommonMark parser
// (markdown-it) and counts the places where the written structure did not
// survive the round trip:
//
//   openFences      a fenced code block that runs to the end of its
//                   container because its closing fence was not recognised;
//   codeOutside     a code block outside every list and quote whose lines
//                   carry a container's indentation (a fence opened on an
//                   indented line, or an indented code block, which the
//                   converter never writes on purpose): code that fell out
//                   of its list item or quote;
//   gluedFences     a paragraph line holding "```": a fence that could not
//                   open because text stood before it on its line.
//
//   node tools/commonmark-check.js            totals, and the pages that count
//   node tools/commonmark-check.js --pages    every page's counts
//
// `--corpus DIR` (or BRIVEL_CORPUS) picks another folder of pages. The
// counts of the shared corpus are the bounds of test/commonmark.test.js.
const path = require('node:path');
const MarkdownIt = require('markdown-it');

const parser = new MarkdownIt('commonmark');

const closingFence = /^(`{3,}|~{3,})[ \t]*$/;

// Whether the fence token's last line closes it. The line may carry the
// prefixes of the containers around it (quote markers, indentation).
function fenceClosed(token, lines) {
  const [first, end] = token.map;
  if (end - 1 <= first) return false;
  const last = lines[end - 1].replace(/^[ \t>]*/, '');
  const m = closingFence.exec(last);
  return m !== null && m[1][0] === token.markup[0] && m[1].length >= token.markup.length;
}

// The counts of one Markdown text.
function checkMarkdown(markdown) {
  const counts = { openFences: 0, codeOutside: 0, gluedFences: 0 };
  const lines = markdown.split('\n');
  let containers = 0;
  for (const token of parser.parse(markdown, {})) {
    switch (token.type) {
      case 'list_item_open':
      case 'blockquote_open':
        containers++;
        break;
      case 'list_item_close':
      case 'blockquote_close':
        containers--;
        break;
      case 'fence':
        if (!fenceClosed(token, lines)) counts.openFences++;
        if (containers === 0 && /^[ \t]/.test(lines[token.map[0]])) counts.codeOutside++;
        break;
      case 'code_block':
        if (containers === 0) counts.codeOutside++;
        break;
      case 'inline':
        for (const line of token.content.split('\n')) {
          if (line.includes('```')) counts.gluedFences++;
        }
        break;
      default:
        break;
    }
  }
  return counts;
}

// Counts per page and in total, over the pages of `corpusDir`.
function checkCorpus(corpusDir, options = {}) {
  const { defaultCorpusDir, loadPages } = require('../bench/corpus.js');
  const brivel = require(path.resolve(__dirname, '..'));
  const pages = loadPages(corpusDir || defaultCorpusDir, "text");
  const total = { openFences: 0, codeOutside: 0, gluedFences: 0 };
  const perPage = [];
  for (const page of pages) {
    const counts = checkMarkdown(brivel.htmlToMarkdown(page.text, options).markdown);
    perPage.push({ name: page.name, ...counts });
    for (const key of Object.keys(total)) total[key] += counts[key];
  }
  return { pages: pages.length, total, perPage };
}

module.exports = { checkMarkdown, checkCorpus };

if (require.main === module) {
  const args = process.argv.slice(2);
  const at = args.indexOf('--corpus');
  const corpusDir = at >= 0 ? args[at + 1] : process.env.BRIVEL_CORPUS;
  const result = checkCorpus(corpusDir);
  const all = args.includes('--pages');
  for (const page of result.perPage) {
    if (all || page.openFences || page.codeOutside || page.gluedFences) {
      process.stdout.write(`${page.name}\topen ${page.openFences}\toutside ${page.codeOutside}\tglued ${page.gluedFences}\n`);
    }
  }
  const t = result.total;
  process.stdout.write(`${result.pages} pages: openFences ${t.openFences}, codeOutside ${t.codeOutside}, gluedFences ${t.gluedFences}\n`);
}
