'use strict';
// The limits on what one conversion may build: the Markdown, the extraction
// records and the front matter blocks. A conversion that would pass one
// fails with code "OutputLimit" and a message that names the limit; the
// defaults sit far above real pages; a stream that failed stays failed.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');

const { htmlToMarkdown, htmlToMarkdownBytes, htmlToMarkdownChunks, MarkdownStream, createMarkdownStream } = require('..');

const outputLimit = (name) => (err) => {
  assert.equal(err.code, 'OutputLimit');
  assert.match(err.message, new RegExp(`^brivel: .* limits\\.${name} \\(\\d+ bytes\\)$`));
  return true;
};

describe('limits', () => {
  const page = '<head><title>T</title><meta name="description" content="About this page"></head>' +
    '<h2>Heading</h2><p>Some text with a <a href="/x">link</a>.</p>'.repeat(20);
  const plugins = { extraction: { selectors: ['p', 'a'] }, frontmatter: {} };

  test('each limit stops every one-shot entry with a coded error', () => {
    const whole = htmlToMarkdown(page, { plugins });
    const cases = [
      ['markdown', { markdown: whole.markdown.length - 1 }],
      ['extracted', { extracted: 100 }],
      ['frontmatter', { frontmatter: 10 }],
    ];
    for (const [name, limits] of cases) {
      const options = { plugins, limits };
      assert.throws(() => htmlToMarkdown(page, options), outputLimit(name), name);
      assert.throws(() => htmlToMarkdownBytes(Buffer.from(page), options), outputLimit(name), name);
      if (name !== 'extracted') assert.throws(() => htmlToMarkdownChunks(page, options), outputLimit(name), name);
    }
    // At the limit itself the conversion passes.
    const exact = { markdown: whole.markdown.length, extracted: 1e6, frontmatter: 1e6 };
    assert.deepEqual(htmlToMarkdown(page, { plugins, limits: exact }), whole);
    assert.deepEqual(htmlToMarkdown(page, { plugins, limits: { markdown: Infinity } }), whole);
  });

  test('limit values are whole byte counts', () => {
    for (const bad of [0, -1, 1.5, NaN, -Infinity, 2 ** 54]) {
      assert.throws(() => htmlToMarkdown('x', { limits: { markdown: bad } }), (err) => {
        assert.equal(err.code, 'InvalidArg');
        assert.match(err.message, / on Limits\.markdown on HtmlToMarkdownOptions\.limits$/);
        return true;
      }, String(bad));
    }
    assert.throws(() => htmlToMarkdown('x', { limits: { extracted: '9' } }), { code: 'NumberExpected' });
    assert.throws(() => htmlToMarkdown('x', { limits: null }), { code: 'ObjectExpected' });
    assert.equal(htmlToMarkdown('<p>x</p>', { limits: {} }).markdown, 'x');
  });

  test('a stream bounds the Markdown it holds, not all it returns', () => {
    // 1 MB returned in pieces through a 64 KiB bound.
    const stream = new MarkdownStream({ limits: { markdown: 65536 } });
    let out = '';
    for (let i = 0; i < 100; i++) out += stream.processChunk('<p>' + 'word '.repeat(2000) + '</p>');
    out += stream.finish();
    assert.equal(out.length, 100 * (2000 * 5 - 1 + 2));
  });

  test('a stream that failed throws the same error on every later call', () => {
    const stream = new MarkdownStream({ limits: { markdown: 1000 } });
    assert.equal(stream.processChunk('<p>short</p>'), 'short');
    let failure;
    // Held back whole: a link whose text, shorter than its URL, may still
    // become it.
    const url = 'https://example.com/' + 'x'.repeat(3000);
    assert.throws(() => stream.processChunk(`<a href="${url}">${"word ".repeat(300)}x`), (err) => {
      failure = err;
      return outputLimit('markdown')(err);
    });
    for (const call of [() => stream.processChunk('<p>more</p>'), () => stream.processChunkBytes(Buffer.from('x')),
      () => stream.finish(), () => stream.finish()]) {
      assert.throws(call, (err) => err === failure);
    }
    // Arguments refused before the stream takes them leave it usable.
    const fresh = new MarkdownStream();
    assert.throws(() => fresh.processChunk(42), { code: 'StringExpected' });
    assert.throws(() => fresh.processChunkBytes(Buffer.from([0xc3])), { code: 'InvalidArg' });
    assert.equal(fresh.processChunk('<p>ok</p>') + fresh.finish(), 'ok\n\n');
  });

  test('createMarkdownStream reports a limit as its error event', async () => {
    const stream = createMarkdownStream({ limits: { markdown: 10 } });
    const error = new Promise((resolve) => stream.on('error', resolve));
    stream.resume();
    stream.end('<p>' + 'word '.repeat(100));
    outputLimit('markdown')(await error);
  });
});

describe('input that once took the process down fails with a coded error', () => {
  test('nested extraction matches whose text grows with the square of the depth', () => {
    assert.throws(() => htmlToMarkdown('<div>t'.repeat(90000), { plugins: { extraction: { selectors: ['div'] } } }),
      outputLimit('extracted'));
  });

  test('many copies of one selector making millions of records', () => {
    const options = { plugins: { extraction: { selectors: Array(10000).fill('p') } } };
    assert.throws(() => htmlToMarkdown('<p>x</p>'.repeat(4000), options), outputLimit('extracted'));
    // Fewer records pass, each with its own copy.
    const few = htmlToMarkdown('<p>x</p>'.repeat(40), options).extracted;
    assert.equal(few.length, 400000);
  });

  test('one long meta entry repeated by many head elements', () => {
    const html = `<head><meta name="description" content="${'d'.repeat(100000)}"></head>` + '<head></head>'.repeat(1000);
    assert.throws(() => htmlToMarkdown(html, { plugins: { frontmatter: {} } }), outputLimit('frontmatter'));
  });
});
