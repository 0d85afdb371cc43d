'use strict';
// Options that say what they do: CSS selector lists and combinators (and
// loud failures for what is not supported), plugin switches, options read
// as own properties only, heading levels by name, whole numbers in range,
// and pages in any encoding.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { htmlToMarkdown, htmlToMarkdownBytes, htmlToMarkdownChunks, splitMarkdown, MarkdownStream } = require('..');

const onPlugins = ' on HtmlToMarkdownOptions.plugins';
const exclude = (...selectors) => ({ plugins: { filter: { exclude: selectors } } });
const include = (...selectors) => ({ plugins: { filter: { include: selectors } } });

describe('selectors', () => {
  const page =
    '<nav><a href="/">Home</a> menu</nav>' +
    '<article class="post"><p>One</p><div><p>Deep <b>bold</b></p></div></article>' +
    '<footer><p>Foot</p></footer>';

  test('lists, descendant and child combinators, and *', () => {
    for (const [options, markdown] of [
      [exclude('nav, footer'), 'One\n\nDeep **bold**'],
      [exclude('nav a'), 'menu\n\nOne\n\nDeep **bold**\n\nFoot'],
      [include('article > p'), 'One'],
      [include('.post p'), 'One\n\nDeep **bold**'],
      [include('article div > p b, footer'), '**bold**\n\nFoot'],
      [exclude('*'), ''],
      [exclude('article *'), '[Home](/) menu\n\nFoot'],
      [include('ARTICLE > P'), 'One'], // names are lower-cased like the page's
    ]) {
      assert.equal(htmlToMarkdown(page, options).markdown, markdown, JSON.stringify(options));
    }
  });

  test('extraction records keep the text of the selector that matched', () => {
    const { extracted } = htmlToMarkdown(page, { plugins: { extraction: { selectors: ['article > p, footer p', 'nav  a'] } } });
    assert.deepEqual(extracted.map((e) => [e.selector, e.textContent]), [
      ['nav  a', 'Home'],
      ['article > p, footer p', 'One'],
      ['article > p, footer p', 'Foot'],
    ]);
  });

  test('what is not supported fails with its path, the selector and the position', () => {
    const path = (record) => ` on ${record} on PluginOptions.${record.startsWith('Filter') ? 'filter' : 'extraction'}${onPlugins}`;
    for (const [selector, message] of [
      ['a:hover', 'pseudo-classes and pseudo-elements are not supported (position 1)'],
      ['[', "'[' is not closed (position 0)"],
      ['a[href=x i]', 'attribute flags'],
      ['li + li', "the '+' combinator is not supported"],
      ['h1,', "a selector must follow ',' (position 3)"],
      ['', 'the selector is empty'],
      ['é:x', '(position 1)'],
    ]) {
      for (const [options, record] of [
        [exclude('p', selector), 'FilterOptions.exclude'],
        [include(selector), 'FilterOptions.include'],
        [{ plugins: { extraction: { selectors: [selector] } } }, 'ExtractionOptions.selectors'],
      ]) {
        assert.throws(() => htmlToMarkdown('<p>x</p>', options), (err) => {
          assert.equal(err.code, 'InvalidArg');
          assert.ok(err.message.startsWith(`Invalid selector ${JSON.stringify(selector)}: `), err.message);
          assert.ok(err.message.includes(message), err.message);
          assert.ok(err.message.endsWith(path(record)), err.message);
          return true;
        });
      }
    }
    // Streams and chunks refuse them the same way.
    assert.throws(() => new MarkdownStream(exclude('a:b')), { code: 'InvalidArg' });
    assert.throws(() => htmlToMarkdownChunks('x', exclude('a:b')), { code: 'InvalidArg' });
  });
});

describe('switches', () => {
  const html = '<html><head><title>T</title></head><body><p hidden>h</p><a href="#">Top</a> <a href="/x?utm_source=y">/x?utm_source=y</a></body></html>';
  const plain = htmlToMarkdown(html).markdown;

  test('false and null turn a record-valued option off, like leaving it out', () => {
    for (const off of [false, null, undefined]) {
      const options = { clean: off, plugins: { filter: off, frontmatter: off, extraction: off, tagOverrides: off } };
      const result = htmlToMarkdown(html, options);
      assert.equal(result.markdown, plain, String(off));
      assert.equal('frontmatter' in result, false);
      assert.equal('extracted' in result, false);
    }
  });

  test('true turns it on with its defaults', () => {
    assert.deepEqual(htmlToMarkdown(html, { plugins: { frontmatter: true } }), htmlToMarkdown(html, { plugins: { frontmatter: {} } }));
    assert.equal(htmlToMarkdown(html, { plugins: { filter: true } }).markdown, htmlToMarkdown(html, { plugins: { filter: {} } }).markdown);
    assert.equal(htmlToMarkdown(html, { plugins: { tagOverrides: true } }).markdown, plain);
    assert.throws(() => htmlToMarkdown(html, { plugins: { extraction: true } }), {
      code: 'InvalidArg', message: 'Missing field `selectors` on PluginOptions.extraction' + onPlugins,
    });
    // clean: true is every repair.
    const every = { urls: true, fragments: true, emptyLinks: true, blankLines: true, redundantLinks: true,
      selfLinkHeadings: true, emptyImages: true, emptyLinkText: true };
    assert.equal(htmlToMarkdown(html, { clean: true }).markdown, htmlToMarkdown(html, { clean: every }).markdown);
    assert.notEqual(htmlToMarkdown(html, { clean: true }).markdown, plain);
  });
});

describe('own properties', () => {
  test('nothing is taken from the prototype chain', (t) => {
    const polluted = ['origin', 'clean', 'plugins', 'wrapWidth', 'chunkSize', 'chunkOverlap', 'headersToSplitOn'];
    t.after(() => { for (const key of polluted) delete Object.prototype[key]; });
    Object.assign(Object.prototype, {
      origin: 'https://evil.example', clean: true, plugins: { filter: { exclude: ['p'] } }, wrapWidth: 3,
      chunkSize: 10, chunkOverlap: 20, headersToSplitOn: [],
    });
    const html = '<p><a href="/x">a link text</a></p><h2>A</h2><p>a</p><h2>B</h2><p>b</p>';
    assert.equal(htmlToMarkdown(html, {}).markdown, '[a link text](/x)\n\n## A\n\na\n\n## B\n\nb');
    assert.equal(new MarkdownStream({}).processChunk('<p><a href="/x">y</a></p><p>') , '[y](/x)');
    assert.equal(splitMarkdown('## A\n\na\n\n## B\n\nb', {}).length, 2);
    assert.equal(htmlToMarkdownChunks(html, {}, {}).length, 2);
    // Maps list their own keys only.
    const overrides = Object.create({ p: { enter: '!!' } });
    overrides.b = { enter: '<', exit: '>' };
    assert.equal(htmlToMarkdown('<p><b>x</b></p>', { plugins: { tagOverrides: overrides } }).markdown, '<x>');
    const fields = Object.create({ inherited: 'no' });
    fields.own = 'yes';
    assert.deepEqual(htmlToMarkdown('<head></head>', { plugins: { frontmatter: { additionalFields: fields } } }).frontmatter, { own: 'yes' });
  });

  test('own getters still run, and a class instance keeps its own fields', () => {
    let runs = 0;
    const options = { get origin() { runs++; return 'https://example.com'; } };
    assert.equal(htmlToMarkdown('<a href="/x">y</a>', options).markdown, '[y](https://example.com/x)');
    assert.equal(runs, 1);
    class Options { constructor() { this.wrapWidth = 5; } get origin() { return 'https://evil.example'; } }
    assert.equal(htmlToMarkdown('<p>aa bb cc <a href="/x">y</a></p>', new Options()).markdown, 'aa bb\ncc [y](/x)');
  });
});

describe('numbers', () => {
  test('headersToSplitOn takes heading names, and numbers must name a heading', () => {
    const md = '# A\n\na\n\n## B\n\nb\n\n## C\n\nc';
    assert.deepEqual(splitMarkdown(md, { headersToSplitOn: ['h1', 'H2'] }), splitMarkdown(md, { headersToSplitOn: [7, 8] }));
    assert.equal(splitMarkdown(md, { headersToSplitOn: ['h2'] }).length, 2);
    for (const [value, code, message] of [
      [1, 'InvalidArg', 'headersToSplitOn value 1 names no heading'],
      [13, 'InvalidArg', 'headersToSplitOn value 13 names no heading'],
      [2 ** 32 + 7, 'InvalidArg', 'Expected a whole number from 0 to 4294967295, received number 4294967303 on SplitterOptionsNapi.headersToSplitOn'],
      ['h7', 'InvalidArg', 'Expected a heading name from "h1" to "h6" or its number from 7 to 12, received string "h7" on SplitterOptionsNapi.headersToSplitOn'],
      [null, 'NumberExpected', ' on SplitterOptionsNapi.headersToSplitOn'],
    ]) {
      for (const call of [() => splitMarkdown(md, { headersToSplitOn: [8, value] }), () => htmlToMarkdownChunks('x', null, { headersToSplitOn: [value] })]) {
        assert.throws(call, (err) => err.code === code && err.message.includes(message), String(value));
      }
    }
  });

  test('whole numbers out of range fail and name the field instead of wrapping', () => {
    for (const [call, field, max, largest] of [
      [(v) => splitMarkdown('x', { chunkSize: v, chunkOverlap: 0 }), 'SplitterOptionsNapi.chunkSize', 4294967295, 4294967295],
      [(v) => splitMarkdown('x', { chunkSize: 2 ** 32 - 1, chunkOverlap: v }), 'SplitterOptionsNapi.chunkOverlap', 4294967295, 2 ** 32 - 2],
      [(v) => htmlToMarkdown('x', { wrapWidth: v }), 'HtmlToMarkdownOptions.wrapWidth', 4294967295, 4294967295],
      [(v) => htmlToMarkdown('x', { plugins: { tagOverrides: { p: { spacing: [1, v] } } } }), 'TagOverrideNapi.spacing', 255, 255],
    ]) {
      for (const value of [max + 1, 2 ** 32, -1, 1.5, NaN, Infinity]) {
        assert.throws(() => call(value), (err) => err.code === 'InvalidArg' &&
          err.message.startsWith(`Expected a whole number from 0 to ${max}, received number `) && err.message.includes(` on ${field}`),
        `${field} = ${value}`);
      }
      call(largest);
    }
  });
});

describe('encodings', () => {
  const dir = path.join(__dirname, 'fixtures', 'encodings');
  const read = (name) => fs.readFileSync(path.join(dir, name));
  // Pages made with iconv from the UTF-8 sources beside them (make.sh).
  const pages = [
    ['latin1.html', 'latin1.utf8.html', 'iso-8859-1'],
    ['windows-1252.html', 'windows-1252.utf8.html', 'windows-1252'],
    ['shift_jis.html', 'shift_jis.utf8.html', 'shift_jis'],
    ['utf-16le.html', 'utf-16.utf8.html', 'utf-16le'],
    ['utf-16be.html', 'utf-16.utf8.html', 'utf-16be'],
  ];

  test('pages in other encodings convert as their text does, by label or found by "auto"', () => {
    for (const [encoded, source, label] of pages) {
      const expected = htmlToMarkdown(read(source).toString('utf8'));
      assert.ok(/[^\x00-\x7f]/.test(expected.markdown), source);
      assert.deepEqual(htmlToMarkdownBytes(read(encoded), { encoding: 'auto' }), expected, `${encoded} auto`);
      assert.deepEqual(htmlToMarkdownBytes(read(encoded), { encoding: label }), expected, `${encoded} ${label}`);
      assert.throws(() => htmlToMarkdownBytes(read(encoded)), { code: 'InvalidArg', message: /^Invalid UTF-8: / }, encoded);
    }
    // Labels are WHATWG labels: any case, and the aliases.
    assert.deepEqual(htmlToMarkdownBytes(read('latin1.html'), { encoding: ' Latin1 ' }), htmlToMarkdown(read('latin1.utf8.html').toString('utf8')));
    assert.deepEqual(htmlToMarkdownBytes(read('shift_jis.html'), { encoding: 'sjis' }), htmlToMarkdown(read('shift_jis.utf8.html').toString('utf8')));
  });

  test('"auto": a byte-order mark, then a declaration in the first 1024 bytes, else UTF-8', () => {
    const auto = (text, bytes = Buffer.from(text, 'latin1')) => htmlToMarkdownBytes(bytes, { encoding: 'auto' }).markdown;
    const e = '\xe9'; // é in latin1 / windows-1252
    assert.equal(auto(`<meta charset=windows-1252><p>caf${e}</p>`), 'café');
    assert.equal(auto(`<meta http-equiv="Content-Type" content="text/html; charset='iso-8859-1'"><p>caf${e}</p>`), 'café');
    assert.equal(auto('<p>café</p>', Buffer.from('\ufeff<p>café</p>')), 'café');
    assert.equal(auto('', Buffer.from([0x3c, 0x62, 0x3e, 0xc3, 0xa9])), '**é**'); // nothing declared: UTF-8
    // Declarations that do not count: inside a comment, a content charset
    // without http-equiv, past the first 1024 bytes, a label that names
    // nothing; a declared UTF-16 means UTF-8 in bytes read as ASCII.
    const utf8Bytes = (head) => Buffer.concat([Buffer.from(head), Buffer.from('<p>café</p>')]);
    for (const head of [
      '<!-- <meta charset=windows-1252> -->',
      '<meta content="text/html; charset=windows-1252">',
      `<p>${' '.repeat(1024)}</p><meta charset=windows-1252>`,
      '<meta charset=klingon>',
      '<meta charset=utf-16>',
      '<title a="<meta charset=windows-1252>"></title>',
    ]) {
      assert.equal(htmlToMarkdownBytes(utf8Bytes(head), { encoding: 'auto' }).markdown.endsWith('café'), true, head);
    }
    // A UTF-8 page with a declaration it contradicts keeps the native check.
    assert.throws(() => htmlToMarkdownBytes(Buffer.from([0x3c, 0x70, 0x3e, 0xe9]), { encoding: 'auto' }), { code: 'InvalidArg', message: /^Invalid UTF-8/ });
  });

  test('the asynchronous call takes the encoding too, and rejects a bad one', async () => {
    const { htmlToMarkdownBytesAsync } = require('..');
    for (const [encoded, source, label] of pages) {
      const expected = htmlToMarkdown(read(source).toString('utf8'));
      assert.deepEqual(await htmlToMarkdownBytesAsync(read(encoded), { encoding: 'auto' }), expected, encoded);
      assert.deepEqual(await htmlToMarkdownBytesAsync(read(encoded), { encoding: label }), expected, encoded);
    }
    await assert.rejects(htmlToMarkdownBytesAsync(Buffer.from('x'), { encoding: 'klingon' }), { code: 'InvalidArg' });
    await assert.rejects(htmlToMarkdownBytesAsync(read('latin1.html')), { code: 'InvalidArg', message: /^Invalid UTF-8/ });
  });

  test('bad encodings fail with a code', () => {
    assert.throws(() => htmlToMarkdownBytes(Buffer.from('x'), { encoding: 'klingon' }), {
      code: 'InvalidArg', message: 'Unknown encoding "klingon" (a WHATWG encoding label or "auto") on HtmlToMarkdownOptions.encoding',
    });
    assert.throws(() => htmlToMarkdownBytes(Buffer.from('x'), { encoding: 8 }), { code: 'StringExpected', message: /on HtmlToMarkdownOptions.encoding$/ });
    // Other arguments and options keep their own errors.
    assert.throws(() => htmlToMarkdownBytes('x', { encoding: 'latin1' }), { code: 'InvalidArg' });
    assert.throws(() => htmlToMarkdownBytes(Buffer.from('x'), { encoding: 'latin1', origin: 5 }), { code: 'StringExpected' });
    // An inherited encoding is no option.
    const options = Object.create({ encoding: 'latin1' });
    assert.throws(() => htmlToMarkdownBytes(Buffer.from([0xe9]), options), { message: /^Invalid UTF-8/ });
  });
});
