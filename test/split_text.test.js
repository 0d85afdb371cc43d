'use strict';
// Chunk objects as splitMarkdown and htmlToMarkdownChunks hand them over:
// contents taken from the input string at UTF-16 offsets, contents and
// heading texts the splitter had to build itself, headers objects in every
// order of levels, and long inputs read a piece at a time.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');

const { htmlToMarkdownChunks, splitMarkdown } = require('..');

// What a chunk is reduced to for comparison: "from-to [h2=A|h3=B] <lang>: content".
function describe_(chunk) {
  const { headers, code, loc } = chunk.metadata;
  let out = `${loc.from}-${loc.to}`;
  if (headers) out += ` [${Object.entries(headers).map(([k, v]) => `${k}=${v}`).join('|')}]`;
  if (code !== undefined) out += ` <${code}>`;
  return `${out}: ${chunk.content}`;
}
const split = (md, options) => splitMarkdown(md, options).map(describe_);

describe('chunk texts', () => {
  test('contents and texts at the right places around text outside ASCII', () => {
    const cases = [
      // Overlap starts inside a euro sign and moves forward to the next one.
      ['overlap in a three-byte character', '€€€€\nab cd', { chunkSize: 12, chunkOverlap: 5 }, ['1-2: €€€€', '2-3: €\nab cd']],
      // Headings inside a chunk (the first of a level does not cut, h1 is
      // not split on): the content is built without them; marks are taken
      // out of heading texts.
      ['heading line inside a chunk', '😀é\n\n## Ü 😀\ntext 😀 end\n## Ü 2\nz€',
        undefined, ['1-5 [h2=Ü 😀]: 😀é\n\ntext 😀 end', '5-6 [h2=Ü 2]: z€']],
      ['marked heading inside a chunk', '## **Bold** é\nbefore ü\n# One\nafter 😀', undefined,
        ['1-4 [h2=Bold é|h1=One]: before ü\nafter 😀']],
      ['code language and heading text from the input', '## Tête\n```ruby\nx = "ü"\n```', undefined,
        ['1-4 [h2=Tête] <ruby>: ```ruby\nx = "ü"\n```']],
      ['each line', '## A\né\n\n😀 b', { returnEachLine: true }, ['1-1 [h2=A]: é', '3-3 [h2=A]: 😀 b']],
      // Offsets count from the start of the input, not from the text left
      // after the mark and leading white space.
      ['leading mark and white space', '\ufeff \u3000\n## Abc\nx\n## Déf\ny', undefined, ['1-3 [h2=Abc]: x', '3-4 [h2=Déf]: y']],
    ];
    for (const [name, md, options, expected] of cases) assert.deepEqual(split(md, options), expected, name);
  });

  test('headers keep the order in which their levels were seen', () => {
    // No heading cuts: each level appears once, so the stack keeps every
    // heading in the order met, whatever the levels.
    const orders = [[2, 1], [3, 1, 2], [1, 3, 2], [2, 3, 1], [4, 1, 2, 3], [6, 5, 4, 3, 2, 1], [1, 2, 3, 4, 5, 6], [5]];
    for (const levels of orders) {
      const md = levels.map((l) => `${'#'.repeat(l)} T${l}`).join('\n') + '\nbody';
      const [chunk] = splitMarkdown(md, { headersToSplitOn: [] });
      assert.deepEqual(Object.entries(chunk.metadata.headers), levels.map((l) => [`h${l}`, `T${l}`]), levels.join(','));
    }
  });

  test('a lone surrogate becomes U+FFFD, as in every other string read', () => {
    assert.deepEqual(split('a\ud800b\n\n## \udc00\nc'), ['1-4 [h2=\ufffd]: a\ufffdb\n\nc']);
    assert.deepEqual(split('## A\na\n## \udc00\nb\ud800'), ['1-3 [h2=A]: a', '3-4 [h2=\ufffd]: b\ufffd']);
  });
});

describe('reading text outside ASCII', () => {
  // Runs of characters of each UTF-8 length (and a lone surrogate) at every
  // place around the transcoder's 16- and 32-unit blocks, and at the end.
  test('runs at every place around the blocks come back whole', () => {
    const whole = { chunkSize: 1e6, chunkOverlap: 0, stripHeaders: false };
    const runs = [['é', 'é'], ['€', '€'], ['é€ψ', 'é€ψ'], ['😀', '😀'], ['€😀é', '€😀é'], ['\ud800', '\ufffd'], ['é\udc00€', 'é\ufffd€']];
    for (const [run, read] of runs) {
      for (const times of [1, 2, 5]) {
        for (let at = 0; at <= 40; at++) {
          for (const tail of [0, 1, 17, 40]) {
            const md = 'a'.repeat(at) + run.repeat(times) + 'b'.repeat(tail);
            const chunks = splitMarkdown(md, whole);
            assert.equal(chunks.length, 1);
            assert.equal(chunks[0].content, md.split(run).join(read), JSON.stringify({ run, times, at, tail }));
          }
        }
      }
    }
  });
});

describe('long inputs', () => {
  // A text of more than 65536 UTF-16 units, with `at` placed so that it
  // straddles the 65536th unit.
  function long(at) {
    const filler = 'word word word\n\n'.repeat(4096); // 65536 units
    return filler.slice(0, 65534) + '\n' + at + filler;
  }

  test('characters across a piece boundary are read whole', () => {
    const whole = { chunkSize: 1e6, chunkOverlap: 0, stripHeaders: false };
    for (const [name, at, text] of [
      ['surrogate pair', '😀', null],
      ['lone high surrogate', '\ud83dx', '\ufffdx'],
      ['lone low surrogate', 'x\ude00', 'x\ufffd'],
    ]) {
      const md = long(at);
      const expected = text === null ? md : md.replace(at, text);
      const chunks = splitMarkdown(md, whole);
      assert.equal(chunks.length, 1, name);
      assert.equal(chunks[0].content, expected.trim(), name);
    }
  });

  test('chunks of a long text match those of its parts', () => {
    // Blank lines between paragraphs of 200 bytes: every chunk is cut at a
    // blank line, so splitting the text gives the chunks of its pieces, at
    // their UTF-16 offsets.
    const paragraph = ('é😀 ' + 'x'.repeat(40) + ' ').repeat(4).trim();
    const md = Array.from({ length: 2000 }, () => paragraph).join('\n\n');
    const chunks = splitMarkdown(md, { chunkSize: 1000, chunkOverlap: 0 });
    assert.ok(md.length > 65536 * 3);
    for (const chunk of chunks) assert.equal(chunk.content.split('\n\n').filter((p) => p !== paragraph).length, 0);
    assert.equal(chunks.map((c) => c.content).join('\n\n'), md);
  });

  test('htmlToMarkdownChunks gives the chunks of the Markdown it converts', () => {
    const html = Array.from({ length: 3000 }, (_, i) => `<h2>Ü ${i % 7}</h2><p>para 😀 ${i} ${'é'.repeat(30)}</p>`).join('');
    const chunks = htmlToMarkdownChunks(html);
    assert.ok(chunks.length > 100);
    for (const chunk of chunks) {
      assert.match(chunk.metadata.headers.h2, /^Ü [0-6]$/);
      assert.ok(!chunk.content.includes('\ufffd'));
    }
  });
});
