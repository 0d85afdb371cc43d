'use strict';
// Every export called with every kind of JavaScript value, in every argument
// position and at every option key: each call returns, throws an Error with
// a string `code`, or rethrows unchanged the error that the caller's own
// code (a getter, a proxy trap) threw. None may crash the process.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');

const brivel = require('..');
const { htmlToMarkdown, htmlToMarkdownBytes, htmlToMarkdownChunks, splitMarkdown, MarkdownStream, createMarkdownStream } =
  brivel;

// Thrown by the hostile values' own code; must come back as the same object.
const sentinel = new Error('thrown by the caller');

const throwingGetter = () => Object.defineProperty({}, 'x', { enumerable: true, get() { throw sentinel; } });

function throwingProxy(target = {}) {
  const trap = () => { throw sentinel; };
  return new Proxy(target, { get: trap, has: trap, ownKeys: trap, getOwnPropertyDescriptor: trap, getPrototypeOf: trap });
}

function revokedProxy() {
  const { proxy, revoke } = Proxy.revocable({}, {});
  revoke();
  return proxy;
}

function cyclic() {
  const o = { a: 1 };
  o.self = o;
  return o;
}

const huge = 'é<'.repeat(1 << 24); // 48 MiB of UTF-8
const detachedBytes = () => {
  const bytes = new Uint8Array(8);
  structuredClone(bytes.buffer, { transfer: [bytes.buffer] });
  return bytes;
};

// [label, () => value, engine error]: a function, so that every call gets a
// fresh value; the third entry is the class of error that the engine itself
// raises when the module reads the value (a revoked proxy refuses every
// access), which the module must pass on unchanged.
const values = [
  ['undefined', () => undefined],
  ['null', () => null],
  ['true', () => true],
  ['0', () => 0],
  ['-0', () => -0],
  ['-1', () => -1],
  ['1.5', () => 1.5],
  ['NaN', () => NaN],
  ['Infinity', () => Infinity],
  ['2**32', () => 2 ** 32],
  ['2**53', () => 2 ** 53],
  ['bigint', () => 12345678901234567890n],
  ['symbol', () => Symbol('s')],
  ['empty string', () => ''],
  ['string', () => '<p>x</p>'],
  ['lone surrogate', () => '\ud800<b>\udc00'],
  ['huge string', () => huge],
  ['Uint8Array', () => new Uint8Array([60, 98, 62])],
  ['Uint16Array', () => new Uint16Array(4)],
  ['detached Uint8Array', detachedBytes],
  ['Buffer of bad UTF-8', () => Buffer.from([0xc3, 0x28])],
  ['ArrayBuffer', () => new ArrayBuffer(4)],
  ['DataView', () => new DataView(new ArrayBuffer(4))],
  ['empty array', () => []],
  ['array of mixed', () => [1, 'a', null, {}, [2]]],
  ['sparse array of length 2**32-1', () => { const a = []; a.length = 2 ** 32 - 1; return a; }],
  ['array with a throwing element', () => Object.defineProperty([1, 2], 0, { get() { throw sentinel; } })],
  ['empty object', () => ({})],
  ['null-prototype object', () => Object.create(null)],
  ['frozen object', () => Object.freeze({ a: Object.freeze([1]) })],
  ['object with a throwing getter', () => throwingGetter()],
  ['object with a throwing toString', () => ({ toString() { throw sentinel; }, valueOf() { throw sentinel; } })],
  ['object with a throwing toJSON', () => ({ toJSON() { throw sentinel; } })],
  ['cyclic object', cyclic],
  ['proxy with throwing traps', () => throwingProxy()],
  ['proxy of an array with throwing traps', () => throwingProxy([1, 2])],
  ['revoked proxy', revokedProxy, TypeError],
  ['function', () => function named() {}],
  ['class', () => class Named {}],
  ['Date', () => new Date(0)],
  ['RegExp', () => /x/g],
  ['Map', () => new Map([['a', 1]])],
  ['Promise', () => Promise.resolve(1)],
  ['Error', () => new Error('e')],
  ['MarkdownStream', () => new MarkdownStream()],
];

const codes = new Set([
  'Ok', 'InvalidArg', 'ObjectExpected', 'StringExpected', 'NameExpected', 'FunctionExpected', 'NumberExpected',
  'BooleanExpected', 'ArrayExpected', 'GenericFailure', 'PendingException', 'Cancelled', 'EscapeCalledTwice',
  'HandleScopeMismatch', 'CallbackScopeMismatch', 'QueueFull', 'Closing', 'BigintExpected', 'DateExpected',
  'ArrayBufferExpected', 'DetachableArraybufferExpected', 'WouldDeadlock', 'NoExternalBuffersAllowed', 'Unknown',
  'OutputLimit',
]);

// Runs fn; it may return, throw the sentinel (or an error of the engine's
// class `engine`), or throw an Error with a code.
function survives(label, fn, engine) {
  try {
    fn();
  } catch (err) {
    if (err === sentinel) return;
    if (engine && err instanceof engine && err.code === undefined) return;
    assert.ok(err instanceof Error, `${label}: threw a non-Error ${String(err)}`);
    assert.ok(codes.has(err.code), `${label}: threw "${err.message}" with code ${err.code}`);
    assert.equal(typeof err.message, 'string', label);
  }
}

// The same for a stream whose failures arrive as 'error' events.
async function survivesStream(label, makeStream, engine) {
  let stream;
  try {
    stream = makeStream();
  } catch (err) {
    return survives(label, () => { throw err; }, engine);
  }
  const pieces = [];
  stream.on('data', (piece) => pieces.push(piece));
  const outcome = new Promise((resolve) => {
    stream.on('error', resolve);
    stream.on('end', () => resolve(null));
  });
  stream.end('<p>x</p>');
  const err = await outcome;
  if (err) survives(label, () => { throw err; }, engine);
  else assert.ok(pieces.every((piece) => typeof piece === 'string'), label);
}

// Sets value at a dotted path inside a fresh options object ("a.b.0" puts
// the value in an array).
function withValueAt(path, value) {
  const keys = path.split('.');
  const root = {};
  let node = root;
  keys.forEach((key, i) => {
    if (i === keys.length - 1) {
      node[key] = value;
    } else {
      node[key] = /^\d+$/.test(keys[i + 1]) ? [] : {};
      node = node[key];
    }
  });
  return root;
}

// Every key of the conversion options, down to array elements.
const convertPaths = [
  'origin', 'cleanUrls', 'clean', 'clean.urls', 'clean.fragments', 'clean.emptyLinks', 'clean.blankLines',
  'clean.redundantLinks', 'clean.selfLinkHeadings', 'clean.emptyImages', 'clean.emptyLinkText', 'plugins',
  'plugins.filter', 'plugins.filter.include', 'plugins.filter.include.0', 'plugins.filter.exclude',
  'plugins.filter.exclude.0', 'plugins.filter.processChildren', 'plugins.isolateMain', 'plugins.mainContent', 'plugins.frontmatter',
  'plugins.frontmatter.additionalFields', 'plugins.frontmatter.additionalFields.author',
  'plugins.frontmatter.metaFields', 'plugins.frontmatter.metaFields.0', 'plugins.tailwind', 'plugins.extraction',
  'plugins.extraction.selectors', 'plugins.extraction.selectors.0', 'plugins.tagOverrides',
  'plugins.tagOverrides.b', 'plugins.tagOverrides.b.enter', 'plugins.tagOverrides.b.exit',
  'plugins.tagOverrides.b.spacing', 'plugins.tagOverrides.b.spacing.0', 'plugins.tagOverrides.b.isInline',
  'plugins.tagOverrides.b.isSelfClosing', 'plugins.tagOverrides.b.collapsesInnerWhiteSpace',
  'plugins.tagOverrides.b.alias', 'wrapWidth', 'limits', 'limits.markdown', 'limits.extracted', 'limits.frontmatter',
];
const splitterPaths = [
  'headersToSplitOn', 'headersToSplitOn.0', 'returnEachLine', 'stripHeaders', 'chunkSize', 'chunkOverlap',
];

// The huge string is tried at a few keys only: copying it takes time.
const hugeAt = new Set(['origin', 'plugins.filter.include.0', 'plugins.tagOverrides.b.enter', 'headersToSplitOn']);
const valuesAt = (path) => values.filter(([label]) => label !== 'huge string' || hugeAt.has(path));

const html = '<h2>T</h2><p>a <b>b</b></p>';
const bytes = () => Buffer.from(html);

describe('hostile values', () => {
  test('in every argument position', () => {
    for (const [label, make, engine] of values) {
      survives(`htmlToMarkdown(${label})`, () => htmlToMarkdown(make()), engine);
      survives(`htmlToMarkdown(html, ${label})`, () => htmlToMarkdown(html, make()), engine);
      survives(`htmlToMarkdownBytes(${label})`, () => htmlToMarkdownBytes(make()), engine);
      survives(`htmlToMarkdownBytes(bytes, ${label})`, () => htmlToMarkdownBytes(bytes(), make()), engine);
      survives(`htmlToMarkdownChunks(${label})`, () => htmlToMarkdownChunks(make()), engine);
      survives(`htmlToMarkdownChunks(html, ${label})`, () => htmlToMarkdownChunks(html, make()), engine);
      survives(`htmlToMarkdownChunks(html, undefined, ${label})`, () => htmlToMarkdownChunks(html, undefined, make()), engine);
      survives(`splitMarkdown(${label})`, () => splitMarkdown(make()), engine);
      survives(`splitMarkdown(md, ${label})`, () => splitMarkdown('## a\nb', make()), engine);
      survives(`new MarkdownStream(${label})`, () => new MarkdownStream(make()), engine);
      const stream = new MarkdownStream();
      survives(`processChunk(${label})`, () => stream.processChunk(make()), engine);
      survives(`processChunkBytes(${label})`, () => stream.processChunkBytes(make()), engine);
      survives(`finish(${label})`, () => stream.finish(make()), engine);
      assert.equal(typeof stream.finish(), 'string', `stream still usable after ${label}`);
    }
  });

  test('at every option key', () => {
    for (const path of convertPaths) {
      for (const [label, make, engine] of valuesAt(path)) {
        const where = `${path} = ${label}`;
        survives(`htmlToMarkdown: ${where}`, () => htmlToMarkdown(html, withValueAt(path, make())), engine);
        survives(`htmlToMarkdownBytes: ${where}`, () => htmlToMarkdownBytes(bytes(), withValueAt(path, make())), engine);
        survives(`htmlToMarkdownChunks: ${where}`, () => htmlToMarkdownChunks(html, withValueAt(path, make())), engine);
        survives(`MarkdownStream: ${where}`, () => new MarkdownStream(withValueAt(path, make())).finish(), engine);
      }
    }
    for (const path of splitterPaths) {
      for (const [label, make, engine] of valuesAt(path)) {
        const where = `${path} = ${label}`;
        survives(`splitMarkdown: ${where}`, () => splitMarkdown(html, withValueAt(path, make())), engine);
        survives(`htmlToMarkdownChunks: ${where}`, () => htmlToMarkdownChunks(html, undefined, withValueAt(path, make())), engine);
      }
    }
  });

  test('as options of the Node.js stream', async () => {
    for (const [label, make, engine] of values) {
      await survivesStream(`createMarkdownStream(${label})`, () => createMarkdownStream(make()), engine);
    }
    for (const path of convertPaths) {
      for (const [label, make, engine] of valuesAt(path)) {
        await survivesStream(`createMarkdownStream: ${path} = ${label}`, () => createMarkdownStream(withValueAt(path, make())), engine);
      }
    }
  });

  test('as the receiver of the stream methods and of the constructor', () => {
    const { finish, processChunk, processChunkBytes } = MarkdownStream.prototype;
    for (const [label, make, engine] of values) {
      survives(`finish.call(${label})`, () => finish.call(make()), engine);
      survives(`processChunk.call(${label})`, () => processChunk.call(make(), 'x'), engine);
      survives(`processChunkBytes.call(${label})`, () => processChunkBytes.call(make(), bytes()), engine);
      survives(`MarkdownStream.call(${label})`, () => MarkdownStream.call(make()), engine);
    }
    survives('a prototype object', () => finish.call(Object.create(MarkdownStream.prototype)));
    survives('Reflect.construct with another new.target', () => finish.call(Reflect.construct(MarkdownStream, [], Object)));
    class Sub extends MarkdownStream {}
    assert.equal(new Sub().processChunk('<p>a</p>') + new Sub().finish(), 'a');
  });

  test('getters that throw, count and re-enter', () => {
    // A getter that throws stops decoding: the same error comes back.
    const throwing = [
      { get origin() { throw sentinel; } },
      { plugins: { get filter() { throw sentinel; } } },
      { plugins: { filter: throwingProxy() } },
      { plugins: { tagOverrides: throwingProxy() } },
      { plugins: { tagOverrides: throwingGetter() } },
      { plugins: { frontmatter: { additionalFields: throwingGetter() } } },
    ];
    for (const options of throwing) {
      assert.throws(() => htmlToMarkdown(html, options), (err) => err === sentinel);
      assert.throws(() => new MarkdownStream(options), (err) => err === sentinel);
    }
    assert.throws(() => splitMarkdown('x', { get chunkSize() { throw sentinel; } }), (err) => err === sentinel);
    // Each key is read once, in the documented order, and a getter may call
    // back into the module.
    const reads = [];
    const options = new Proxy({}, {
      get(target, key) {
        reads.push(key);
        if (key === 'origin') return htmlToMarkdown('<b>re</b>').markdown && 'https://example.com/';
        return undefined;
      },
    });
    assert.equal(htmlToMarkdown('<a href=/x>y</a>', options).markdown, '[y](https://example.com/x)');
    assert.deepEqual(reads, ['origin', 'cleanUrls', 'clean', 'plugins', 'wrapWidth', 'limits']);
    // The splitter's fields too, with values a getter made after calling
    // back into the module.
    const splitReads = [];
    const splitOptions = new Proxy({}, {
      get(target, key) {
        splitReads.push(key);
        if (key === 'chunkSize') return splitMarkdown('a b').length && 4;
        return key === 'chunkOverlap' ? 0 : undefined;
      },
    });
    assert.deepEqual(splitMarkdown('aa bb cc', splitOptions), splitMarkdown('aa bb cc', { chunkSize: 4, chunkOverlap: 0 }));
    assert.deepEqual(splitReads, ['headersToSplitOn', 'returnEachLine', 'stripHeaders', 'chunkSize', 'chunkOverlap']);
    // Input that is not a string fails before any option is read.
    assert.throws(() => splitMarkdown(null, { get chunkSize() { throw sentinel; } }), { code: 'StringExpected' });
  });

  test('a getter that detaches the input bytes', () => {
    const input = Buffer.from('<p>abc</p>');
    const copy = new Uint8Array(input);
    const options = { get origin() { structuredClone(copy.buffer, { transfer: [copy.buffer] }); return undefined; } };
    let result;
    survives('detached during decoding', () => { result = htmlToMarkdownBytes(copy, options); });
    if (result) assert.equal(result.markdown, '');
  });
});
