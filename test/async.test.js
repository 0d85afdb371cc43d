'use strict';
// htmlToMarkdownAsync and htmlToMarkdownBytesAsync: the synchronous calls'
// results and errors, delivered through a Promise, from inputs copied at
// the call. Small enough to run under the valgrind leak check; the corpus
// comparison is in async_corpus.test.js.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const brivel = require('..');
const { htmlToMarkdown, htmlToMarkdownBytes, htmlToMarkdownAsync, htmlToMarkdownBytesAsync } = brivel;
const { addAsyncCalls } = require('../lib/api.js');

// What a call gives, as data: its result, or the code and message it fails
// with. Asynchronous calls must never throw at the call itself.
function outcomeOf(fn) {
  try {
    return { result: fn() };
  } catch (err) {
    return { code: err.code, message: err.message, error: err };
  }
}
async function asyncOutcomeOf(fn) {
  const promise = fn();
  assert.ok(promise instanceof Promise, 'returns a Promise');
  try {
    return { result: await promise };
  } catch (err) {
    return { code: err.code, message: err.message, error: err };
  }
}
const sameOutcome = (a, b) => {
  assert.deepEqual(a.result, b.result);
  assert.equal(a.code, b.code);
  assert.equal(a.message, b.message);
  if (a.error) assert.ok(b.error instanceof Error && b.error.constructor === a.error.constructor);
};

const extraction = { plugins: { extraction: { selectors: ['a[href]', 'h1'] }, frontmatter: { additionalFields: { k: 'v' } } } };
const page = '<html><head><title>Tëst</title><meta name="description" content="d"></head>' +
  '<body><h1>Héllo 😀</h1><p>A <a href="/x" title="t">link</a> and <b>bold</b> text.</p><ul><li>one<li>two</ul></body></html>';

// [label, html, options]: each converted as a string and as bytes.
const inputs = [
  ['empty', '', undefined],
  ['plain', '<p>Hello <em>world</em></p>', undefined],
  ['null options', '<h2>x</h2>', null],
  ['outside ASCII', '<p>naïve café — 日本語 😀</p>', {}],
  ['byte-order mark', '\uFEFF<p>x</p>', undefined],
  ['plugins with records', page, extraction],
  ['origin and clean', '<a href="/a?utm_source=x">a</a><a href="#top"></a>', { origin: 'https://e.com/', cleanUrls: true, clean: { emptyLinks: true } }],
  ['lone surrogate', '<p>a\uD800b</p>', undefined],
  // Short inputs convert in the call, longer ones on a pool thread.
  ['a page for a pool thread', page.repeat(8) + '<p>a\uD800b é</p>', extraction],
];

describe('same results as the synchronous calls', () => {
  for (const [label, html, options] of inputs) {
    test(label, async () => {
      sameOutcome(outcomeOf(() => htmlToMarkdown(html, options)), await asyncOutcomeOf(() => htmlToMarkdownAsync(html, options)));
      const bytes = Buffer.from(html, 'utf8');
      sameOutcome(outcomeOf(() => htmlToMarkdownBytes(bytes, options)), await asyncOutcomeOf(() => htmlToMarkdownBytesAsync(bytes, options)));
    });
  }
});

describe('same errors, as rejections', () => {
  // [label, arguments, which calls] ('string', 'bytes' or both).
  const failures = [
    ['not a string', [42], 'string'],
    ['no argument', [], 'both'],
    ['not a typed array', ['<p>x</p>'], 'bytes'],
    ['a Uint16Array', [new Uint16Array(4)], 'bytes'],
    ['bad sequence', [Buffer.from([0x3c, 0xc3, 0x28])], 'bytes'],
    ['incomplete character', [Buffer.from([0x61, 0xc3])], 'bytes'],
    ['origin null', ['<p>x</p>', { origin: null }], 'both'],
    ['extraction without selectors', ['<p>x</p>', { plugins: { extraction: {} } }], 'both'],
    ['spacing above 255', ['<p>x</p>', { plugins: { tagOverrides: { p: { spacing: [1, 300] } } } }], 'both'],
    ['input checked before options', [7, { origin: null }], 'string'],
    ['options checked before UTF-8', [Buffer.from([0xff]), { wrapWidth: 'x' }], 'bytes'],
    ['bad sequence in a long input', [Buffer.concat([Buffer.from('<p>' + 'x'.repeat(2000)), Buffer.from([0xe2, 0x28, 0xa1])])], 'bytes'],
  ];
  for (const [label, args, which] of failures) {
    test(label, async () => {
      const bytesArgs = typeof args[0] === 'string' && which === 'both' ? [Buffer.from(args[0]), ...args.slice(1)] : args;
      if (which !== 'bytes') {
        const sync = outcomeOf(() => htmlToMarkdown(...args));
        assert.ok(sync.code, 'the synchronous call fails');
        sameOutcome(sync, await asyncOutcomeOf(() => htmlToMarkdownAsync(...args)));
      }
      if (which !== 'string') {
        const sync = outcomeOf(() => htmlToMarkdownBytes(...bytesArgs));
        assert.ok(sync.code, 'the synchronous call fails');
        sameOutcome(sync, await asyncOutcomeOf(() => htmlToMarkdownBytesAsync(...bytesArgs)));
      }
    });
  }

  test('an exception thrown by an option getter is the rejection, unchanged', async () => {
    const thrown = new RangeError('from a getter');
    const options = { get wrapWidth() { throw thrown; } };
    await assert.rejects(htmlToMarkdownAsync('<p>x</p>', options), (err) => err === thrown);
    await assert.rejects(htmlToMarkdownBytesAsync(Buffer.from('<p>x</p>'), options), (err) => err === thrown);
  });
});

describe('inputs and options are read at the call', () => {
  test('changing the Buffer or the options object afterwards changes nothing', async () => {
    const bytes = Buffer.from('<h1>Title</h1><p>body</p>');
    const options = { wrapWidth: 0, plugins: { extraction: { selectors: ['h1'] } } };
    const expected = htmlToMarkdownBytes(bytes, options);
    const pending = htmlToMarkdownBytesAsync(bytes, options);
    bytes.fill(0x41);
    options.plugins.extraction.selectors = ['p'];
    assert.deepEqual(await pending, expected);
  });

  test('option getters run during the call, in the synchronous order', async () => {
    const log = [];
    const options = {
      get origin() { log.push('origin'); return undefined; },
      get wrapWidth() { log.push('wrapWidth'); return 10; },
    };
    const pending = htmlToMarkdownAsync('<p>one two three four</p>', options);
    assert.deepEqual(log, ['origin', 'wrapWidth']);
    assert.equal((await pending).markdown, htmlToMarkdown('<p>one two three four</p>', { wrapWidth: 10 }).markdown);
  });

  test('a view into a larger buffer gives its own bytes only', async () => {
    const whole = Buffer.from('xx<p>mid</p>yy');
    const view = whole.subarray(2, whole.length - 2);
    assert.equal((await htmlToMarkdownBytesAsync(view)).markdown, 'mid');
  });
});

test('many calls in flight settle each with its own result', async () => {
  // Some short enough to convert in the call, most not.
  const htmls = Array.from({ length: 48 }, (_, i) => `<h2>Page ${i}</h2><p>${'é word '.repeat(8 * i)} <a href="/p/${i}">go</a></p>`);
  const results = await Promise.all(htmls.flatMap((h) => [htmlToMarkdownAsync(h, extraction), htmlToMarkdownBytesAsync(Buffer.from(h))]));
  htmls.forEach((h, i) => {
    assert.deepEqual(results[2 * i], htmlToMarkdown(h, extraction));
    assert.deepEqual(results[2 * i + 1], htmlToMarkdown(h));
  });
});

describe('backends without asynchronous calls of their own', () => {
  test('the native calls are not wrapped', { skip: brivel.backend !== 'native' && 'the WebAssembly build has none of its own' }, () => {
    const native = require(path.join(__dirname, '..', 'build', 'Release', 'brivel.node'));
    assert.equal(brivel.htmlToMarkdownAsync, native.htmlToMarkdownAsync);
    // The bytes call is wrapped for page encodings only: without one it
    // hands its arguments to the native call as they are.
    assert.notEqual(brivel.htmlToMarkdownBytesAsync, native.htmlToMarkdownBytesAsync);
  });

  test('get calls that convert at once and settle the same way', async () => {
    const backend = addAsyncCalls({ htmlToMarkdown, htmlToMarkdownBytes });
    assert.equal(backend.htmlToMarkdownAsync.name, 'htmlToMarkdownAsync');
    for (const [, html, options] of inputs) {
      sameOutcome(await asyncOutcomeOf(() => htmlToMarkdownAsync(html, options)), await asyncOutcomeOf(() => backend.htmlToMarkdownAsync(html, options)));
    }
    sameOutcome(await asyncOutcomeOf(() => htmlToMarkdownAsync(1)), await asyncOutcomeOf(() => backend.htmlToMarkdownAsync(1)));
    const bad = Buffer.from([0xc3, 0x28]);
    sameOutcome(await asyncOutcomeOf(() => htmlToMarkdownBytesAsync(bad)), await asyncOutcomeOf(() => backend.htmlToMarkdownBytesAsync(bad)));
  });
});
