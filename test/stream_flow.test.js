'use strict';
// A stream returns Markdown as soon as no later edit can reach it, keeps
// bounded memory on endless constructs, joins surrogate pairs cut between
// string chunks, and tells the engine about the native memory it holds.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { htmlToMarkdown, MarkdownStream, createMarkdownStream } = require('..');

const piece = 64 * 1024;

// Feeds `open` and then `unit` repeated to about `total` bytes in 64 KiB
// pieces; returns how much came back before finish, in all, and the most
// native memory the stream reported holding on the way (read from RSS
// would be too coarse for one test).
function feed(open, unit, total, options) {
  const stream = new MarkdownStream(options);
  const chunk = unit.repeat(Math.ceil(piece / unit.length));
  let joined = stream.processChunk(open);
  let before = joined.length;
  for (let fed = 0; fed < total; fed += chunk.length) {
    const out = stream.processChunk(chunk);
    before += out.length;
    if (joined.length < 1e6) joined += out;
  }
  const after = stream.finish().length;
  return { before, all: before + after, head: joined };
}

describe('streams keep flowing', () => {
  const fifty = 50 << 20;
  const cases = [
    ['an unclosed link', '<p><a href="/x">', 'word '],
    ['an unclosed pre', '<pre>', 'code line\n'],
    ['an unclosed cell', '<table><tr><td>', 'word '],
    ['plain text', '', 'word '],
    ['an unclosed paragraph in a list item', '<ul><li><p>', 'word &amp; more '],
  ];
  for (const [label, open, unit] of cases) {
    test(`50 MB inside ${label}: at least 90% before finish`, () => {
      const { before, all, head } = feed(open, unit, fifty);
      assert.ok(all >= fifty / 2, `${label}: ${all} bytes in all`);
      assert.ok(before >= all * 0.9, `${label}: ${before} of ${all} bytes before finish`);
      // What came back is what the one-shot call gives.
      const sample = open + unit.repeat(2000);
      const expected = htmlToMarkdown(sample).markdown;
      assert.equal(head.slice(0, 1000), expected.slice(0, 1000));
    });
  }

  test('text written before its run ends gives the one-shot Markdown, wherever the pieces are cut', () => {
    // Runs whose first part is written at the end of a piece: in pre, after
    // an entity that decodes to a space, with wrapping, a run that starts
    // with '<', a run in a list item's code block.
    const cases = [
      [' <pre><b>m\n ', {}],
      ['<pre>a\n \n  b\n </pre>x', {}],
      ['word&nbsp; word more&#32; words here', { wrapWidth: 1 }],
      ['<p>aaaaaaaaaa bbbbbbbbbb ccc dddd eeeee</p>', { wrapWidth: 12 }],
      ['<\nword more', {}],
      ['<ul><li><pre>code one\ncode two\n\n three</pre></li></ul>', {}],
      ['<p><a href="https://e.com">https://e.com</a> <a href="/u" title="t u">t u</a></p>', { clean: { redundantLinks: true } }],
      ['<h2><a href="#s">  </a> x <a href="#t">a b</a></h2>', { clean: { selfLinkHeadings: true } }],
      // Lines that only look like a block marker until they end, code in
      // a cell, quoted lines.
      ['<p>a</p><p>-- x</p><p>- - - y</p><p>== z</p><p>* * *</p>', {}],
      ['<p>a</p><p>-- x - - - y == z</p>', { wrapWidth: 3 }],
      ['<table><tr><td><pre>x\ny|z\n</pre></td></tr></table>', {}],
      ['<blockquote><p>quoted words here</p><ul><li>item words</li></ul><pre>a\n b</pre></blockquote>', {}],
      ['<blockquote><p>quoted words here and more</p></blockquote>', { wrapWidth: 8 }],
      ['<td >> ? x', {}],
    ];
    for (const [html, options] of cases) {
      const expected = htmlToMarkdown(html, options).markdown;
      for (let cut = 0; cut <= html.length; cut++) {
        const stream = new MarkdownStream(options);
        const out = stream.processChunk(html.slice(0, cut)) + stream.processChunk(html.slice(cut)) + stream.finish();
        assert.equal(out.trimEnd(), expected, `${JSON.stringify(html)} cut at ${cut}`);
      }
      const stream = new MarkdownStream(options);
      let out = '';
      for (const c of html) out += stream.processChunk(c);
      assert.equal((out + stream.finish()).trimEnd(), expected, `${JSON.stringify(html)} a character at a time`);
    }
  });

  test('a link whose close may still edit it holds back from its "[" until then', () => {
    const stream = new MarkdownStream({ clean: { selfLinkHeadings: true } });
    let out = stream.processChunk('<p>before</p><h2><a href="#s">' + 'word '.repeat(20000));
    assert.equal(out, 'before\n\n##');
    out += stream.processChunk('</a></h2><p>after</p>') + stream.finish();
    assert.equal(out.trimEnd(), htmlToMarkdown('<p>before</p><h2><a href="#s">' + 'word '.repeat(20000) + '</a></h2><p>after</p>',
      { clean: { selfLinkHeadings: true } }).markdown);
    // Text that may still become the URL (an autolink) is held; text
    // longer than the URL is not.
    const url = 'https://example.com/path';
    const autolink = new MarkdownStream();
    assert.equal(autolink.processChunk(`<p>x <a href="${url}">https://example `), 'x');
    assert.equal(autolink.processChunk('longer than the URL itself now ') + autolink.processChunk('</a>'), ' [https://example longer than the URL itself now](https://example.com/path)');
  });

  test('a run whose first part the stream dropped after returning it is still trimmed as a whole', () => {
    // Found by fuzzing: 400 nested list items, wrapped, fed in uneven
    // pieces; the front of the output is dropped between a run's two parts.
    const html = fs.readFileSync(path.join(__dirname, 'fixtures', 'deep-wrapped-list.html'), 'utf8');
    const options = { wrapWidth: 255 };
    const sizes = [63, 61, 109, 63, 61, 109, 106, 118, 105, 63, 61, 109];
    const bytes = Buffer.from(html);
    const stream = new MarkdownStream(options);
    let out = '';
    for (let at = 0, k = 0; at < bytes.length; at += sizes[k++ % sizes.length]) {
      out += stream.processChunkBytes(bytes.subarray(at, at + sizes[k % sizes.length]));
    }
    assert.equal((out + stream.finish()).trimEnd(), htmlToMarkdown(html, options).markdown);
  });

  test('output dropped inside a line keeps what a line start is told by', () => {
    // Found by fuzzing: deep list items whose marker follows text on the
    // same line; the text after the marker must not pass for a line's
    // start once the front of the output is gone.
    const html = fs.readFileSync(path.join(__dirname, 'fixtures', 'deep-list-marker.html'), 'utf8');
    const stream = new MarkdownStream();
    assert.equal((stream.processChunk(html) + stream.finish()).trimEnd(), htmlToMarkdown(html).markdown);
  });

  test('a link held back stays held when more than 255 links are open', () => {
    // The per-tag counter of open links stops at 255; the links that wrote
    // a "[" are counted exactly, or the first of them would be returned
    // before its close cuts it back.
    const options = { clean: { emptyLinkText: true } };
    const html = '<h2><a href="#x"><d><div><a href=""><div>' + '<a ""><div>'.repeat(254) + '<a ></v>';
    const stream = new MarkdownStream(options);
    const sizes = [7, 16, 64];
    let out = '';
    for (let at = 0, k = 0; at < html.length; at += sizes[k++ % 3]) out += stream.processChunk(html.slice(at, at + sizes[k % 3]));
    assert.equal((out + stream.finish()).trimEnd(), htmlToMarkdown(html, options).markdown);
  });

  test('an unclosed title holds back nothing written before it', () => {
    const stream = new MarkdownStream();
    assert.equal(stream.processChunk('<p>abc</p><title>' + 'word '.repeat(1000)), 'abc');
  });
});

describe('whole characters from string chunks', () => {
  const cases = [
    [['<p>a\ud83d', '\ude00b</p>'], 'a\u{1f600}b'],
    [['<p>a\ud83d', '\ud83d', '\ude00</p>'], 'a\ufffd\u{1f600}'],
    [['<p>a\ud83d', 'b</p>'], 'a\ufffdb'],
    [['<p>a\ud83d'], 'a\ufffd'],
    [['<p>\ud83d', '', '\ude00</p>'], '\u{1f600}'],
  ];
  test('the native stream holds a trailing high surrogate for the next chunk', () => {
    for (const [chunks, expected] of cases) {
      const stream = new MarkdownStream();
      const out = chunks.map((c) => stream.processChunk(c)).join('') + stream.finish();
      assert.equal(out.trimEnd(), expected, JSON.stringify(chunks));
      assert.equal(htmlToMarkdown(chunks.join('')).markdown, expected);
    }
    // Bytes cannot complete it: the carried unit was lone.
    const stream = new MarkdownStream();
    assert.equal(stream.processChunk('<p>a\ud83d') + stream.processChunkBytes(Buffer.from('b</p>')) + stream.finish(), 'a\ufffdb\n\n');
    // In a long chunk (read in pieces) too.
    const long = new MarkdownStream();
    const text = 'é'.repeat(100000);
    const out = long.processChunk(`<p>${text}\ud83d`) + long.processChunk('\ude00</p>') + long.finish();
    assert.equal(out.trimEnd(), `${text}\u{1f600}`);
  });

  test('createMarkdownStream joins a pair cut between string writes', async () => {
    for (const [chunks, expected] of [...cases, [['<p>a\ud83d', Buffer.from('b</p>')], 'a\ufffdb']]) {
      const stream = createMarkdownStream();
      let out = '';
      stream.on('data', (d) => { out += d; });
      const done = new Promise((resolve, reject) => { stream.on('end', resolve); stream.on('error', reject); });
      for (const c of chunks) stream.write(c);
      stream.end();
      await done;
      assert.equal(out.trimEnd(), expected, JSON.stringify(chunks));
    }
  });
});

test('native memory of abandoned streams is reported, so the collector frees them', () => {
  // 600 unfinished streams holding 5 MiB each, dropped without an explicit
  // gc(): unreported, they pile up to gigabytes before the collector runs.
  const script = `
    const { MarkdownStream } = require(${JSON.stringify(path.join(__dirname, '..'))});
    const chunk = '<title>' + 'x'.repeat(5 << 20);
    (async () => {
      let peak = 0;
      for (let i = 0; i < 600; i++) {
        new MarkdownStream().processChunk(chunk);
        if (i % 10 === 0) {
          await new Promise(setImmediate);
          peak = Math.max(peak, process.memoryUsage().rss);
        }
      }
      process.stdout.write(String(peak));
    })();`;
  const run = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 120000 });
  assert.equal(run.status, 0, run.stderr);
  const mib = Number(run.stdout) / 1048576;
  assert.ok(mib < 768, `peak RSS ${mib.toFixed(0)} MiB`);
});
