'use strict';
// Input shapes whose work once grew with the square of their size: each is
// run at size n and 2n and the two are compared, by the size of the output
// or by the ratio of the two times (best of several runs, so that a busy
// machine slows both alike): linear work doubles, quadratic work
// quadruples. No run is held to a clock limit.
const { test } = require('node:test');
const assert = require('node:assert/strict');

const { htmlToMarkdown } = require('..');

function bestTime(run, rounds) {
  let best = Infinity;
  for (let i = 0; i < rounds; i++) {
    const start = process.hrtime.bigint();
    run();
    best = Math.min(best, Number(process.hrtime.bigint() - start));
  }
  return best;
}

// The ratio of the best times at n and 2n, the two sizes taking turns.
function growth(make, n, rounds = 5) {
  const small = make(n);
  const large = make(2 * n);
  small();
  large();
  let a = Infinity;
  let b = Infinity;
  for (let i = 0; i < rounds; i++) {
    a = Math.min(a, bestTime(small, 1));
    b = Math.min(b, bestTime(large, 1));
  }
  return b / a;
}

// Linear if a measurement comes under x3: a busy machine (the test runner
// runs files side by side) can slow one size and not the other for a
// moment, so an outlier is measured again; quadratic work stays near x4
// every time.
function linear(measure, label) {
  const ratios = [];
  for (let attempt = 0; attempt < 3; attempt++) {
    ratios.push(measure());
    if (ratios[ratios.length - 1] < 3) return;
  }
  assert.fail(`${label}: ${ratios.map((r) => `x${r.toFixed(2)}`).join(', ')} per doubling`);
}

test('nested lists: the Markdown grows with the input', () => {
  const size = (n) => htmlToMarkdown('<ul><li>x'.repeat(n)).markdown.length;
  const ratio = size(40000) / size(20000);
  assert.ok(ratio > 1.9 && ratio < 2.1, `x${ratio}`);
  // The same in ordered lists and in the deepest items.
  const ordered = (n) => htmlToMarkdown('<ol><li>x'.repeat(n)).markdown.length;
  assert.ok(ordered(40000) / ordered(20000) < 2.1);
});

test('many tag overrides over many elements', () => {
  linear(() => growth((n) => {
    const tagOverrides = {};
    for (let i = 0; i < n; i++) tagOverrides[`x-${i}`] = { enter: '<', exit: '>' };
    tagOverrides.span = { enter: '_', exit: '_' };
    const html = '<span>a</span><x-7>b</x-7><my-el>c</my-el>'.repeat(n * 4);
    const options = { plugins: { tagOverrides } };
    return () => htmlToMarkdown(html, options);
  }, 4000), 'tag overrides');
});

test('many meta fields over many meta tags', () => {
  linear(() => growth((n) => {
    const metaFields = Array.from({ length: n }, (_, i) => `m${i}`);
    let head = '<head>';
    for (let i = 0; i < n; i++) head += `<meta name="m${i}" content="v"><meta name="m${i}" content="w">`;
    const options = { plugins: { frontmatter: { metaFields } } };
    const html = `${head}</head><p>x</p>`;
    return () => htmlToMarkdown(html, options);
  }, 16000), 'meta fields');
});

test('nested extraction matches up to their limit', () => {
  // The records' text is bounded as a whole; reaching the bound costs work
  // in proportion to it, not to the square of the depth.
  linear(() => growth((n) => {
    const html = '<div>t'.repeat(n);
    const options = { plugins: { extraction: { selectors: ['div'] } }, limits: { extracted: 500 * n } };
    return () => assert.throws(() => htmlToMarkdown(html, options), { code: 'OutputLimit' });
  }, 20000), 'nested extraction');
});

test('nested in-page links unwrapped in a heading', () => {
  const options = { clean: { selfLinkHeadings: true } };
  linear(() => growth((n) => {
    const html = '<h2>' + '<a href="#x"><div>t'.repeat(n);
    return () => htmlToMarkdown(html, options);
  }, 100000), 'self-link headings');
  assert.equal(htmlToMarkdown('<h2>' + '<a href="#x"><div>t'.repeat(3), options).markdown, '## t t t');
});

test('streams over open text they cannot cut or return yet', () => {
  // A run with no break to cut at, white space only, and a link whose text
  // is only white space: looked at once, not again at every chunk.
  const { MarkdownStream } = require('..');
  const cases = [
    ['a word without spaces', '<p>', 'x', {}],
    ['blank code', '<pre>', '\n ', {}],
    ['a link of blank code', '<a href="/x"><pre>', ' \n', { clean: { emptyLinkText: true } }],
  ];
  // Small pieces, so that looking again at every piece would dwarf the
  // rest of the work.
  for (const [label, open, unit, options] of cases) {
    const chunk = unit.repeat(1024 / unit.length);
    linear(() => growth((n) => () => {
      const stream = new MarkdownStream(options);
      stream.processChunk(open);
      for (let i = 0; i < n; i++) stream.processChunk(chunk);
      stream.finish();
    }, 1000), label);
  }
});
