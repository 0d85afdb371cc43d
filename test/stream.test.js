'use strict';
// createMarkdownStream: a stream.Transform over MarkdownStream. Streamed
// output matches the one-shot conversion at any Buffer chunking, characters
// cut between chunks are carried over, and failures arrive as 'error' events.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Readable, Transform } = require('node:stream');
const { pipeline } = require('node:stream/promises');

const { htmlToMarkdown, MarkdownStream, createMarkdownStream } = require('..');
const esm = import('../index.mjs');

const pagesDir = path.join(__dirname, '..', '..', 'shared', 'corpus', 'pages');
const pages = fs.existsSync(pagesDir) ? fs.readdirSync(pagesDir).filter((f) => f.endsWith('.html')).sort() : [];

function* pieces(bytes, size) {
  for (let i = 0; i < bytes.length; i += size) yield bytes.subarray(i, i + size);
}

async function collect(readable) {
  let out = '';
  for await (const piece of readable) {
    assert.equal(typeof piece, 'string');
    out += piece;
  }
  return out;
}

// Feeds `chunks` through a new stream and returns the Markdown.
function convertStreamed(chunks, options) {
  return collect(Readable.from(chunks).pipe(createMarkdownStream(options)));
}

// Resolves with the 'error' the stream emits (fails if it ends without one).
function streamError(chunks, options) {
  return new Promise((resolve, reject) => {
    const stream = createMarkdownStream(options);
    stream.on('error', resolve);
    stream.on('end', () => reject(new Error('the stream ended without an error')));
    stream.resume();
    for (const chunk of chunks) stream.write(chunk);
    stream.end();
  });
}

function nativeError(fn) {
  try {
    fn();
  } catch (err) {
    return err;
  }
  assert.fail('expected a throw');
}

describe('corpus pages: streamed output equals the one-shot result', { skip: pages.length === 0 && 'no corpus pages' }, () => {
  // A handful of pages with 2-, 3- and 4-byte characters for one byte per chunk;
  // most pages for 3 bytes; every page for 64 KiB.
  const multiByte = ['005-unescape-html-entities.html', 'title-en-dash.html', 'rtl-3.html', 'hukumusume.html', 'firefox-nightly-blog.html'];
  const cases = [
    [1, pages.filter((f) => multiByte.includes(f))],
    [3, pages.filter((f) => fs.statSync(path.join(pagesDir, f)).size < 200_000)],
    [64 * 1024, pages],
  ];
  for (const [size, selected] of cases) {
    test(`${size}-byte Buffer chunks, ${selected.length} pages`, async () => {
      assert.ok(selected.length > 0);
      for (const page of selected) {
        const bytes = fs.readFileSync(path.join(pagesDir, page));
        const expected = htmlToMarkdown(bytes.toString('utf8')).markdown;
        const streamed = await convertStreamed(pieces(bytes, size));
        assert.equal(streamed.trimEnd(), expected.trimEnd(), `${page} in ${size}-byte chunks`);
      }
    });
  }
});

describe('chunk types and split characters', () => {
  const html = '<p>Grüße — 日本 😀 fin</p><ul><li>ä<li>€</ul>';
  const expected = htmlToMarkdown(html).markdown;

  test('a Buffer cut at every byte offset', async () => {
    const bytes = Buffer.from(html);
    for (let i = 1; i < bytes.length; i++) {
      const out = await convertStreamed([bytes.subarray(0, i), bytes.subarray(i)]);
      assert.equal(out.trimEnd(), expected, `cut at ${i}`);
    }
  });

  test('strings, Buffers and Uint8Arrays mixed', async () => {
    const bytes = Buffer.from(html);
    const at = bytes.indexOf('日') + 1; // inside a 3-byte character
    const chunks = [bytes.subarray(0, at), bytes.subarray(at, at + 2)];
    const rest = bytes.subarray(at + 2).toString();
    chunks.push(rest.slice(0, 5), new Uint8Array(Buffer.from(rest.slice(5))));
    assert.equal((await convertStreamed(chunks)).trimEnd(), expected);
  });

  test('options reach the conversion', async () => {
    const options = { origin: 'https://example.com', plugins: { filter: { exclude: ['nav'] } } };
    const page = '<nav>menu</nav><p><a href="/a">A</a></p>';
    assert.equal((await convertStreamed([page], options)).trimEnd(), '[A](https://example.com/a)');
  });

  test('pipeline from a file to a file, and the ESM export', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brivel-stream-'));
    try {
      const input = path.join(dir, 'page.html');
      const output = path.join(dir, 'page.md');
      fs.writeFileSync(input, `<h1>Title</h1>${'<p>été 😀 </p>'.repeat(2000)}`);
      const { createMarkdownStream: fromEsm } = await esm;
      assert.equal(fromEsm, createMarkdownStream);
      await pipeline(fs.createReadStream(input, { highWaterMark: 1000 }), fromEsm(), fs.createWriteStream(output));
      const expected = htmlToMarkdown(fs.readFileSync(input, 'utf8')).markdown;
      assert.equal(fs.readFileSync(output, 'utf8').trimEnd(), expected);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('is a Transform with string output; empty input gives no data', async () => {
    const stream = createMarkdownStream();
    assert.ok(stream instanceof Transform);
    assert.equal(await convertStreamed([]), '');
  });
});

describe('errors become the error event', () => {
  test('invalid UTF-8 carries the native code and message', async () => {
    const bad = Buffer.from([0x3c, 0x70, 0x3e, 0xc3, 0x28]); // "<p>" then a bad sequence
    const err = await streamError([bad]);
    const expected = nativeError(() => new MarkdownStream().processChunkBytes(bad));
    assert.equal(err.code, 'InvalidArg');
    assert.equal(err.message, expected.message);
    assert.match(err.message, /^Invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 3$/);
  });

  test('input that ends inside a character', async () => {
    const err = await streamError([Buffer.from('<p>ok</p>'), Buffer.from([0xe6, 0x97])]);
    assert.equal(err.code, 'InvalidArg');
    assert.equal(err.message, 'Invalid UTF-8: incomplete utf-8 byte sequence from index 0');
  });

  test('a string after a Buffer cut inside a character', async () => {
    const err = await streamError([Buffer.from([0xc3]), 'x']);
    assert.equal(err.code, 'InvalidArg');
    assert.match(err.message, /^Invalid UTF-8: /);
  });

  test('option errors, also through pipeline', async () => {
    const options = { wrapWidth: '80' };
    const expected = nativeError(() => new MarkdownStream(options));
    const err = await streamError(['<p>x</p>'], options);
    assert.deepEqual([err.code, err.message], [expected.code, expected.message]);
    assert.equal(err.code, 'NumberExpected');
    await assert.rejects(
      pipeline(Readable.from(['<p>x</p>']), createMarkdownStream({ plugins: { extraction: {} } }), async function* (src) {
        for await (const piece of src) yield piece;
      }),
      { code: 'InvalidArg', message: 'Missing field `selectors` on PluginOptions.extraction on HtmlToMarkdownOptions.plugins' },
    );
  });
});
