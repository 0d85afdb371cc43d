'use strict';
// The WebAssembly build beside the native one: `brivel/wasm` and the
// backend switch, the same Markdown on corpus pages with plugins on and off,
// and the same error codes and messages for every kind of failure. (The
// whole suite also runs against it with BRIVEL_BACKEND=wasm.)
//
// Without wasm/brivel.wasm (no WebAssembly toolchain: `npm test` said so)
// these tests skip, except in CI, where the build must be there.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const built = fs.existsSync(path.join(root, 'wasm', 'brivel.wasm'));
const skip = !built && process.env.CI !== 'true' &&
  'wasm/brivel.wasm is not built (no clang++ for wasm32-wasi here: see `npm run build:wasm`)';

const corpus = path.join(root, '..', 'shared', 'corpus', 'pages');

// The binding of each build, loaded directly (whatever BRIVEL_BACKEND says).
function builds() {
  const native = require('..');
  const wasm = require('../wasm.js');
  return { native, wasm };
}

const pluginOptions = {
  origin: 'https://example.com/docs/',
  cleanUrls: true,
  clean: { urls: true, fragments: true, emptyLinks: true, blankLines: true, redundantLinks: true, selfLinkHeadings: true, emptyImages: true, emptyLinkText: true },
  plugins: {
    filter: { exclude: ['nav', 'footer', 'script', 'style', '.ad'] },
    extraction: { selectors: ['h1', 'h2', 'a[href]'] },
    frontmatter: { additionalFields: { source: 'test' } },
    tailwind: true,
  },
  wrapWidth: 72,
};

describe('the WebAssembly build', { skip }, () => {
  test('brivel/wasm, its ES module and BRIVEL_BACKEND give the WebAssembly build with the same exports', async () => {
    const { native, wasm } = builds();
    assert.equal(wasm.backend, 'wasm');
    assert.deepEqual(Object.keys(wasm).sort(), Object.keys(native).sort());
    const esm = await import('brivel/wasm');
    assert.equal(esm.default, wasm);
    const child = (env) => spawnSync(process.execPath, ['-p', "require('.').backend"], { cwd: root, encoding: 'utf8', env: { ...process.env, ...env } });
    assert.equal(child({ BRIVEL_BACKEND: 'wasm' }).stdout.trim(), 'wasm');
    const wrong = child({ BRIVEL_BACKEND: 'gpu' });
    assert.notEqual(wrong.status, 0);
    assert.match(wrong.stderr, /BRIVEL_BACKEND is "gpu"; it must be "native", "wasm" or unset/);
  });

  test('without node:wasi (Node.js 18 may want a flag for it) the module loads with WASI calls of its own', () => {
    const script = `
      const Module = require('node:module');
      const load = Module.prototype.require;
      Module.prototype.require = function (id) {
        if (id === 'node:wasi' || id === 'wasi') throw new Error('no WASI here');
        return load.apply(this, arguments);
      };
      const { htmlToMarkdown } = require(${JSON.stringify(path.join(root, 'wasm.js'))});
      process.stdout.write(htmlToMarkdown('<h1>x</h1><p>\u00fc</p>').markdown);`;
    const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout, '# x\n\n\u00fc');
  });

  test('corpus pages convert to the same Markdown, chunks and records, plugins on and off', { skip: !fs.existsSync(corpus) && 'no corpus' }, () => {
    const { native, wasm } = builds();
    if (native.backend !== 'native') return; // nothing to compare with
    const pages = fs.readdirSync(corpus).filter((f) => f.endsWith('.html')).sort().filter((_, i) => i % 5 === 0);
    for (const name of pages) {
      const html = fs.readFileSync(path.join(corpus, name), 'utf8');
      for (const options of [undefined, pluginOptions]) {
        assert.deepEqual(wasm.htmlToMarkdown(html, options), native.htmlToMarkdown(html, options), name);
      }
      const bytes = Buffer.from(html);
      assert.deepEqual(wasm.htmlToMarkdownBytes(bytes), native.htmlToMarkdownBytes(bytes), name);
      const split = { chunkSize: 400, chunkOverlap: 50, headersToSplitOn: ['h1', 'h2', 8] };
      assert.deepEqual(wasm.htmlToMarkdownChunks(html, pluginOptions, split), native.htmlToMarkdownChunks(html, pluginOptions, split), name);
      const streamed = (b) => {
        const s = new b.MarkdownStream(pluginOptions);
        let out = '';
        for (let i = 0; i < html.length; i += 4096) out += s.processChunk(html.slice(i, i + 4096));
        return out + s.finish();
      };
      assert.equal(streamed(wasm), streamed(native), name);
    }
  });

  test('every kind of failure has the same code and message', () => {
    const { native, wasm } = builds();
    if (native.backend !== 'native') return;
    const throwing = { get origin() { throw new Error('getter says no'); } };
    const cases = [
      (b) => b.htmlToMarkdown(42),
      (b) => b.htmlToMarkdown('<p>x', { wrapWidth: 'wide' }),
      (b) => b.htmlToMarkdown('<p>x', { clean: { urls: 1 } }),
      (b) => b.htmlToMarkdown('<p>x', { plugins: { extraction: {} } }),
      (b) => b.htmlToMarkdown('<p>x', { plugins: { tagOverrides: { b: { spacing: [1, 300] } } } }),
      (b) => b.htmlToMarkdown('<p>x', { plugins: { filter: { include: ['a', 7] } } }),
      (b) => b.htmlToMarkdown('<p>x', { plugins: { frontmatter: { additionalFields: 'x' } } }),
      (b) => b.htmlToMarkdown('<p>x', throwing),
      (b) => b.htmlToMarkdownBytes('text'),
      (b) => b.htmlToMarkdownBytes(new Uint16Array(2)),
      (b) => b.htmlToMarkdownBytes(new DataView(new ArrayBuffer(2))),
      (b) => b.htmlToMarkdownBytes(Buffer.from([0x61, 0xe2, 0x82])),
      (b) => b.htmlToMarkdownBytes(Buffer.from([0xed, 0xa0, 0x80])),
      (b) => b.splitMarkdown('# a', { chunkSize: 10, chunkOverlap: 10 }),
      (b) => b.splitMarkdown('# a', { headersToSplitOn: [256] }),
      (b) => b.splitMarkdown('# a', { returnEachLine: 'yes' }),
      (b) => b.htmlToMarkdownChunks('<p>x', undefined, { chunkSize: '10' }),
      (b) => b.MarkdownStream(),
      (b) => new b.MarkdownStream({ origin: null }),
      (b) => b.MarkdownStream.prototype.processChunk.call({}, 'x'),
      (b) => new b.MarkdownStream().processChunkBytes(Buffer.from([0xff])),
    ];
    const outcome = (b, run) => {
      try {
        run(b);
        return 'no error';
      } catch (e) {
        return `${e.constructor.name} ${e.code}: ${e.message}`;
      }
    };
    for (const run of cases) {
      const expected = outcome(native, run);
      assert.notEqual(expected, 'no error', run.toString());
      assert.equal(outcome(wasm, run), expected, run.toString());
    }
  });
});
