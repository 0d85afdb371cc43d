#!/usr/bin/env node
'use strict';
// Writes the README's performance tables from a benchmark run's record
// (`npm run bench -- --json FILE`, or `--readme`, which does both at once):
// everything between the README's two bench-tables markers is replaced, so
// the figures a reader sees are the ones one run measured, side by side.
//
//   node bench/readme.js FILE [README]
const fs = require('node:fs');
const path = require('node:path');
const { converters, splitters } = require('./converters');

const BEGIN = '<!-- bench-tables:begin (written by `npm run bench -- --readme`; edits here are overwritten) -->';
const END = '<!-- bench-tables:end -->';

const { MB, num, ratio, table } = require('./format');

const labels = new Map([...converters, ...splitters].map((c) => [c.key, c.label]));
const groups = new Map([...converters, ...splitters].map((c) => [c.key, c.group]));
const floors = new Map(converters.map((c) => [c.key, c.floor]));
// The README names brivel's calls as code.
const labelOf = (key) => (labels.get(key) ?? key).replace(/^brivel (WebAssembly )?(\w+)/, (_, wasm, call) => `brivel ${wasm ?? ''}\`${call}\``);

// The Markdown of the tables, from the record `run` (bench/run.js --json).
function tables(run) {
  const r = run.results;
  const out = [];
  const fastest = (field, keys) => {
    const peers = keys.filter((k) => groups.get(k) === 'peer' && r[field][k]);
    return peers.length ? Math.max(...peers.map((k) => r[field][k].mbps)) : NaN;
  };
  const keys = Object.keys(r.corpus);
  const peerCorpus = fastest('corpus', keys);
  const load = run.loadAverage ? `, load average ${run.loadAverage.map((x) => x.toFixed(1)).join(' / ')} when it began` : '';
  out.push(`From one ${run.quick ? 'quick' : 'full'} run of \`npm run bench\` (commit ${run.commit}, Node.js ${run.node.replace(/^v/, '')}, ${run.cpus} CPUs${load}; ${run.date ?? ''}). Medians of interleaved rounds; MB/s of input HTML; "× peer" against the fastest of the other converters on npm, "× floor" against the Node-API floor for the same input type. The 50 smallest pages average ${num(run.corpus.sizes.small / 50 / 1024)} KB.`);
  out.push('');
  const rss = (k) => (r.rss?.[k]?.peak ? `${num((r.rss[k].peak - r.rss[k].before) / MB)} MB` : '–');
  out.push(table(['Whole corpus', 'MB/s', '× peer', '× floor', '50 smallest: µs a page', '× floor', 'peak memory added'], keys.map((k) => {
    const floor = floors.get(k);
    const c = r.corpus[k];
    const s = r.small[k];
    const isFloor = groups.get(k) === 'floor';
    return [
      labelOf(k), num(c.mbps), isFloor ? '–' : ratio(c.mbps / peerCorpus),
      isFloor ? '1.00×' : ratio(c.mbps / (r.corpus[floor]?.mbps ?? NaN)),
      s ? num(s.microsPerCall) : '–', isFloor ? '1.00×' : s ? ratio(s.mbps / (r.small[floor]?.mbps ?? NaN)) : '–', rss(k),
    ];
  })));
  out.push('');
  if (r.large && r.large.brivel) {
    const peerLarge = fastest('large', keys);
    const vsPeer = Number.isFinite(peerLarge) ? `, ${ratio(r.large.brivel.mbps / peerLarge)} the fastest peer` : '';
    const floorLarge = r.large['floor-string']?.mbps;
    const vsFloor = floorLarge ? `, ${ratio(r.large.brivel.mbps / floorLarge)} the string floor` : '';
    out.push(`On the 10 largest pages \`htmlToMarkdown\` converts at ${num(r.large.brivel.mbps)} MB/s${vsPeer}${vsFloor}.`);
    out.push('');
  }
  if (r.split && Object.keys(r.split).length) {
    const splitKeys = Object.keys(r.split);
    const peer = fastest('split', splitKeys);
    out.push(table(['Splitting the corpus\'s Markdown (chunk size 1000, overlap 200)', 'MB/s', '× LangChain'], splitKeys.map((k) => [labelOf(k), num(r.split[k].mbps), ratio(r.split[k].mbps / peer)])));
    out.push('');
    if (r.linear) out.push(`Splitting the Markdown 4 times over takes ${num(r.linear[2].seconds / r.linear[0].seconds)}× as long as once (quadratic time would give 16×).`), out.push('');
  }
  if (r.solo && r.solo.brivel && r.solo['brivel-stream']) {
    const med = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];
    const paired = med(r.solo.brivel.map((t, i) => t / r.solo['brivel-stream'][i]));
    out.push(`In a process with no peer loaded, \`MarkdownStream\` with 16 KiB chunks keeps ${num(paired)}× the one-shot call's speed.`);
    out.push('');
  }
  if (r.async && r.async.length) {
    const one = r.async.find((a) => a.threads === 1);
    out.push(table(['`UV_THREADPOOL_SIZE`', '`htmlToMarkdownBytesAsync` MB/s', '÷ (N × 1 thread)', '`htmlToMarkdownAsync` MB/s', 'calling thread\'s share'], r.async.map((a) => [
      String(a.threads), num(a.bytes.mbps), one ? num(a.bytes.mbps / (a.threads * one.bytes.mbps)) : '–', num(a.string.mbps), `${(100 * a.string.loopShare).toFixed(0)}%`,
    ])));
    out.push('');
    if (Number.isFinite(r.asyncLoad)) out.push(`The asynchronous runs began at a load average of ${r.asyncLoad.toFixed(1)}: threads beyond the idle cores measure the machine, not the module.`), out.push('');
  }
  if (r.loopDelay) {
    const late = (x) => num(Math.max(0, x - 1));
    const names = { sync: '`htmlToMarkdown`', async: '`htmlToMarkdownAsync`', bytesAsync: '`htmlToMarkdownBytesAsync`' };
    out.push(`While the 10 largest pages convert back to back, the event loop's p99 delay is ${Object.entries(r.loopDelay).map(([m, d]) => `${late(d.p99)} ms with ${names[m] ?? m}`).join(', ')}.`);
    out.push('');
  }
  if (r.targets && r.targets.length) {
    out.push(table(['Target (paired ratios decide)', 'wanted', 'measured', 'met'], r.targets.map((t) => [
      t.label, `${t.cmp} ${num(t.target)}`, num(t.paired ?? t.ofMedians), t.met ? 'yes' : 'no',
    ])));
  }
  return out.join('\n');
}

// Replaces the README's block with the tables of `run`; throws when the
// README has no block.
function updateReadme(run, readmePath = path.resolve(__dirname, '..', 'README.md')) {
  const text = fs.readFileSync(readmePath, 'utf8');
  const begin = text.indexOf(BEGIN);
  const end = text.indexOf(END);
  if (begin < 0 || end < begin) throw new Error(`${readmePath} has no bench-tables block`);
  fs.writeFileSync(readmePath, `${text.slice(0, begin + BEGIN.length)}\n${tables(run)}\n${text.slice(end)}`);
}

module.exports = { tables, updateReadme };

if (require.main === module) {
  const [file, readme] = process.argv.slice(2);
  if (!file) {
    process.stderr.write('usage: node bench/readme.js RUN.json [README.md]\n');
    process.exit(2);
  }
  updateReadme(JSON.parse(fs.readFileSync(file, 'utf8')), readme && path.resolve(readme));
}
