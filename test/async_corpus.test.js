'use strict';
// The asynchronous calls against the synchronous ones on every corpus page,
// all pages in flight at once, as string and as bytes input.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { htmlToMarkdown, htmlToMarkdownAsync, htmlToMarkdownBytesAsync } = require('..');

const dir = path.join(__dirname, '..', '..', 'shared', 'corpus', 'pages');
const names = fs.existsSync(dir) ? fs.readdirSync(dir).filter((n) => n.endsWith('.html')).sort() : [];

const optionSets = {
  plain: undefined,
  everything: {
    origin: 'https://example.com', cleanUrls: true, wrapWidth: 72,
    clean: { urls: true, emptyLinks: true, redundantLinks: true, fragments: true },
    plugins: {
      filter: { exclude: ['nav', 'script', '.share'] }, frontmatter: {}, tailwind: true,
      extraction: { selectors: ['a', 'h1', 'img'] },
    },
  },
};

for (const [label, options] of Object.entries(optionSets)) {
  test(`corpus pages, ${label}: the same results as htmlToMarkdown`, { skip: names.length === 0 && 'no corpus' }, async () => {
    const pages = names.map((name) => ({ name, bytes: fs.readFileSync(path.join(dir, name)) }));
    const strings = await Promise.all(pages.map((p) => htmlToMarkdownAsync(p.bytes.toString('utf8'), options)));
    const bytes = await Promise.all(pages.map((p) => htmlToMarkdownBytesAsync(p.bytes, options)));
    pages.forEach((p, i) => {
      const expected = htmlToMarkdown(p.bytes.toString('utf8'), options);
      assert.deepEqual(strings[i], expected, p.name);
      assert.deepEqual(bytes[i], expected, p.name);
    });
  });
}
