'use strict';
// Properties of the JavaScript layer over random HTML, options and cuts,
// through every export: a stream returns what the one-shot call returns, in
// whatever pieces it is fed (strings cut anywhere, even inside a surrogate
// pair; bytes cut on character boundaries; a Node.js stream fed Buffers cut
// anywhere); a string and its UTF-8 bytes convert alike; chunks are the
// split of the Markdown; and nothing crashes: every failure is an Error with
// a code. BRIVEL_PROPERTY_RUNS raises the number of runs (default 150).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fc = require('fast-check');

const brivel = require('..');

const runs = Number(process.env.BRIVEL_PROPERTY_RUNS) || 150;

const codes = new Set([
  'InvalidArg', 'ObjectExpected', 'StringExpected', 'NumberExpected', 'BooleanExpected', 'ArrayExpected',
  'GenericFailure', 'PendingException', 'OutputLimit',
]);

const tags = [
  'p', 'div', 'span', 'a', 'b', 'strong', 'em', 'i', 'code', 'pre', 'ul', 'ol', 'li', 'table', 'thead', 'tbody',
  'tr', 'th', 'td', 'h1', 'h2', 'h3', 'blockquote', 'br', 'hr', 'img', 'head', 'title', 'meta', 'body', 'main',
  'article', 'nav', 'footer', 'details', 'summary', 'sup', 'del', 'my-note', 'x-y',
];
// Elements whose content is raw text up to their end tag: rarer, or most
// inputs would be one such element.
const rawTags = ['script', 'style', 'textarea', 'title'];
const attributeNames = ['href', 'src', 'alt', 'title', 'class', 'id', 'name', 'content', 'style', 'hidden', 'lang'];
const attributeValues = [
  '#x', '/rel', 'https://example.com/a?utm_source=z&id=1', 'x', 'ad note', 'main', 'description', 'og:title',
  'display:none', 'font-bold md:hidden', '', 'a "q" b', 'é😀',
];

// Text with the characters that the converter treats specially, and some
// that only strings can carry (a lone surrogate becomes U+FFFD, in a
// string and in its UTF-8 bytes alike).
const text = fc
  .array(
    fc.constantFrom(
      'word', ' ', '  ', '\n', '\t', '&amp;', '&lt;', '&#x1F600;', '&nbsp;', '<', '>', '*', '_', '`', '[', ']',
      '|', '#', '-', '1.', 'é', '😀', '\ud83d', '\ude00', '\u00a0', '\u3000', 'http://x.y/z', '<!-- c -->',
      '<![CDATA[c<d]]>', '&',
    ),
    { maxLength: 8 },
  )
  .map((parts) => parts.join(''));

const attribute = fc
  .tuple(fc.constantFrom(...attributeNames), fc.constantFrom(...attributeValues), fc.constantFrom('"', "'", ''))
  .map(([name, value, quote]) => (quote === '' && /^[\w#/.:-]+$/.test(value) ? ` ${name}=${value}` : ` ${name}="${value.replace(/"/g, '&quot;')}"`));

// HTML as a list of tokens: start and end tags (often unbalanced) and text.
const token = fc.oneof(
  { weight: 3, arbitrary: text },
  {
    weight: 3,
    arbitrary: fc
      .tuple(fc.constantFrom(...tags), fc.array(attribute, { maxLength: 3 }))
      .map(([tag, attrs]) => `<${tag}${attrs.join('')}>`),
  },
  { weight: 2, arbitrary: fc.constantFrom(...tags).map((tag) => `</${tag}>`) },
  { weight: 1, arbitrary: fc.tuple(fc.constantFrom(...rawTags), text, fc.boolean()).map(([tag, t, close]) => `<${tag}>${t}${close ? `</${tag}>` : ''}`) },
);
const html = fc.array(token, { maxLength: 60 }).map((tokens) => tokens.join(''));

const selector = fc.constantFrom('p', 'a[href]', '.ad', '#main', 'div p', 'li > a', 'h2', 'my-note', '[hidden]', 'nav');

const convertOptions = fc.record(
  {
    origin: fc.constantFrom('https://example.com/base/', 'not a url'),
    cleanUrls: fc.boolean(),
    clean: fc.record(
      {
        urls: fc.boolean(), fragments: fc.boolean(), emptyLinks: fc.boolean(), blankLines: fc.boolean(), redundantLinks: fc.boolean(),
        selfLinkHeadings: fc.boolean(), emptyImages: fc.boolean(), emptyLinkText: fc.boolean(),
      },
      { requiredKeys: [] },
    ),
    wrapWidth: fc.integer({ min: 1, max: 120 }),
    plugins: fc.record(
      {
        filter: fc.record(
          { include: fc.array(selector, { maxLength: 2 }), exclude: fc.array(selector, { maxLength: 3 }), processChildren: fc.boolean() },
          { requiredKeys: [] },
        ),
        isolateMain: fc.boolean(),
        mainContent: fc.boolean(),
        frontmatter: fc.record(
          { additionalFields: fc.dictionary(fc.constantFrom('source', 'title', 'a:b'), fc.string({ maxLength: 4 })), metaFields: fc.array(fc.constantFrom('viewport', 'og:image', 'author')) },
          { requiredKeys: [] },
        ),
        tailwind: fc.boolean(),
        extraction: fc.record({ selectors: fc.array(selector, { maxLength: 3 }) }),
        tagOverrides: fc.dictionary(
          fc.constantFrom('strong', 'my-note', 'x-y', 'p', '#cdata-section'),
          fc.record(
            { enter: fc.constantFrom('__', '', '<<'), exit: fc.constantFrom('__', '>>'), spacing: fc.array(fc.integer({ min: 0, max: 3 }), { maxLength: 2 }), isInline: fc.boolean(), alias: fc.constantFrom('blockquote', 'p', 'pre', 'a', 'nonsense') },
            { requiredKeys: [] },
          ),
        ),
      },
      { requiredKeys: [] },
    ),
    // Small limits now and then, so that conversions stop on them.
    limits: fc.record(
      { markdown: fc.integer({ min: 1, max: 2000 }), extracted: fc.integer({ min: 1, max: 400 }), frontmatter: fc.integer({ min: 1, max: 100 }) },
      { requiredKeys: [] },
    ),
  },
  { requiredKeys: [] },
);

const splitterOptions = fc.option(
  fc.record(
    {
      headersToSplitOn: fc.array(fc.integer({ min: 7, max: 12 }), { maxLength: 3 }),
      returnEachLine: fc.boolean(),
      stripHeaders: fc.boolean(),
      chunkSize: fc.integer({ min: 1, max: 400 }),
      chunkOverlap: fc.integer({ min: 0, max: 100 }),
    },
    { requiredKeys: [] },
  ),
  { nil: undefined },
);

// Cut points as fractions of the input, sorted.
const cuts = fc.array(fc.double({ min: 0, max: 1, noNaN: true }), { maxLength: 8 }).map((c) => c.sort((a, b) => a - b));

function pieces(length, fractions) {
  const points = fractions.map((f) => Math.floor(f * length));
  const out = [];
  let start = 0;
  for (const p of [...points, length]) {
    out.push([start, Math.max(start, p)]);
    start = Math.max(start, p);
  }
  return out;
}

// Runs fn; returns ['ok', value] or ['error', code], failing the property
// on anything that is not a coded Error.
function outcome(fn) {
  try {
    return ['ok', fn()];
  } catch (err) {
    assert.ok(err instanceof Error, `threw a non-Error ${String(err)}`);
    assert.ok(codes.has(err.code), `threw "${err.message}" with code ${err.code}`);
    if (err.code === 'OutputLimit') assert.match(err.message, /^brivel: /);
    return ['error', err.code];
  }
}

const trimEnd = (s) => s.replace(/[\s\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/u, '');

// A stream's Markdown for `input` fed in the given pieces by `feed`; a
// failed call fails every call after it, with the same error.
function streamed(options, feed) {
  const stream = new brivel.MarkdownStream(options);
  let out = '';
  let failure = null;
  const call = (fn) => {
    try {
      out += fn();
    } catch (err) {
      if (failure !== null) assert.equal(err, failure, 'a failed stream threw another error');
      failure = err;
    }
  };
  feed((piece) => call(() => stream.processChunk(piece)), (bytes) => call(() => stream.processChunkBytes(bytes)));
  call(() => stream.finish());
  if (failure !== null) {
    assert.throws(() => stream.processChunk('<p>x</p>'), (err) => err === failure);
    throw failure;
  }
  return out;
}

async function throughNodeStream(options, buffers) {
  const stream = brivel.createMarkdownStream(options);
  let out = '';
  stream.on('data', (piece) => { out += piece; });
  const done = new Promise((resolve, reject) => {
    stream.on('end', resolve);
    stream.on('error', reject);
  });
  for (const b of buffers) stream.write(b);
  stream.end();
  await done;
  return out;
}

test('streams, strings, bytes and chunks agree on random HTML and options', async () => {
  await fc.assert(
    fc.asyncProperty(html, convertOptions, splitterOptions, cuts, cuts, async (input, options, splitter, cutsA, cutsB) => {
      const bytes = Buffer.from(input, 'utf8');
      const one = outcome(() => brivel.htmlToMarkdown(input, options));
      const fromBytes = outcome(() => brivel.htmlToMarkdownBytes(bytes, options));
      assert.deepEqual(fromBytes, one, 'bytes and string differ');

      const chunks = outcome(() => brivel.htmlToMarkdownChunks(input, options, splitter));
      if (one[0] === 'ok') {
        assert.deepEqual(chunks, outcome(() => brivel.splitMarkdown(one[1].markdown, splitter)));
      }

      // Strings cut at any UTF-16 offset.
      const asStrings = outcome(() =>
        streamed(options, (feed) => {
          for (const [a, b] of pieces(input.length, cutsA)) feed(input.slice(a, b));
        }),
      );
      // Bytes cut at character boundaries, mixed with strings.
      const boundaries = [];
      for (let i = 0; i <= bytes.length; i++) if (i === bytes.length || (bytes[i] & 0xc0) !== 0x80) boundaries.push(i);
      const asBytes = outcome(() =>
        streamed(options, (feedString, feedBytes) => {
          let k = 0;
          for (const [a, b] of pieces(boundaries.length - 1, cutsB)) {
            const piece = bytes.subarray(boundaries[a], boundaries[b]);
            if (k++ % 2 === 0) feedBytes(piece);
            else feedString(piece.toString('utf8'));
          }
        }),
      );
      // A Node.js stream given Buffers cut anywhere.
      let viaNode;
      try {
        viaNode = ['ok', await throughNodeStream(options, pieces(bytes.length, cutsA).map(([a, b]) => bytes.subarray(a, b)))];
      } catch (err) {
        viaNode = outcome(() => { throw err; });
      }

      // The stream bounds only the Markdown it holds, and collects no
      // extraction records: a limit reached by either side ends the
      // comparison. The fragment pass is the one-shot call's alone.
      const limited = [one, asStrings, asBytes, viaNode].some(([kind, v]) => kind === 'error' && v === 'OutputLimit');
      if (limited || options.clean?.fragments) return;
      assert.equal(asStrings[0], 'ok');
      assert.equal(one[0], 'ok');
      const expected = trimEnd(one[1].markdown);
      assert.equal(trimEnd(asStrings[1]), expected, 'string stream differs from one-shot');
      assert.equal(trimEnd(asBytes[1]), expected, 'bytes stream differs from one-shot');
      assert.equal(trimEnd(viaNode[1]), expected, 'Node.js stream differs from one-shot');
    }),
    { numRuns: runs },
  );
});
