'use strict';
// plugins.mainContent: the article chosen after the pass, through every entry
// point, and how well it matches the reader-view extractions of the corpus.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pipeline } = require('node:stream/promises');
const { Readable, Writable } = require('node:stream');
const { htmlToMarkdown, htmlToMarkdownBytes, MarkdownStream, createMarkdownStream } = require('..');

const on = { plugins: { mainContent: true } };
const para = (n) => `<p>Paragraph ${n}, which runs long enough to count, with commas, as real articles do.</p>`;
const paraMd = (n) => `Paragraph ${n}, which runs long enough to count, with commas, as real articles do.`;
const page =
  '<html><head><title>T</title></head><body><nav><a href="/">Home</a> <a href="/x">X</a></nav>' +
  `<article><h1>Story</h1>${para(1)}<div class="share"><a href="/s">Share</a></div>${para(2)}${para(3)}</article>` +
  '<aside class="sidebar"><a href="/p">Popular</a></aside><footer>(c) 2026</footer></body></html>';
const article = `# Story\n\n${paraMd(1)}\n\n${paraMd(2)}\n\n${paraMd(3)}`;

describe('main content', () => {
  test('the one-shot calls return the article only', () => {
    assert.equal(htmlToMarkdown(page, on).markdown, article);
    assert.equal(htmlToMarkdownBytes(Buffer.from(page), on).markdown, article);
    assert.match(htmlToMarkdown(page).markdown, /Popular/);
  });

  test('a stream returns nothing before finish, then what the one-shot call returns', () => {
    for (const size of [1, 5, 100, page.length]) {
      const stream = new MarkdownStream(on);
      for (let i = 0; i < page.length; i += size) assert.equal(stream.processChunk(page.slice(i, i + size)), '');
      assert.equal(stream.finish(), article, `chunks of ${size}`);
    }
    const bytes = new MarkdownStream(on);
    assert.equal(bytes.processChunkBytes(Buffer.from(page)), '');
    assert.equal(bytes.finish(), article);
  });

  test('createMarkdownStream emits the article once, at the end', async () => {
    const pieces = [];
    await pipeline(
      Readable.from([page.slice(0, 100), page.slice(100)].map((s) => Buffer.from(s))),
      createMarkdownStream(on),
      new Writable({ write(chunk, _, done) { pieces.push(String(chunk)); done(); } }),
    );
    assert.deepEqual(pieces, [article]);
  });

  test('front matter, extraction and fragment cleaning around the choice', () => {
    const options = { clean: { fragments: true }, plugins: { mainContent: true, frontmatter: {}, extraction: { selectors: ['a'] } } };
    const html = page.replace('<h1>Story</h1>', '<h1>Story</h1><p><a href="#story">Story</a>, at the top, as it says.</p>');
    const result = htmlToMarkdown(html, options);
    assert.equal(result.markdown, `---\ntitle: T\n---\n\n# Story\n\nStory, at the top, as it says.\n\n${paraMd(1)}\n\n${paraMd(2)}\n\n${paraMd(3)}`);
    assert.deepEqual(result.frontmatter, { title: 'T' });
    assert.equal(result.extracted.length, 5, 'every link of the page, chosen or not');
  });

  test('isolateMain is ignored beside it', () => {
    assert.equal(htmlToMarkdown(page, { plugins: { mainContent: true, isolateMain: true } }).markdown, article);
    assert.equal(htmlToMarkdown(page, { plugins: { mainContent: false, isolateMain: true } }).markdown,
      htmlToMarkdown(page, { plugins: { isolateMain: true } }).markdown);
  });
});

// The usual article-extraction measure: word 4-grams of the Markdown's text
// against those of the reference extraction, precision and recall per page
// (as multisets), their means over the pages, and F1 of the means.
const corpus = path.join(__dirname, '..', '..', 'shared', 'corpus');
const entities = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ' };
const decode = (s) => s.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (_, e) => {
  if (e[0] !== '#') return entities[e.toLowerCase()] ?? ' ';
  const code = e[1] === 'x' || e[1] === 'X' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10);
  try { return String.fromCodePoint(code); } catch { return ' '; }
});
const htmlText = (html) => decode(html.replace(/<(script|style)\b[\s\S]*?<\/\1>/gi, ' ').replace(/<[^>]*>/g, ' '));
const markdownText = (md) => md.replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1').replace(/\[([^\]]*)\]\([^)]*\)/g, '$1').replace(/<[^>]+>/g, ' ');
function grams(text) {
  const words = text.match(/[\p{L}\p{N}\p{M}_]+/gu) || [];
  const counts = new Map();
  for (let i = 0; i < Math.max(1, words.length - 3); i++) {
    const key = words.slice(i, i + 4).join('\u0001');
    if (key) counts.set(key, (counts.get(key) || 0) + 1);
  }
  return counts;
}
function precisionRecall(truth, guess) {
  const t = grams(truth);
  const g = grams(guess);
  let hit = 0, extra = 0, missed = 0;
  for (const key of new Set([...t.keys(), ...g.keys()])) {
    const a = t.get(key) || 0, b = g.get(key) || 0;
    hit += Math.min(a, b); extra += Math.max(0, b - a); missed += Math.max(0, a - b);
  }
  if (extra === 0 && missed === 0) return [1, 1];
  return [hit + extra === 0 ? 0 : hit / (hit + extra), hit + missed === 0 ? 0 : hit / (hit + missed)];
}

test('on the corpus the choice matches the reader-view extractions', { skip: !fs.existsSync(path.join(corpus, 'expected')) && 'no corpus' }, () => {
  let p = 0, r = 0, n = 0;
  const weak = [];
  for (const name of fs.readdirSync(path.join(corpus, 'expected')).sort()) {
    const html = fs.readFileSync(path.join(corpus, 'pages', name), 'utf8');
    const truth = htmlText(fs.readFileSync(path.join(corpus, 'expected', name), 'utf8'));
    const [pp, rr] = precisionRecall(truth, markdownText(htmlToMarkdown(html, on).markdown));
    const [plainP, plainR] = precisionRecall(truth, markdownText(htmlToMarkdown(html).markdown));
    const f1 = (a, b) => (a + b === 0 ? 0 : (2 * a * b) / (a + b));
    // Pages where the plain conversion does well must not be lost.
    if (f1(plainP, plainR) > 0.5 && f1(pp, rr) < 0.5) weak.push(name);
    p += pp; r += rr; n++;
  }
  p /= n; r /= n;
  const f1 = (2 * p * r) / (p + r);
  // Reached: precision 0.909, recall 0.940, F1 0.924 (the plain conversion: F1 0.785).
  assert.ok(f1 >= 0.92, `F1 ${f1.toFixed(3)} (precision ${p.toFixed(3)}, recall ${r.toFixed(3)})`);
  assert.deepEqual(weak, [], 'pages lost');
});
