'use strict';
// The JavaScript interface: exports, option decoding and its errors, bytes
// input and UTF-8 checks, result objects, and MarkdownStream.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const brivel = require('..');
const { htmlToMarkdown, htmlToMarkdownBytes, htmlToMarkdownChunks, splitMarkdown, MarkdownStream } = brivel;
const localBuild = path.join(__dirname, '..', 'build', 'Release', 'brivel.node');

// Asserts that fn throws an Error with `code`, whose message is `expected`
// (a string: exact) or matches { startsWith } / { endsWith } / { includes }.
function throwsWith(fn, code, expected) {
  assert.throws(fn, (err) => {
    assert.ok(err instanceof Error, `expected an Error, got ${err}`);
    assert.equal(err.code, code, `code of "${err.message}"`);
    if (typeof expected === 'string') assert.equal(err.message, expected);
    else if (expected && expected.endsWith) assert.ok(err.message.endsWith(expected.endsWith), `"${err.message}" should end with "${expected.endsWith}"`);
    else if (expected && expected.startsWith) assert.ok(err.message.startsWith(expected.startsWith), `"${err.message}" should start with "${expected.startsWith}"`);
    else if (expected && expected.includes) assert.ok(err.message.includes(expected.includes), `"${err.message}" should include "${expected.includes}"`);
    return true;
  });
}

const onPlugins = ' on HtmlToMarkdownOptions.plugins';

describe('exports', () => {
  test('four functions and the MarkdownStream class', () => {
    // The package entry may add helpers of its own to the module's exports.
    const native = require(path.join(__dirname, '..', 'build', 'Release', 'brivel.node'));
    const exported = ['htmlToMarkdown', 'htmlToMarkdownBytes', 'htmlToMarkdownChunks', 'splitMarkdown', 'MarkdownStream'];
    assert.deepEqual(Object.keys(native).filter((k) => exported.includes(k)), exported);
    for (const name of ['htmlToMarkdown', 'htmlToMarkdownBytes', 'htmlToMarkdownChunks', 'splitMarkdown']) {
      assert.equal(typeof brivel[name], 'function', name);
    }
    assert.equal(typeof MarkdownStream, 'function');
    assert.equal(MarkdownStream.prototype.constructor, MarkdownStream);
  });

  test('stream methods are writable, enumerable, configurable and in order', () => {
    const names = Object.getOwnPropertyNames(MarkdownStream.prototype).filter((n) => n !== 'constructor');
    assert.deepEqual(names, ['finish', 'processChunk', 'processChunkBytes']);
    for (const name of names) {
      const d = Object.getOwnPropertyDescriptor(MarkdownStream.prototype, name);
      assert.equal(typeof d.value, 'function', name);
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true], name);
    }
  });
});

describe('option decoding', () => {
  // [label, call, code, expected message]
  const failures = [
    ['origin null', () => htmlToMarkdown('x', { origin: null }), 'StringExpected', { endsWith: ' on HtmlToMarkdownOptions.origin' }],
    ['cleanUrls 1', () => htmlToMarkdown('x', { cleanUrls: 1 }), 'BooleanExpected', { endsWith: ' on HtmlToMarkdownOptions.cleanUrls' }],
    ['wrapWidth string', () => htmlToMarkdown('x', { wrapWidth: '80' }), 'NumberExpected', { endsWith: ' on HtmlToMarkdownOptions.wrapWidth' }],
    ['clean flag', () => htmlToMarkdown('x', { clean: { emptyLinkText: 'yes' } }), 'BooleanExpected',
      { endsWith: ' on CleanOptionsNapi.emptyLinkText on HtmlToMarkdownOptions.clean' }],
    ['plugins null', () => htmlToMarkdown('x', { plugins: null }), 'ObjectExpected', { endsWith: onPlugins }],
    ['isolateMain', () => htmlToMarkdown('x', { plugins: { isolateMain: 'true' } }), 'BooleanExpected',
      { endsWith: ' on PluginOptions.isolateMain' + onPlugins }],
    ['mainContent', () => htmlToMarkdown('x', { plugins: { mainContent: 1 } }), 'BooleanExpected',
      { endsWith: ' on PluginOptions.mainContent' + onPlugins }],
    ['tailwind', () => htmlToMarkdown('x', { plugins: { tailwind: null } }), 'BooleanExpected', { endsWith: ' on PluginOptions.tailwind' + onPlugins }],
    ['filter include element', () => htmlToMarkdown('x', { plugins: { filter: { include: ['p', 5] } } }), 'StringExpected',
      { endsWith: ' on FilterOptions.include on PluginOptions.filter' + onPlugins }],
    ['filter exclude not an array', () => htmlToMarkdown('x', { plugins: { filter: { exclude: 'p' } } }), 'ArrayExpected',
      'Failed to get Array length on FilterOptions.exclude on PluginOptions.filter' + onPlugins],
    ['filter processChildren', () => htmlToMarkdown('x', { plugins: { filter: { processChildren: null } } }), 'BooleanExpected',
      { endsWith: ' on FilterOptions.processChildren on PluginOptions.filter' + onPlugins }],
    ['frontmatter field value', () => htmlToMarkdown('x', { plugins: { frontmatter: { additionalFields: { a: 1 } } } }), 'StringExpected',
      { endsWith: ' on FrontmatterOptions.additionalFields on PluginOptions.frontmatter' + onPlugins }],
    ['frontmatter metaFields', () => htmlToMarkdown('x', { plugins: { frontmatter: { metaFields: null } } }), 'ArrayExpected',
      'Failed to get Array length on FrontmatterOptions.metaFields on PluginOptions.frontmatter' + onPlugins],
    ['extraction without selectors', () => htmlToMarkdown('x', { plugins: { extraction: {} } }), 'InvalidArg',
      'Missing field `selectors` on PluginOptions.extraction' + onPlugins],
    ['extraction selectors undefined', () => htmlToMarkdown('x', { plugins: { extraction: { selectors: undefined } } }), 'InvalidArg',
      'Missing field `selectors` on PluginOptions.extraction' + onPlugins],
    ['extraction selectors null', () => htmlToMarkdown('x', { plugins: { extraction: { selectors: null } } }), 'ArrayExpected',
      'Failed to get Array length on ExtractionOptions.selectors on PluginOptions.extraction' + onPlugins],
    ['spacing above 255', () => htmlToMarkdown('x', { plugins: { tagOverrides: { p: { spacing: [1, 300] } } } }), 'InvalidArg',
      { endsWith: ' on TagOverrideNapi.spacing on PluginOptions.tagOverrides' + onPlugins }],
    ['spacing third entry above 255', () => htmlToMarkdown('x', { plugins: { tagOverrides: { p: { spacing: [1, 2, 256] } } } }), 'InvalidArg',
      { endsWith: ' on TagOverrideNapi.spacing on PluginOptions.tagOverrides' + onPlugins }],
    ['spacing element type', () => htmlToMarkdown('x', { plugins: { tagOverrides: { p: { spacing: ['1'] } } } }), 'NumberExpected',
      { endsWith: ' on TagOverrideNapi.spacing on PluginOptions.tagOverrides' + onPlugins }],
    ['override null', () => htmlToMarkdown('x', { plugins: { tagOverrides: { p: null } } }), 'ObjectExpected',
      { endsWith: ' on PluginOptions.tagOverrides' + onPlugins }],
    ['overrides given as a string', () => htmlToMarkdown('x', { plugins: { tagOverrides: 'strong' } }), 'ObjectExpected',
      { endsWith: ' on PluginOptions.tagOverrides' + onPlugins }],
    ['additional fields given as a string', () => htmlToMarkdown('x', { plugins: { frontmatter: { additionalFields: 'ab' } } }),
      'ObjectExpected', { endsWith: ' on FrontmatterOptions.additionalFields on PluginOptions.frontmatter' + onPlugins }],
    ['override enter', () => htmlToMarkdown('x', { plugins: { tagOverrides: { p: { enter: 1 } } } }), 'StringExpected',
      { endsWith: ' on TagOverrideNapi.enter on PluginOptions.tagOverrides' + onPlugins }],
    ['override collapsesInnerWhiteSpace', () => htmlToMarkdown('x', { plugins: { tagOverrides: { p: { collapsesInnerWhiteSpace: 0 } } } }),
      'BooleanExpected', { endsWith: ' on TagOverrideNapi.collapsesInnerWhiteSpace on PluginOptions.tagOverrides' + onPlugins }],
    ['override alias', () => htmlToMarkdown('x', { plugins: { tagOverrides: { 'my-note': { alias: null } } } }), 'StringExpected',
      { endsWith: ' on TagOverrideNapi.alias on PluginOptions.tagOverrides' + onPlugins }],
    ['stream options', () => new MarkdownStream({ origin: 5 }), 'StringExpected', { endsWith: ' on HtmlToMarkdownOptions.origin' }],
    ['chunkSize string', () => splitMarkdown('x', { chunkSize: '100' }), 'NumberExpected', { endsWith: ' on SplitterOptionsNapi.chunkSize' }],
    ['stripHeaders', () => splitMarkdown('x', { stripHeaders: 'no' }), 'BooleanExpected', { endsWith: ' on SplitterOptionsNapi.stripHeaders' }],
    ['headersToSplitOn not an array', () => splitMarkdown('x', { headersToSplitOn: 8 }), 'ArrayExpected',
      'Failed to get Array length on SplitterOptionsNapi.headersToSplitOn'],
    ['headersToSplitOn 7 and 256', () => splitMarkdown('x', { headersToSplitOn: [7, 256] }), 'InvalidArg', { startsWith: 'headersToSplitOn value 256' }],
    ['range check after every key', () => splitMarkdown('x', { headersToSplitOn: [300], chunkOverlap: 'x' }), 'NumberExpected',
      { endsWith: ' on SplitterOptionsNapi.chunkOverlap' }],
    ['chunks: range check', () => htmlToMarkdownChunks('<p>x</p>', undefined, { headersToSplitOn: [300] }), 'InvalidArg',
      { startsWith: 'headersToSplitOn value 300' }],
    ['chunks: options before splitter options', () => htmlToMarkdownChunks('x', { plugins: { tagOverrides: { p: { spacing: [999] } } } },
      { headersToSplitOn: [300] }), 'InvalidArg', { endsWith: onPlugins }],
    ['chunks: input before options', () => htmlToMarkdownChunks(1, { origin: null }, { chunkSize: 'x' }), 'StringExpected', { includes: '1' }],
  ];
  for (const [label, fn, code, expected] of failures) {
    test(label, () => throwsWith(fn, code, expected));
  }

  test('fields are looked up by name in table order, and decoding stops at the first failure', () => {
    const recorder = (log, prefix, values = {}) =>
      new Proxy({}, { get: (_, key) => (log.push(prefix + String(key)), values[key]) });
    const log = [];
    const options = {
      origin: undefined,
      get cleanUrls() { log.push('cleanUrls'); return undefined; },
      clean: recorder(log, 'clean.'),
      plugins: recorder(log, 'plugins.', {
        filter: recorder(log, 'filter.'),
        frontmatter: recorder(log, 'frontmatter.'),
        extraction: recorder(log, 'extraction.', { selectors: [] }),
        tagOverrides: { p: recorder(log, 'p.') },
      }),
      get wrapWidth() { log.push('wrapWidth'); return undefined; },
    };
    htmlToMarkdown('x', options);
    assert.deepEqual(log, [
      'cleanUrls',
      ...['urls', 'fragments', 'emptyLinks', 'blankLines', 'redundantLinks', 'selfLinkHeadings', 'emptyImages', 'emptyLinkText'].map((k) => 'clean.' + k),
      'plugins.filter', 'filter.include', 'filter.exclude', 'filter.processChildren',
      'plugins.isolateMain', 'plugins.mainContent', 'plugins.frontmatter', 'frontmatter.additionalFields', 'frontmatter.metaFields',
      'plugins.tailwind', 'plugins.extraction', 'extraction.selectors', 'plugins.tagOverrides',
      ...['enter', 'exit', 'spacing', 'isInline', 'isSelfClosing', 'collapsesInnerWhiteSpace', 'alias'].map((k) => 'p.' + k),
      'wrapWidth',
    ]);

    const splitLog = [];
    splitMarkdown('x', recorder(splitLog, ''));
    assert.deepEqual(splitLog, ['headersToSplitOn', 'returnEachLine', 'stripHeaders', 'chunkSize', 'chunkOverlap']);

    const stopLog = [];
    assert.throws(() => htmlToMarkdown('x', recorder(stopLog, '', { cleanUrls: 1 })), { code: 'BooleanExpected' });
    assert.deepEqual(stopLog, ['origin', 'cleanUrls']);

    // The splitter's fields stop at the first failure too, and the headings'
    // elements are read before the next field.
    for (const [values, code, reads] of [
      [{ stripHeaders: 'no' }, 'BooleanExpected', ['headersToSplitOn', 'returnEachLine', 'stripHeaders']],
      [{ chunkSize: '9' }, 'NumberExpected', ['headersToSplitOn', 'returnEachLine', 'stripHeaders', 'chunkSize']],
      [{ headersToSplitOn: [true] }, 'NumberExpected', ['headersToSplitOn']],
    ]) {
      const splitStop = [];
      assert.throws(() => splitMarkdown('x', recorder(splitStop, '', values)), { code }, JSON.stringify(values));
      assert.deepEqual(splitStop, reads);
    }
    const order = [];
    const headings = [0];
    Object.defineProperty(headings, 0, { get: () => (order.push('heading 0'), 8) });
    splitMarkdown('# a', recorder(order, '', { headersToSplitOn: headings }));
    assert.deepEqual(order, ['headersToSplitOn', 'heading 0', 'returnEachLine', 'stripHeaders', 'chunkSize', 'chunkOverlap']);
  });

  test('an exception thrown by a getter is rethrown unchanged', () => {
    const sentinel = new RangeError('from the getter');
    const throwing = { get origin() { throw sentinel; } };
    for (const fn of [
      () => htmlToMarkdown('x', throwing),
      () => htmlToMarkdownBytes(Buffer.from('x'), throwing),
      () => new MarkdownStream(throwing),
      () => htmlToMarkdown('x', { plugins: { tagOverrides: { p: { get spacing() { throw sentinel; } } } } }),
      () => htmlToMarkdown('x', { plugins: { filter: { get exclude() { throw sentinel; } } } }),
      () => htmlToMarkdownChunks('x', undefined, { get headersToSplitOn() { throw sentinel; } }),
      () => splitMarkdown('x', { get chunkSize() { throw sentinel; } }),
    ]) {
      assert.throws(fn, (err) => err === sentinel);
    }
    // Not even an Error: the value comes back as it was thrown.
    assert.throws(() => htmlToMarkdown('x', { get clean() { throw 'plain string'; } }), (err) => err === 'plain string');
    // A getter on an array element.
    const selectors = ['p'];
    Object.defineProperty(selectors, 0, { get() { throw sentinel; } });
    assert.throws(() => htmlToMarkdown('x', { plugins: { extraction: { selectors } } }), (err) => err === sentinel);
  });

  test('absent, undefined and null options are alike', () => {
    const html = '<h1>x</h1><p>Hello';
    const plain = htmlToMarkdown(html);
    assert.deepEqual(htmlToMarkdown(html, undefined), plain);
    assert.deepEqual(htmlToMarkdown(html, null), plain);
    assert.deepEqual(htmlToMarkdown(html, { origin: undefined, clean: undefined, plugins: undefined }), plain);
    const md = '## A\na\n## B\nb';
    assert.deepEqual(splitMarkdown(md, {}), splitMarkdown(md));
    assert.deepEqual(splitMarkdown(md, null), splitMarkdown(md));
    assert.deepEqual(
      splitMarkdown(md, { headersToSplitOn: [8, 9, 10, 11, 12], chunkSize: 1000, chunkOverlap: 200, stripHeaders: true, returnEachLine: false }),
      splitMarkdown(md));
  });

  test('valid option values are accepted', () => {
    const options = {
      origin: 'https://example.com/a/',
      cleanUrls: true,
      clean: {},
      wrapWidth: 40,
      plugins: {
        filter: { include: ['main'], exclude: ['.ad'], processChildren: false },
        isolateMain: true,
        mainContent: true,
        frontmatter: { additionalFields: { author: 'me' }, metaFields: ['robots'] },
        tailwind: true,
        extraction: { selectors: ['p'] },
        tagOverrides: {
          strong: { enter: '__', exit: '__' },
          'my-note': { alias: 'blockquote', spacing: [1], isInline: false, isSelfClosing: true, collapsesInnerWhiteSpace: true },
          p: { alias: 'STRONG', spacing: [255, 0] },
        },
      },
    };
    assert.equal(typeof htmlToMarkdown('<main><p>x</p></main>', options).markdown, 'string');
    assert.equal(typeof new MarkdownStream(options).finish(), 'string');
  });

  test('option strings of any length are read whole, lone surrogates as U+FFFD', () => {
    // Lengths around the size that is read in one call.
    for (const value of ['a\ud800b', 'é'.repeat(255) + 'x', 'x'.repeat(511), 'y'.repeat(512), '😀'.repeat(300)]) {
      const { frontmatter } = htmlToMarkdown('x', { plugins: { frontmatter: { additionalFields: { v: value } } } });
      assert.equal(frontmatter.v, value.replace(/[\ud800-\udfff](?![\udc00-\udfff])/gu, '\ufffd'), `${value.length} units`);
    }
  });

  test('splitting options read in JavaScript decode as the native reads do', { skip: !fs.existsSync(localBuild) && 'no native build' }, () => {
    // lib/api.js reads the fields and marks those present; the binding's
    // own splitMarkdown reads them all through Node-API.
    const native = require(localBuild).splitMarkdown;
    const outcome = (split, options) => {
      try {
        return split('# A\n\ntext one\n\n## B\n\nmore text\n', options);
      } catch (err) {
        return `${err.code}: ${err.message}`;
      }
    };
    const keys = ['headersToSplitOn', 'returnEachLine', 'stripHeaders', 'chunkSize', 'chunkOverlap'];
    const values = [undefined, null, true, 0, 12, 'x', [8], ['h1'], {}];
    for (const options of [undefined, null, 5, 'x', {}]) assert.deepEqual(outcome(splitMarkdown, options), outcome(native, options));
    for (const a of keys) for (const b of keys) for (const u of values) for (const v of values) {
      const options = { [a]: u, [b]: v };
      assert.deepEqual(outcome(splitMarkdown, options), outcome(native, options), `${a}: ${String(u)}, ${b}: ${String(v)}`);
    }
  });
});

describe('string input', () => {
  test('a non-string is rejected without coercion, naming the value', () => {
    throwsWith(() => htmlToMarkdown(42), 'StringExpected', { includes: '42' });
    throwsWith(() => htmlToMarkdown(), 'StringExpected', { includes: 'undefined' });
    throwsWith(() => htmlToMarkdown({ a: 1 }), 'StringExpected', { includes: '{"a":1}' });
    throwsWith(() => htmlToMarkdown(function parsePage() {}), 'StringExpected', { includes: 'parsePage' });
    throwsWith(() => htmlToMarkdown(10n), 'StringExpected', { includes: '10' });
    throwsWith(() => htmlToMarkdown(Symbol('s')), 'StringExpected');
    throwsWith(() => htmlToMarkdown({ toJSON() { throw new Error('no'); } }), 'StringExpected');
    throwsWith(() => splitMarkdown(null), 'StringExpected', { includes: 'null' });
    throwsWith(() => htmlToMarkdownChunks(Buffer.from('x')), 'StringExpected');
    throwsWith(() => new MarkdownStream().processChunk(7), 'StringExpected', { includes: '7' });
  });

  test('input is checked before options', () => {
    throwsWith(() => htmlToMarkdown(42, { origin: null }), 'StringExpected', { includes: '42' });
  });
});

describe('bytes input', () => {
  const utf8Faults = [
    // bytes, description
    [[0xc3, 0x28], 'invalid utf-8 sequence of 1 bytes from index 0'],
    [[0x61, 0xe2, 0x82, 0x41], 'invalid utf-8 sequence of 2 bytes from index 1'],
    [[0xf0, 0x9f, 0x98, 0x41], 'invalid utf-8 sequence of 3 bytes from index 0'],
    [[0xed, 0xa0, 0x80], 'invalid utf-8 sequence of 1 bytes from index 0'],
    [[0xc0, 0x80], 'invalid utf-8 sequence of 1 bytes from index 0'],
    [[0x3c, 0x70, 0xff], 'invalid utf-8 sequence of 1 bytes from index 2'],
    [[0xe0, 0x80, 0x80], 'invalid utf-8 sequence of 1 bytes from index 0'],
    [[0xf4, 0x90, 0x80, 0x80], 'invalid utf-8 sequence of 1 bytes from index 0'],
    [[0xed, 0xa0], 'invalid utf-8 sequence of 1 bytes from index 0'],
    [[0x80], 'invalid utf-8 sequence of 1 bytes from index 0'],
    [[0xc3], 'incomplete utf-8 byte sequence from index 0'],
    [[0x61, 0x62, 0xf0, 0x9f, 0x98], 'incomplete utf-8 byte sequence from index 2'],
    [[0xe2, 0x82], 'incomplete utf-8 byte sequence from index 0'],
  ];
  for (const [bytes, description] of utf8Faults) {
    test(`invalid UTF-8 ${Buffer.from(bytes).toString('hex')}`, () => {
      const message = 'Invalid UTF-8: ' + description;
      throwsWith(() => htmlToMarkdownBytes(Buffer.from(bytes)), 'InvalidArg', message);
      throwsWith(() => new MarkdownStream().processChunkBytes(new Uint8Array(bytes)), 'InvalidArg', message);
    });
  }

  test('fault descriptions agree with the WHATWG decoder on random bytes', () => {
    // The decoder gives one U+FFFD per maximal ill-formed subpart and starts
    // again right after it; a streaming fatal decode accepts an incomplete
    // but possibly valid tail.
    const fatal = () => new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
    const lenient = new TextDecoder('utf-8', { ignoreBOM: true });
    const decodes = (bytes) => { try { fatal().decode(bytes); return true; } catch { return false; } };
    const expectedFault = (bytes) => {
      let valid = bytes.length;
      while (!decodes(bytes.subarray(0, valid))) valid--;
      if (valid === bytes.length) return null;
      const rest = bytes.subarray(valid);
      try {
        fatal().decode(rest, { stream: true });
        return `incomplete utf-8 byte sequence from index ${valid}`;
      } catch {}
      const whole = lenient.decode(rest);
      let n = 1;
      while (whole !== '\ufffd' + lenient.decode(rest.subarray(n))) n++;
      return `invalid utf-8 sequence of ${n} bytes from index ${valid}`;
    };
    const pool = [0x41, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xed, 0xef, 0xf0, 0xf3, 0xf4, 0xf5, 0xff];
    let seed = 12345;
    const random = (k) => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 8) % k;
    for (let run = 0; run < 3000; run++) {
      const bytes = Buffer.from(Array.from({ length: 1 + random(6) }, () => pool[random(pool.length)]));
      const fault = expectedFault(bytes);
      if (fault === null) {
        assert.equal(typeof htmlToMarkdownBytes(bytes).markdown, 'string', bytes.toString('hex'));
      } else {
        throwsWith(() => htmlToMarkdownBytes(bytes), 'InvalidArg', 'Invalid UTF-8: ' + fault);
      }
    }
  });

  test('valid UTF-8 edges are accepted', () => {
    const text = '<p>\u0080 \u07ff \u0800 \uffff \u{10000} \u{10ffff} caf\u00e9</p>';
    assert.deepEqual(htmlToMarkdownBytes(Buffer.from(text)), htmlToMarkdown(text));
  });

  test('Buffer and Uint8Array views give the same result as the string', () => {
    const html = '<h1>x</h1><p>Hello <b>wörld</b> 😀</p>';
    const expected = htmlToMarkdown(html);
    assert.deepEqual(htmlToMarkdownBytes(Buffer.from(html)), expected);
    assert.deepEqual(htmlToMarkdownBytes(new TextEncoder().encode(html)), expected);
    // A view into a larger buffer with invalid bytes around it: only the
    // view's bytes are read.
    const inner = Buffer.from(html);
    const outer = new Uint8Array(inner.length + 6).fill(0xff);
    outer.set(inner, 3);
    const view = new Uint8Array(outer.buffer, 3, inner.length);
    assert.deepEqual(htmlToMarkdownBytes(view), expected);
    assert.deepEqual(htmlToMarkdownBytes(outer.subarray(3, 3 + inner.length)), expected);
    assert.deepEqual(htmlToMarkdownBytes(new Uint8Array(0)), htmlToMarkdown(''));
  });

  test('other typed arrays and other values are rejected', () => {
    throwsWith(() => htmlToMarkdownBytes(new Uint16Array(4)), 'InvalidArg', { includes: 'Uint16Array' });
    throwsWith(() => htmlToMarkdownBytes(new Uint8ClampedArray(4)), 'InvalidArg', { includes: 'Uint8ClampedArray' });
    for (const value of ['<p>x</p>', [60, 112], new ArrayBuffer(4), new DataView(new ArrayBuffer(4)), undefined, null, 5]) {
      throwsWith(() => htmlToMarkdownBytes(value), 'InvalidArg');
      throwsWith(() => new MarkdownStream().processChunkBytes(value), 'InvalidArg');
    }
  });

  test('the array type is checked before options, options before UTF-8', () => {
    throwsWith(() => htmlToMarkdownBytes(new Uint16Array(1), { origin: null }), 'InvalidArg', { includes: 'Uint16Array' });
    throwsWith(() => htmlToMarkdownBytes(Buffer.from([0xff]), { origin: null }), 'StringExpected');
  });

  test('a buffer detached by an option getter is read as it is after decoding', () => {
    const bytes = new TextEncoder().encode('<p>Hello</p>');
    const options = {
      get origin() {
        structuredClone(bytes.buffer, { transfer: [bytes.buffer] });
        return undefined;
      },
    };
    assert.deepEqual(htmlToMarkdownBytes(bytes, options), { markdown: '' });
  });

  const corpus = path.join(__dirname, '..', '..', 'shared', 'corpus', 'pages');
  test('bytes and string input agree on the corpus pages', { skip: !fs.existsSync(corpus) && 'no corpus' }, () => {
    const strict = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
    for (const name of fs.readdirSync(corpus).sort()) {
      const bytes = fs.readFileSync(path.join(corpus, name));
      let text;
      try {
        text = strict.decode(bytes);
      } catch {
        throwsWith(() => htmlToMarkdownBytes(bytes), 'InvalidArg', { startsWith: 'Invalid UTF-8: ' });
        continue;
      }
      assert.deepEqual(htmlToMarkdownBytes(bytes), htmlToMarkdown(text), name);
    }
  });
});

describe('conversion results', () => {
  test('markdown only, unless a plugin says otherwise', () => {
    assert.deepEqual(htmlToMarkdown(''), { markdown: '' });
    assert.deepEqual(Object.keys(htmlToMarkdown('<p>x</p>', { plugins: { filter: {} } })), ['markdown']);
    // Extraction that matches nothing reports no `extracted` key.
    assert.deepEqual(Object.keys(htmlToMarkdown('<p>x</p>', { plugins: { extraction: { selectors: ['h2'] } } })), ['markdown']);
    // An empty frontmatter record switches the plugin on.
    const withFrontmatter = htmlToMarkdown('<p>x</p>', { plugins: { frontmatter: {} } });
    assert.deepEqual(Object.keys(withFrontmatter), ['markdown', 'frontmatter']);
    assert.equal(typeof withFrontmatter.frontmatter, 'object');
  });

  test('markdown of a heading and an unclosed paragraph', () => {
    assert.equal(htmlToMarkdown('<h1>x</h1>').markdown, '# x');
    assert.equal(htmlToMarkdown('<p>Hello').markdown, 'Hello');
  });

  test('extracted elements carry selector, tag name, text and attributes', () => {
    const html = '<div class="a" id="b">Hi <b>there</b></div><br>';
    const result = htmlToMarkdown(html, { plugins: { extraction: { selectors: ['div', 'br'] } } });
    assert.deepEqual(Object.keys(result), ['markdown', 'extracted']);
    assert.deepEqual(result.extracted, [
      { selector: 'div', tagName: 'div', textContent: 'Hi there', attributes: { class: 'a', id: 'b' } },
      { selector: 'br', tagName: 'br', textContent: '', attributes: {} },
    ]);
    const element = result.extracted[0];
    assert.deepEqual(Object.keys(element), ['selector', 'tagName', 'textContent', 'attributes']);
    for (const [object, key] of [[result, 'markdown'], [result, 'extracted'], [element, 'selector'], [element.attributes, 'class']]) {
      const d = Object.getOwnPropertyDescriptor(object, key);
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true], key);
    }
  });

  test('an attribute named __proto__ is an ordinary own property', () => {
    const result = htmlToMarkdown('<p __proto__="x" a="y">t</p>', { plugins: { extraction: { selectors: ['p'] } } });
    const { attributes } = result.extracted[0];
    assert.equal(Object.getPrototypeOf(attributes), Object.prototype);
    assert.deepEqual(Object.getOwnPropertyDescriptor(attributes, '__proto__'),
      { value: 'x', writable: true, enumerable: true, configurable: true });
    assert.equal(attributes.a, 'y');
  });

  test('a repeated front-matter name keeps its last value', () => {
    const html = '<head><title>T</title><meta name="keywords" content="from meta"></head><p>x</p>';
    const result = htmlToMarkdown(html, { plugins: { frontmatter: { additionalFields: { keywords: 'extra', author: 'me' } } } });
    assert.deepEqual(result.frontmatter, { title: 'T', keywords: 'extra', author: 'me' });
  });
});

describe('splitting', () => {
  test('chunk objects and their metadata', () => {
    const chunks = splitMarkdown('## A\na\n## B\nb');
    assert.deepEqual(chunks, [
      { content: 'a', metadata: { headers: { h2: 'A' }, loc: { from: 1, to: 3 } } },
      { content: 'b', metadata: { headers: { h2: 'B' }, loc: { from: 3, to: 4 } } },
    ]);
    const [full] = splitMarkdown('## A\n```js\nx\n```');
    assert.deepEqual(Object.keys(full), ['content', 'metadata']);
    assert.deepEqual(Object.keys(full.metadata), ['headers', 'code', 'loc']);
    assert.equal(full.metadata.code, 'js');
    const [bare] = splitMarkdown('plain text');
    assert.deepEqual(bare.metadata, { loc: { from: 1, to: 1 } });
    for (const [object, key] of [[full, 'content'], [full.metadata, 'loc'], [full.metadata.loc, 'to'], [full.metadata.headers, 'h2']]) {
      const d = Object.getOwnPropertyDescriptor(object, key);
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true], key);
    }
  });

  test('blank text gives no chunks', () => {
    assert.deepEqual(splitMarkdown(''), []);
    assert.deepEqual(splitMarkdown('  \n \n\n  '), []);
  });

  test('an empty headersToSplitOn splits on no heading', () => {
    const md = '## A\na\n## B\nb';
    assert.equal(splitMarkdown(md).length, 2);
    assert.equal(splitMarkdown(md, { headersToSplitOn: [] }).length, 1);
  });

  test('an overlap not smaller than the chunk size is an internal failure', () => {
    const message = 'brivel internal error: chunk_overlap must be less than chunk_size';
    throwsWith(() => splitMarkdown('x', { chunkSize: 100 }), 'GenericFailure', message);
    throwsWith(() => htmlToMarkdownChunks('<p>x</p>', undefined, { chunkSize: 100, chunkOverlap: 100 }), 'GenericFailure', message);
    assert.equal(splitMarkdown('x', { chunkSize: 100, chunkOverlap: 20 }).length, 1);
  });

  test('htmlToMarkdownChunks splits the converted Markdown', () => {
    const html = '<h2>A</h2><p>one</p><h2>B</h2><p>two</p>';
    const options = { plugins: { frontmatter: {}, extraction: { selectors: ['p'] } } };
    const splitter = { chunkSize: 500, chunkOverlap: 0 };
    assert.deepEqual(htmlToMarkdownChunks(html, options, splitter), splitMarkdown(htmlToMarkdown(html, options).markdown, splitter));
    assert.deepEqual(htmlToMarkdownChunks(html), splitMarkdown(htmlToMarkdown(html).markdown));
  });
});

describe('MarkdownStream', () => {
  test('pieces concatenate to the document, no text repeated', () => {
    const stream = new MarkdownStream();
    const first = stream.processChunk('<p>Hel');
    const second = stream.processChunk('lo</p><p>again');
    const last = stream.finish();
    assert.equal(first, '');
    assert.equal((first + second + last).trimEnd(), 'Hello\n\nagain');
  });

  test('a rejected processChunkBytes leaves the stream untouched', () => {
    const stream = new MarkdownStream(null);
    const bytes = Buffer.from('<p>café</p>');
    const split = bytes.indexOf(0xc3) + 1; // inside "é"
    let out = stream.processChunkBytes(bytes.subarray(0, split - 1));
    throwsWith(() => stream.processChunkBytes(bytes.subarray(split - 1, split)), 'InvalidArg',
      'Invalid UTF-8: incomplete utf-8 byte sequence from index 0');
    throwsWith(() => stream.processChunkBytes(new Uint16Array(2)), 'InvalidArg');
    out += stream.processChunkBytes(bytes.subarray(split - 1));
    out += stream.finish();
    assert.equal(out.trimEnd(), 'café');
  });

  test('methods keep working after finish', () => {
    const stream = new MarkdownStream();
    stream.processChunk('<p>a</p>');
    stream.finish();
    assert.equal(typeof stream.processChunk('<p>b</p>'), 'string');
    assert.equal(typeof stream.finish(), 'string');
  });

  test('methods reject a receiver that is not a MarkdownStream', () => {
    const { finish, processChunk, processChunkBytes } = MarkdownStream.prototype;
    for (const receiver of [{}, undefined, new (class Other {})(), Object.create(MarkdownStream.prototype)]) {
      throwsWith(() => finish.call(receiver), 'InvalidArg', { includes: 'MarkdownStream' });
      throwsWith(() => processChunk.call(receiver, 'x'), 'InvalidArg', { includes: 'MarkdownStream' });
      throwsWith(() => processChunkBytes.call(receiver, Buffer.from('x')), 'InvalidArg', { includes: 'MarkdownStream' });
    }
    // The receiver is checked before the argument.
    throwsWith(() => processChunk.call({}, 42), 'InvalidArg', { includes: 'MarkdownStream' });
  });

  test('the constructor needs new; subclasses work', () => {
    throwsWith(() => MarkdownStream(), 'InvalidArg', { includes: 'new' });
    class Logged extends MarkdownStream {}
    const stream = new Logged();
    assert.equal((stream.processChunk('<p>x</p>') + stream.finish()).trim(), 'x');
  });
});
