'use strict';
// How long the event loop waits while the largest pages convert back to
// back: each mode converts the 10 largest pages of the corpus one after
// another (an asynchronous call awaited before the next starts, or the
// synchronous call in a setImmediate turn of its own) for about `SECONDS`,
// while a histogram of the loop's delay (perf_hooks.monitorEventLoopDelay,
// 1 ms resolution) records. Prints, as JSON, the p50, p99 and maximum delay
// in milliseconds of each mode, and the pages' throughput.
//
//   node bench/loop-delay-child.js CORPUS_DIR SECONDS
const { monitorEventLoopDelay } = require('node:perf_hooks');
const { htmlToMarkdown, htmlToMarkdownBytesAsync, htmlToMarkdownAsync } = require('..');
const { loadPages, pageSets, totalBytes } = require('./corpus');

const [dir, secondsArg] = process.argv.slice(2);
const budget = Number(secondsArg || 2);
const large = pageSets(loadPages(dir)).large;
const bytes = totalBytes(large);

const modes = {
  sync: (p) => new Promise((resolve) => setImmediate(() => resolve(htmlToMarkdown(p.text)))),
  async: (p) => htmlToMarkdownAsync(p.text),
  bytesAsync: (p) => htmlToMarkdownBytesAsync(p.bytes),
};

async function measure(convert) {
  const histogram = monitorEventLoopDelay({ resolution: 1 });
  histogram.enable();
  const t0 = process.hrtime.bigint();
  let passes = 0;
  while (Number(process.hrtime.bigint() - t0) / 1e9 < budget) {
    for (const p of large) await convert(p);
    passes++;
  }
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  histogram.disable();
  const ms = (ns) => ns / 1e6;
  return { p50: ms(histogram.percentile(50)), p99: ms(histogram.percentile(99)), max: ms(histogram.max), mbps: (passes * bytes) / 1e6 / seconds };
}

(async () => {
  for (const convert of Object.values(modes)) for (const p of large) await convert(p);
  const out = {};
  for (const [name, convert] of Object.entries(modes)) out[name] = await measure(convert);
  process.stdout.write(JSON.stringify(out) + '\n');
})();
