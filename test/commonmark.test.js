'use strict';
// The Markdown read back by a CommonMark parser (markdown-it): containers
// keep their blocks, and no code block is left open or falls out of its
// list item or quote, on small documents and on the corpus.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const MarkdownIt = require('markdown-it');

const { htmlToMarkdown } = require('..');
const { checkMarkdown, checkCorpus } = require('../tools/commonmark-check.js');

// markdown-it's CommonMark preset has no tables; GFM's are switched on here.
const withTables = new MarkdownIt('commonmark').enable('table');
// The rendered HTML without the white space between tags.
const rendered = (markdown) => withTables.render(markdown).replace(/>\s+</g, '><').trim();

describe('CommonMark round trip', () => {
  // HTML in, the HTML a CommonMark renderer makes of the Markdown out.
  const cases = [
    ['<blockquote><ul><li>a</li><li>b</li></ul></blockquote>', '<blockquote><ul><li>a</li><li>b</li></ul></blockquote>'],
    ['<blockquote><div>a</div><div>b</div></blockquote>', '<blockquote><p>a</p><p>b</p></blockquote>'],
    ['<blockquote><p>a</p><blockquote><p>b</p></blockquote><p>c</p></blockquote>',
      '<blockquote><p>a</p><blockquote><p>b</p></blockquote><p>c</p></blockquote>'],
    ['<blockquote><p>x</p><pre><code class="language-js">a\nb</code></pre></blockquote>',
      '<blockquote><p>x</p><pre><code class="language-js">a\nb\n</code></pre></blockquote>'],
    ['<blockquote><p>a</p><hr><p>b</p></blockquote>', '<blockquote><p>a</p><hr /><p>b</p></blockquote>'],
    ['<blockquote>q</blockquote>after', '<blockquote><p>q</p></blockquote><p>after</p>'],
    ['<ul><li><pre>x</pre></li><li>y</li></ul>', '<ul><li><pre><code>x\n</code></pre></li><li>y</li></ul>'],
    ['<ul><li>Run:<pre>x</pre>then</li><li>y</li></ul>',
      '<ul><li><p>Run:</p><pre><code>x\n</code></pre><p>then</p></li><li><p>y</p></li></ul>'],
    ['<ul><li><blockquote>q</blockquote>after</li></ul>', '<ul><li><blockquote><p>q</p></blockquote><p>after</p></li></ul>'],
    ['<ul><li><table><tr><th>A</th></tr><tr><td>1</td></tr></table></li></ul>',
      '<ul><li><table><thead><tr><th>A</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table></li></ul>'],
    ['<table><tr><td><pre>x\ny</pre></td></tr></table><p>z</p>',
      '<table><thead><tr><th>x<br>y</th></tr></thead></table><p>z</p>'],
    ['<p># not a heading</p><p>1. not a list</p><p>```</p>',
      '<p># not a heading</p><p>1. not a list</p><p>```</p>'],
  ];
  for (const [html, expected] of cases) {
    test(html, () => {
      const markdown = htmlToMarkdown(html).markdown;
      assert.equal(rendered(markdown), expected, `Markdown: ${JSON.stringify(markdown)}`);
      assert.deepEqual(checkMarkdown(markdown), { openFences: 0, codeOutside: 0, gluedFences: 0 });
    });
  }

  test('the checks count what they should', () => {
    assert.deepEqual(checkMarkdown('> x```js\na\n```'), { openFences: 1, codeOutside: 0, gluedFences: 1 });
    assert.deepEqual(checkMarkdown('- \n\n  ```\n  x\n  ```'), { openFences: 0, codeOutside: 1, gluedFences: 0 });
    assert.deepEqual(checkMarkdown('> ```\n> x\n> ```\n\n```\ny\n```'), { openFences: 0, codeOutside: 0, gluedFences: 0 });
  });

  const corpus = path.join(__dirname, '..', '..', 'shared', 'corpus', 'pages');
  test('the corpus pages', { skip: !fs.existsSync(corpus) && 'no corpus' }, () => {
    const { total } = checkCorpus(corpus);
    // The counts measured when containers learnt to hold their blocks: they
    // may only go down.
    assert.deepEqual(total, { openFences: 0, codeOutside: 0, gluedFences: 0 });
  });
});
