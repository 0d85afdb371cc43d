'use strict';
// The asynchronous calls' throughput with the thread pool size the parent
// set (UV_THREADPOOL_SIZE is read once, when the pool starts, so each size
// needs a process of its own). Every round converts the whole corpus with
// all its pages in flight at once (Promise.all), for bytes and for string
// input; the figures are the medians of the rounds. The event loop's
// active time over the process's CPU time tells what share of a call ran on
// the calling thread, and its utilisation whether that thread was the
// limit.
//
//   node --expose-gc bench/async-child.js CORPUS_DIR ROUNDS
const { performance } = require('node:perf_hooks');
const { htmlToMarkdownAsync, htmlToMarkdownBytesAsync } = require('..');
const { loadPages, totalBytes } = require('./corpus');

const [dir, rounds] = process.argv.slice(2);
const gc = global.gc || (() => {});
const pages = loadPages(dir);
const bytes = totalBytes(pages);

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  const mid = v.length >> 1;
  return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

async function round(kind) {
  gc();
  const elu = performance.eventLoopUtilization();
  const cpu = process.cpuUsage();
  const t0 = process.hrtime.bigint();
  const calls = pages.map((p) => (kind === 'bytes' ? htmlToMarkdownBytesAsync(p.bytes) : htmlToMarkdownAsync(p.text)));
  let sink = 0;
  for (const r of await Promise.all(calls)) sink += r.markdown.length;
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const busy = performance.eventLoopUtilization(elu);
  const used = process.cpuUsage(cpu);
  const cpuSeconds = (used.user + used.system) / 1e6;
  return { seconds, loopShare: (busy.active / 1e3) / cpuSeconds, loopBusy: busy.utilization, sink };
}

(async () => {
  // Warm-up: the pool threads start and the code is compiled.
  for (let i = 0; i < 2; i++) {
    await round('bytes');
    await round('string');
  }
  const out = { threads: Number(process.env.UV_THREADPOOL_SIZE || 4), bytes: [], string: [] };
  for (let r = 0; r < Number(rounds); r++) {
    for (const kind of r % 2 ? ['string', 'bytes'] : ['bytes', 'string']) out[kind].push(await round(kind));
  }
  const summary = (list) => ({
    mbps: bytes / 1e6 / median(list.map((x) => x.seconds)),
    loopShare: median(list.map((x) => x.loopShare)),
    loopBusy: median(list.map((x) => x.loopBusy)),
    rounds: list.length,
  });
  process.stdout.write(JSON.stringify({ threads: out.threads, bytes: summary(out.bytes), string: summary(out.string) }) + '\n');
})();
