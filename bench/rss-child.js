'use strict';
// One child process of the memory measurement: converts the whole corpus once
// with one converter and prints, as JSON, its peak resident set size and the
// resident size just before converting (inputs loaded, module required).
//
//   node bench/rss-child.js KEY CORPUS_DIR
//   node bench/rss-child.js stream-xN CORPUS_DIR
//
// `stream-xN` feeds one MarkdownStream the corpus pages concatenated N times
// in 64 KiB chunks, cut on the fly and the output dropped as it comes, so that
// what grows with N is the stream's own state.
const { converters, loadAll } = require('./converters');
const { loadPages, pieces } = require('./corpus');

const [key, dir] = process.argv.slice(2);
const now = () => Number(process.hrtime.bigint()) / 1e9;

// The peak resident size of this process's own memory. On Linux the rusage
// figure also counts the parent's size at the fork, so VmHWM is read instead.
function peakRss() {
  try {
    const m = /^VmHWM:\s+(\d+) kB/m.exec(require('node:fs').readFileSync('/proc/self/status', 'utf8'));
    if (m) return Number(m[1]) * 1024;
  } catch {
    // not Linux
  }
  return process.resourceUsage().maxRSS * 1024;
}

function streamRepeated(times) {
  const { MarkdownStream } = require('..');
  const pages = loadPages(dir, 'text');
  const chunked = pages.map((p) => pieces(p.text, 64 * 1024));
  const bytes = pages.reduce((s, p) => s + p.size, 0) * times;
  if (global.gc) global.gc();
  const before = process.memoryUsage().rss;
  const start = now();
  const stream = new MarkdownStream();
  let out = 0;
  for (let round = 0; round < times; round++) {
    for (const chunks of chunked) for (const c of chunks) out += stream.processChunk(c).length;
  }
  out += stream.finish().length;
  return { before, seconds: now() - start, bytes, out };
}

function convertCorpus() {
  const entry = converters.find((c) => c.key === key);
  if (!entry) throw new Error(`unknown converter ${key}`);
  const { loaded, missing } = loadAll([entry]);
  if (missing.length) throw new Error(missing[0].reason);
  const run = loaded[0].run;
  const pages = loadPages(dir, entry.input);
  if (global.gc) global.gc();
  const before = process.memoryUsage().rss;
  const start = now();
  let out = 0;
  for (const page of pages) out += run(page);
  return { before, seconds: now() - start, bytes: pages.reduce((s, p) => s + p.size, 0), out };
}

try {
  const repeated = /^stream-x(\d+)$/.exec(key);
  const result = repeated ? streamRepeated(Number(repeated[1])) : convertCorpus();
  const peak = peakRss();
  process.stdout.write(JSON.stringify({ key, peak, ...result }) + '\n');
} catch (e) {
  process.stdout.write(JSON.stringify({ key, error: String(e.message).split('\n')[0] }) + '\n');
  process.exitCode = 1;
}
