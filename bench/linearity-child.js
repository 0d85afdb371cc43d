'use strict';
// The splitter's linearity check, in a process of its own so that the heap
// holds nothing but the texts: the corpus pages' Markdown (from the one-shot
// converter) joined into one text, 1, 2, 4 and 8 times over, each split in
// every round, round-robin. Prints, as JSON, the fastest round of each: the
// question is how the work grows, and slower rounds mostly measure the
// garbage collector.
//
//   node --expose-gc bench/linearity-child.js CORPUS_DIR ROUNDS
const { htmlToMarkdown, splitMarkdown } = require('..');
const { loadPages } = require('./corpus');

const [dir, rounds] = process.argv.slice(2);
const gc = global.gc || (() => {});

const one = loadPages(dir, 'text')
  .map((p) => htmlToMarkdown(p.text).markdown)
  .join('\n\n');
const texts = [1, 2, 4, 8].map((n) => ({ key: `x${n}`, text: Array(n).fill(one).join('\n\n') }));
const options = { chunkSize: 1000, chunkOverlap: 200 };
const best = texts.map(() => Infinity);
for (let r = 0; r < Number(rounds); r++) {
  for (let i = 0; i < texts.length; i++) {
    const k = (i + r) % texts.length;
    gc();
    const t0 = process.hrtime.bigint();
    splitMarkdown(texts[k].text, options);
    best[k] = Math.min(best[k], Number(process.hrtime.bigint() - t0) / 1e9);
  }
}
const result = texts.map((t, i) => ({ key: t.key, bytes: Buffer.byteLength(t.text), seconds: best[i] }));
process.stdout.write(JSON.stringify(result) + '\n');
