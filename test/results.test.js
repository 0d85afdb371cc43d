'use strict';
// Result objects built in one pass from the native side's description:
// values at the right places around text outside ASCII, own data
// properties whatever Object.prototype holds, and string input read
// correctly when a conversion starts inside another one's option getter.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');

const { htmlToMarkdown, htmlToMarkdownBytes, splitMarkdown } = require('..');

const extract = (selectors) => ({ plugins: { extraction: { selectors } } });

describe('extracted elements and front matter', () => {
  test('texts and values outside ASCII keep their places', () => {
    // ASCII, two-, three- and four-byte characters in every kind of value
    // and name, so that an offset counted in bytes instead of UTF-16 units
    // shifts every later value.
    const html = [
      '<p data-x="plain">ascii</p>',
      '<p title="café" data-ü="ü">Grüße 😀 aus Köln</p>',
      '<p id="中文">中文 text</p>',
      '<p class="a😀b" lang="">😀</p>',
      '<p>last</p>',
    ].join('');
    const { extracted } = htmlToMarkdown(html, extract(['p']));
    assert.deepEqual(extracted, [
      { selector: 'p', tagName: 'p', textContent: 'ascii', attributes: { 'data-x': 'plain' } },
      { selector: 'p', tagName: 'p', textContent: 'Grüße 😀 aus Köln', attributes: { title: 'café', 'data-ü': 'ü' } },
      { selector: 'p', tagName: 'p', textContent: '中文 text', attributes: { id: '中文' } },
      { selector: 'p', tagName: 'p', textContent: '😀', attributes: { class: 'a😀b', lang: '' } },
      { selector: 'p', tagName: 'p', textContent: 'last', attributes: {} },
    ]);
    const bytes = new TextEncoder().encode(html);
    assert.deepEqual(htmlToMarkdownBytes(bytes, extract(['p'])).extracted, extracted);
  });

  test('ASCII and other values alternate in records and front matter of one call', () => {
    const html =
      '<head><title>Über 😀</title><meta name="description" content="plain"><meta name="keywords" content="中文, b"></head>' +
      '<a href="/x" title="é">ü</a><a href="/y">y</a><a href="/z" title="末">z</a>';
    const result = htmlToMarkdown(html, { plugins: { extraction: { selectors: ['a'] }, frontmatter: {} } });
    assert.deepEqual(result.extracted, [
      { selector: 'a', tagName: 'a', textContent: 'ü', attributes: { href: '/x', title: 'é' } },
      { selector: 'a', tagName: 'a', textContent: 'y', attributes: { href: '/y' } },
      { selector: 'a', tagName: 'a', textContent: 'z', attributes: { href: '/z', title: '末' } },
    ]);
    assert.deepEqual(result.frontmatter, { title: 'Über 😀', description: 'plain', keywords: '中文, b' });
  });

  test('nested records, and records of one element under two selectors, outside ASCII', () => {
    // Inner records complete first, while the outer ones' attributes were
    // read before any of their text.
    const html = '<div title="é1"><p title="ü2" data-k="😀">a😀<b>ß</b></p>中</div><i title="末">x</i>';
    const { extracted } = htmlToMarkdown(html, extract(['div', 'p', 'b', '[title]']));
    const record = (selector, tagName, textContent, attributes) => ({ selector, tagName, textContent, attributes });
    assert.deepEqual(extracted, [
      record('b', 'b', 'ß', {}),
      record('p', 'p', 'a😀ß', { title: 'ü2', 'data-k': '😀' }),
      record('[title]', 'p', 'a😀ß', { title: 'ü2', 'data-k': '😀' }),
      record('div', 'div', 'a😀ß中', { title: 'é1' }),
      record('[title]', 'div', 'a😀ß中', { title: 'é1' }),
      record('[title]', 'i', 'x', { title: '末' }),
    ]);
  });

  test('attribute maps of any size keep the order JavaScript gives their names', () => {
    const names = Array.from({ length: 12 }, (_, i) => `a${i}`);
    const html = `<p z="1" 2="two" ${names.map((n, i) => `${n}="${i}"`).join(' ')} 1="one">t</p>`;
    const { attributes } = htmlToMarkdown(html, extract(['p'])).extracted[0];
    // Integer-like names come first, in increasing order, as in any object.
    assert.deepEqual(Object.keys(attributes), ['1', '2', 'z', ...names]);
    assert.equal(attributes[1], 'one');
    assert.equal(attributes.a11, '11');
  });

  test('properties are defined, not assigned: Object.prototype setters never run', () => {
    const seen = [];
    const names = ['href', 'title', 'selector', 'attributes', 'markdown', 'frontmatter'];
    for (const name of names) {
      Object.defineProperty(Object.prototype, name, {
        configurable: true,
        set(value) { seen.push([name, value]); },
        get() { return undefined; },
      });
    }
    Object.defineProperty(Object.prototype, 'rel', { configurable: true, writable: false, value: 'inherited' });
    try {
      const html = '<head><title>T</title></head><a href="/x" rel="next" title="t">x</a>';
      const result = htmlToMarkdown(html, { plugins: { extraction: { selectors: ['a'] }, frontmatter: {} } });
      assert.deepEqual(Object.keys(result), ['markdown', 'extracted', 'frontmatter']);
      assert.deepEqual(Object.keys(htmlToMarkdown('<p>x</p>')), ['markdown']);
      assert.deepEqual(seen, []);
      const [element] = result.extracted;
      assert.deepEqual(Object.keys(element), ['selector', 'tagName', 'textContent', 'attributes']);
      for (const [object, key, value] of [
        [element.attributes, 'href', '/x'],
        [element.attributes, 'rel', 'next'],
        [element.attributes, 'title', 't'],
        [result.frontmatter, 'title', 'T'],
        [element, 'selector', 'a'],
      ]) {
        assert.deepEqual(Object.getOwnPropertyDescriptor(object, key), { value, writable: true, enumerable: true, configurable: true }, key);
      }
    } finally {
      for (const name of [...names, 'rel']) delete Object.prototype[name];
    }
  });

  test('a page of many extracted elements matches element by element', () => {
    // Enough records for names and values to be shared across elements.
    const parts = [];
    for (let i = 0; i < 500; i++) parts.push(`<h2 id="s${i}">Section ${i} ${'é'.repeat(i % 3)}·</h2><a href="/p/${i}" class="c${i % 4}">link ${i}</a>`);
    const { extracted } = htmlToMarkdown(parts.join(''), extract(['h2', 'a[href]']));
    assert.equal(extracted.length, 1000);
    for (let i = 0; i < 500; i++) {
      assert.deepEqual(extracted[2 * i], { selector: 'h2', tagName: 'h2', textContent: `Section ${i} ${'é'.repeat(i % 3)}·`, attributes: { id: `s${i}` } });
      assert.deepEqual(extracted[2 * i + 1], { selector: 'a[href]', tagName: 'a', textContent: `link ${i}`, attributes: { href: `/p/${i}`, class: `c${i % 4}` } });
    }
  });

  test('selectors without a tag name, or naming one outside the table, find their elements', () => {
    // Such selectors are screened on the attribute text before a record is
    // begun: upper-case names, character references, custom and aliased
    // elements must still be found, and a near miss must not.
    const html = '<span class="a price">1</span><span CLASS="price">2</span><span class="&#112;rice">3</span>' +
      '<div data-id="x">4</div><MY-WIDGET>5</MY-WIDGET><p id="main">6</p><span class="pricey">no</span>' +
      '<my-box class="price">7</my-box><my-widget class="price">8</my-widget>';
    const selectors = ['.price', '[data-id]', 'my-widget', '#main'];
    const found = [['.price', 'span', '1'], ['.price', 'span', '2'], ['.price', 'span', '3'], ['[data-id]', 'div', '4'],
      ['my-widget', 'my-widget', '5'], ['#main', 'p', '6'], ['.price', 'my-box', '7'], ['.price', 'my-widget', '8'],
      ['my-widget', 'my-widget', '8']];
    for (const tagOverrides of [undefined, { 'my-box': { alias: 'div' } }]) {
      const { extracted } = htmlToMarkdown(html, { plugins: { extraction: { selectors }, tagOverrides } });
      assert.deepEqual(extracted.map((e) => [e.selector, e.tagName, e.textContent]), found);
    }
  });

  test('href keeps its place among the other attributes, first or not', () => {
    const cases = [
      ['<a href="/a" title="t">x</a>', [['href', '/a'], ['title', 't']]],
      ['<a title="t" href="/a" rel="r">x</a>', [['title', 't'], ['href', '/a'], ['rel', 'r']]],
      // A repeated name keeps its last value at its first place.
      ['<a class="c" href="/1" rel="r" href="/2">x</a>', [['class', 'c'], ['href', '/2'], ['rel', 'r']]],
      ['<a name="n">x</a>', [['name', 'n']]],
    ];
    const head = '<head><meta name="href" content="m"></head>';
    for (const [html, entries] of cases) {
      const result = htmlToMarkdown(head + html, { plugins: { extraction: { selectors: ['a'] }, frontmatter: { metaFields: ['href'] } } });
      assert.deepEqual(Object.entries(result.extracted[0].attributes), entries, html);
      assert.equal(result.frontmatter.href, 'm');
    }
  });
});

describe('string input', () => {
  test('a conversion run from an option getter does not disturb the outer one', () => {
    // Long enough to be read in pieces, with text outside ASCII.
    const outer = `<p>${'outer ü '.repeat(20000)}</p>`;
    const inner = `<p>${'inner 中 '.repeat(20000)}</p>`;
    const expected = htmlToMarkdown(outer).markdown;
    let innerMarkdown;
    const options = {
      get origin() {
        innerMarkdown = htmlToMarkdown(inner).markdown;
        splitMarkdown(innerMarkdown);
        return undefined;
      },
    };
    assert.equal(htmlToMarkdown(outer, options).markdown, expected);
    assert.equal(innerMarkdown, htmlToMarkdown(inner).markdown);
    const chunks = splitMarkdown(expected, { get chunkSize() { htmlToMarkdown(inner); return 1000; } });
    assert.deepEqual(chunks, splitMarkdown(expected));
  });

  test('a split run from an option getter does not disturb the outer one', () => {
    // Both texts have characters outside ASCII, at other places: the outer
    // split's UTF-16 offsets come from its own read.
    const outer = `## Über\n\n${'outer ü text '.repeat(300)}\n\n## Zweite\n\n${'x ü '.repeat(400)}`;
    const inner = `# 中文\n\n${'内 inner 😀 '.repeat(500)}`;
    const plain = { chunkSize: 300, chunkOverlap: 40 };
    const expected = splitMarkdown(outer, plain);
    let innerChunks;
    const chunks = splitMarkdown(outer, {
      // Given headings send the fields after them to the native reads,
      // which come after the text's.
      headersToSplitOn: ['h2', 'h3', 'h4', 'h5', 'h6'],
      chunkSize: 300,
      get chunkOverlap() {
        innerChunks = splitMarkdown(inner, plain);
        return 40;
      },
    });
    assert.deepEqual(chunks, expected);
    assert.deepEqual(innerChunks, splitMarkdown(inner, plain));
  });

  test('runs of text outside ASCII between ASCII read back exactly', () => {
    const pieces = ['a', ' ', 'é', 'Ж', '中', '😀', '\n', 'xyz', 'ü'.repeat(40), 'q'.repeat(40)];
    let text = '';
    for (let i = 0; i < 4000; i++) text += pieces[(i * 7 + (i >> 3)) % pieces.length];
    const markdown = `${text}\n\n${text}`;
    const chunks = splitMarkdown(markdown, { chunkSize: 300, chunkOverlap: 0, stripHeaders: false });
    const squeeze = (s) => s.replace(/\s+/g, '');
    assert.equal(squeeze(chunks.map((c) => c.content).join('')), squeeze(markdown));
  });
});
