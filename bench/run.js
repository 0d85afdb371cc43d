#!/usr/bin/env node
'use strict';
// The benchmark behind `npm run bench`: brivel's converters and splitter
// against the packages people use today and against a Node-API floor module
// (bench/floor.cc), on the pages of the corpus.
//
// Converters are measured in one process, interleaved round-robin (each round
// runs every converter once, in an order rotated from round to round, with a
// garbage collection before each), and every figure is the median of its
// rounds. Slow converters stop taking rounds once they have used their time
// budget, so they may have fewer rounds than the others. Throughput is input
// HTML bytes per second. Peak memory is measured in one child process per
// converter, each converting the whole corpus once.
//
// Progress goes to stderr; the tables (Markdown) go to stdout.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { defaultCorpusDir, loadPages, pageSets, totalBytes } = require('./corpus');
const { converters, splitters, loadAll, floorPath } = require('./converters');

const root = path.resolve(__dirname, '..');

const usage = `usage: npm run bench -- [options]
  --quick           a smaller run (fewer rounds, smaller time budgets)
  --corpus DIR      the folder of .html pages (default ../shared/corpus/pages
                    from the repository root, or $BRIVEL_CORPUS)
  --only KEYS       measure only these converters and splitters (comma-separated keys)
  --rounds N        rounds per measurement (default 9, quick 3)
  --no-build        do not run scripts/build.js --bench first
  --no-rss          skip the peak-memory children
  --json FILE       also write every measurement to FILE (its folder is made if needed)
  --readme          also write the README's performance tables from this run
BRIVEL_FLOOR=FILE loads the floor module from FILE instead of build/Release.
keys: ${[...converters, ...splitters].map((c) => c.key).join(', ')}, brivel-async (the asynchronous calls' children)`;

function parseArgs(argv) {
  // npm runs scripts from the package folder; paths given on the command line
  // are taken from where npm was started.
  const here = process.env.INIT_CWD || process.cwd();
  const args = { quick: false, corpus: process.env.BRIVEL_CORPUS || defaultCorpusDir, only: null, rounds: null, build: true, rss: true, json: null, readme: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--quick') args.quick = true;
    else if (a === '--corpus') args.corpus = path.resolve(here, value());
    else if (a === '--only') args.only = new Set(value().split(',').map((s) => s.trim()).filter(Boolean));
    else if (a === '--rounds') args.rounds = Math.max(1, parseInt(value(), 10) || 1);
    else if (a === '--no-build') args.build = false;
    else if (a === '--no-rss') args.rss = false;
    else if (a === '--json') args.json = path.resolve(here, value());
    else if (a === '--readme') args.readme = true;
    else if (a === '--help' || a === '-h') {
      process.stdout.write(usage + '\n');
      process.exit(0);
    } else throw new Error(`unknown option ${a}\n${usage}`);
  }
  return args;
}

const log = (msg) => process.stderr.write(msg + '\n');
const now = () => process.hrtime.bigint();
const seconds = (ns) => Number(ns) / 1e9;
const gc = global.gc || (() => {});

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  const mid = v.length >> 1;
  return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// Runs `measure(entry)` (which returns the seconds of one round, or a record
// with them) for every entry, round-robin, rotating the order each round.
// An entry takes at least one round and stops once another round would take
// it past `budget` seconds. Each round runs brivel's entries and the floors
// one after another, then the peers: the targets set brivel's entries
// against each other and against the floors, round by round, and a peer's
// seconds-long round between two of them would let the machine's speed
// drift in between.
async function roundRobin(entries, rounds, budget, measure) {
  const state = new Map(entries.map((e) => [e.key, { spent: 0, last: 0, rounds: [] }]));
  const groups = [entries.filter((e) => e.group !== 'peer'), entries.filter((e) => e.group === 'peer')];
  for (let r = 0; r < rounds; r++) {
    let ran = false;
    const order = groups.flatMap((g) => g.map((_, i) => g[(i + r) % g.length]));
    for (const entry of order) {
      const s = state.get(entry.key);
      if (s.rounds.length > 0 && s.spent + s.last > budget) continue;
      gc();
      const result = await measure(entry);
      const t = typeof result === 'number' ? result : result.seconds;
      s.spent += t;
      s.last = t;
      s.rounds.push(result);
      ran = true;
    }
    if (!ran) break;
  }
  return state;
}

function build() {
  log('building (node scripts/build.js --bench) ...');
  const r = spawnSync(process.execPath, [path.join(root, 'scripts', 'build.js'), '--bench'], { cwd: root, stdio: ['ignore', 'ignore', 'inherit'] });
  if (r.status !== 0) log(`warning: the build failed (exit ${r.status}); measuring the modules already built`);
  // The WebAssembly build, where a compiler for it is there (else the one
  // already built, if any, is measured, or the entry is left out).
  const wasm = path.join(root, 'scripts', 'build-wasm.js');
  if (spawnSync(process.execPath, [wasm, '--check'], { stdio: 'ignore' }).status === 0) {
    log('building (node scripts/build-wasm.js) ...');
    const w = spawnSync(process.execPath, [wasm], { cwd: root, stdio: ['ignore', 'ignore', 'inherit'] });
    if (w.status !== 0) log(`warning: the WebAssembly build failed (exit ${w.status})`);
  }
  return r.status === 0;
}

// Checks, on every page, that the brivel entries agree with each other: bytes
// input gives the one-shot Markdown, and stream input gives it too up to the
// trailing white space, which a stream does not trim.
function sanityCheck(loaded, pages, notes) {
  const has = (key) => loaded.some((c) => c.key === key);
  if (!has('brivel-bytes') && !has('brivel-stream')) return;
  const { htmlToMarkdown, htmlToMarkdownBytes, MarkdownStream } = require(root);
  const { streamChunks } = require('./converters');
  const differ = { bytes: [], stream: [] };
  for (const p of pages) {
    const md = htmlToMarkdown(p.text).markdown;
    if (has('brivel-bytes') && htmlToMarkdownBytes(p.bytes).markdown !== md) differ.bytes.push(p.name);
    if (has('brivel-stream')) {
      const s = new MarkdownStream();
      let out = '';
      for (const c of streamChunks(p)) out += s.processChunk(c);
      out += s.finish();
      if (out.trimEnd() !== md) differ.stream.push(p.name);
    }
  }
  const say = (what, names) => names.length && notes.push(`${what} differs from htmlToMarkdown on ${names.length} pages (first: ${names[0]})`);
  say('htmlToMarkdownBytes', differ.bytes);
  say('MarkdownStream (16 KiB chunks)', differ.stream);
}

// Per-page timing over the whole corpus; the large pages' times are summed
// on the side, so one pass gives both figures.
function corpusPass(entry, pages, large) {
  let total = 0n;
  let largeTotal = 0n;
  let sink = 0;
  for (const p of pages) {
    const t0 = now();
    sink += entry.run(p);
    const dt = now() - t0;
    total += dt;
    if (large.has(p)) largeTotal += dt;
  }
  return { seconds: seconds(total), large: seconds(largeTotal), sink };
}

// The small pages, `reps` times over, timed as one block.
function smallPass(entry, pages, reps) {
  let sink = 0;
  const t0 = now();
  for (let r = 0; r < reps; r++) for (const p of pages) sink += entry.run(p);
  return { seconds: seconds(now() - t0), reps, sink };
}

// Runs bench/SCRIPT in a child process and resolves to the JSON of its last
// line of output, or to { error } when it fails or runs out of time.
function runChild(script, args, timeoutMs, env = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['--expose-gc', path.join(__dirname, script), ...args], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      try {
        resolve(JSON.parse(out.trim().split('\n').pop()));
      } catch {
        const why = signal ? `killed by ${signal}${signal === 'SIGKILL' ? ' (time limit)' : ''}` : `exit ${code}: ${err.trim().split('\n').pop() || 'no output'}`;
        resolve({ error: why });
      }
    });
  });
}

async function runChildren(keys, dir, parallel, timeoutMs) {
  const results = new Map();
  const queue = [...keys];
  const worker = async () => {
    while (queue.length) {
      const key = queue.shift();
      results.set(key, { key, ...(await runChild('rss-child.js', [key, dir], timeoutMs)) });
    }
  };
  await Promise.all(Array.from({ length: Math.min(parallel, keys.length) }, worker));
  return results;
}

// --- formatting ---

const { MB, num, ratio, mb, table } = require('./format');

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const settings = args.quick
    ? { rounds: 3, budget: 2, smallBlock: 0.01, splitRounds: 3, splitBudget: 2, splitBlock: 0.02, linearRounds: 3, soloRounds: 5, asyncRounds: 5, loopSeconds: 0.5 }
    : { rounds: 9, budget: 15, smallBlock: 0.04, splitRounds: 7, splitBudget: 8, splitBlock: 0.1, linearRounds: 7, soloRounds: 21, asyncRounds: 15, loopSeconds: 2 };
  if (args.rounds) settings.rounds = settings.splitRounds = settings.linearRounds = args.rounds;
  const started = Date.now();
  const loadAverage = os.loadavg();
  const notes = [];
  if (!global.gc) notes.push('run without --expose-gc: no garbage collection between converters');

  if (args.build && !build()) notes.push('the build failed; the modules already built were measured');

  const pages = loadPages(args.corpus);
  const sets = pageSets(pages);
  const large = new Set(sets.large);
  const sizes = { all: totalBytes(sets.all), large: totalBytes(sets.large), small: totalBytes(sets.small) };
  log(`corpus ${args.corpus}: ${pages.length} pages, ${mb(sizes.all)}`);

  const wanted = (key) => !args.only || args.only.has(key);
  const convs = loadAll(converters, wanted);
  const splits = loadAll(splitters, wanted);
  for (const m of [...convs.missing, ...splits.missing]) notes.push(`${m.label} left out: ${m.reason}`);
  const active = convs.loaded;

  // Peak memory, in child processes. A quick run starts them at once, beside
  // the timing in this process (which is then a little less steady); a full
  // run starts them once the timing is done.
  let childrenRun = null;
  const startChildren = () => {
    const keys = active.map((c) => c.key);
    if (active.some((c) => c.key === 'brivel-stream')) keys.push('stream-x1', 'stream-x8');
    log(`peak memory, ${keys.length} child processes ...`);
    return runChildren(keys, args.corpus, Math.max(1, Math.min(keys.length, os.cpus().length - 1)), 240000);
  };
  if (args.rss && args.quick) childrenRun = startChildren();

  log('checking outputs ...');
  sanityCheck(active, pages, notes);

  // Warm-up: the small pages a few times and one mid-sized page, so that JIT
  // compilers have seen the code before the first timed round.
  log('warming up ...');
  // Converters that write nothing for a page with some size are reported.
  const mid = [...pages].sort((a, b) => a.size - b.size)[pages.length >> 1];
  const smallReps = new Map();
  for (const c of active) {
    let empty = 0;
    for (const p of [...sets.small, mid]) if (c.run(p) === 0 && p.size > 2000) empty++;
    if (empty) notes.push(`${c.label} wrote nothing for ${empty} of the warm-up pages above 2 KB`);
    for (let i = 0; i < 2; i++) for (const p of sets.small) c.run(p);
    const t = smallPass(c, sets.small, 1).seconds;
    smallReps.set(c.key, Math.max(1, Math.min(2000, Math.ceil(settings.smallBlock / Math.max(t, 1e-6)))));
  }

  log(`whole corpus, up to ${settings.rounds} rounds ...`);
  const corpus = await roundRobin(active, settings.rounds, settings.budget, (c) => {
    const r = corpusPass(c, pages, large);
    log(`  ${c.label}: ${num(sizes.all / MB / r.seconds)} MB/s`);
    return r;
  });

  log(`small pages, up to ${settings.rounds} rounds ...`);
  const small = await roundRobin(active, settings.rounds, settings.budget, (c) => smallPass(c, sets.small, smallReps.get(c.key)));

  // Splitters on the Markdown of the corpus, page by page; then the linearity
  // check (bench/linearity-child.js).
  let split = null;
  let linear = null;
  let markdownSource = null;
  if (splits.loaded.length) {
    let toMarkdown;
    try {
      const { htmlToMarkdown } = require(root);
      toMarkdown = (p) => htmlToMarkdown(p.text).markdown;
      markdownSource = 'brivel htmlToMarkdown';
    } catch {
      const { convert } = require('@kreuzberg/html-to-markdown-node');
      toMarkdown = (p) => convert(p.text).content;
      markdownSource = '@kreuzberg/html-to-markdown-node (brivel could not be loaded)';
    }
    const markdown = pages.map(toMarkdown);
    const mdBytes = markdown.reduce((s, m) => s + Buffer.byteLength(m), 0);
    log(`splitters on ${mb(mdBytes)} of Markdown, up to ${settings.splitRounds} rounds ...`);
    // A round splits the whole Markdown as many times as make it last about
    // splitBlock seconds (from a timed warm-up pass), as the small pages do:
    // a single pass of a fast splitter lasts a few milliseconds, and would
    // measure the caches the garbage collection before each round leaves.
    const splitReps = new Map();
    for (const s of splits.loaded) {
      for (const m of markdown.slice(0, 20)) await s.run(m);
      const t0 = now();
      for (const m of markdown) await s.run(m);
      const t = seconds(now() - t0);
      splitReps.set(s.key, Math.max(1, Math.min(100, Math.ceil(settings.splitBlock / Math.max(t, 1e-6)))));
    }
    const state = await roundRobin(splits.loaded, settings.splitRounds, settings.splitBudget, async (s) => {
      const reps = splitReps.get(s.key);
      let chunks = 0;
      const t0 = now();
      for (let r = 0; r < reps; r++) for (const m of markdown) chunks += await s.run(m);
      return { seconds: seconds(now() - t0), chunks: chunks / reps, reps };
    });
    split = { bytes: mdBytes, state };

    if (splits.loaded.some((s) => s.key === 'brivel-split')) {
      log(`splitter linearity (the Markdown 1, 2, 4 and 8 times over, in a child process), ${settings.linearRounds} rounds ...`);
      const r = await runChild('linearity-child.js', [args.corpus, String(settings.linearRounds)], 240000);
      if (Array.isArray(r)) linear = r;
      else notes.push(`the splitter linearity check failed: ${r.error}`);
    }
  }

  // brivel alone: the stream against the one-shot call with no peer in the
  // process; the asynchronous calls with 1, 2, 4 and 8 pool threads (the
  // pool's size is read when it starts, so one process each); the event
  // loop's delay while the largest pages convert.
  let solo = null;
  const asyncRuns = [];
  let loopDelay = null;
  if (wanted('brivel') || wanted('brivel-stream')) {
    log(`brivel and the floors in a process of their own, ${settings.soloRounds} rounds ...`);
    const r = await runChild('solo-child.js', [args.corpus, String(settings.soloRounds)], 240000);
    if (r.error) notes.push(`the run of brivel alone failed: ${r.error}`);
    else solo = r;
  }
  let asyncLoad = null;
  if (wanted('brivel-async')) {
    // Scaling needs idle cores: the machine's load is reported beside it.
    asyncLoad = os.loadavg()[0];
    for (const threads of [1, 2, 4, 8]) {
      log(`asynchronous calls, UV_THREADPOOL_SIZE=${threads}, ${settings.asyncRounds} rounds ...`);
      const r = await runChild('async-child.js', [args.corpus, String(settings.asyncRounds)], 240000, { UV_THREADPOOL_SIZE: String(threads) });
      if (r.error) notes.push(`the asynchronous run with ${threads} threads failed: ${r.error}`);
      else asyncRuns.push(r);
    }
    log('event loop delay while the largest pages convert ...');
    const r = await runChild('loop-delay-child.js', [args.corpus, String(settings.loopSeconds)], 240000);
    if (r.error) notes.push(`the event loop delay run failed: ${r.error}`);
    else loopDelay = r;
  }

  if (args.rss && !args.quick) childrenRun = startChildren();
  const rss = childrenRun ? await childrenRun : null;

  // --- report ---
  const out = [];
  const rev = spawnSync('git', ['rev-parse', '--short', 'HEAD'], { cwd: root, encoding: 'utf8' }).stdout.trim();
  out.push(`# brivel benchmark`);
  out.push('');
  out.push(`Node ${process.version}, ${os.cpus()[0].model.trim()}, ${os.cpus().length} CPUs; commit ${rev || 'unknown'}; ${args.quick ? 'quick run' : 'full run'}, ${((Date.now() - started) / 1000).toFixed(0)} s.`);
  out.push(`Corpus: ${pages.length} pages, ${mb(sizes.all)}; the 10 largest ${mb(sizes.large)}; the ${sets.small.length} smallest ${mb(sizes.small)}.`);
  out.push('Medians of interleaved rounds; MB/s of input HTML. "× peer": against the fastest of turndown, node-html-markdown and @kreuzberg/html-to-markdown-node; "× floor": against the Node-API floor for the same input type (string or Buffer); "output ÷ input": characters of Markdown written per byte of HTML read.');
  out.push('');

  const results = { corpus: {}, large: {}, small: {}, split: {}, linear, rss: {}, targets: [] };
  // The key of the fastest peer among `entries` for a field (null without
  // peers), and its MB/s.
  const fastestPeer = (field, entries = active) => {
    const peers = entries.filter((c) => c.group === 'peer');
    return peers.length ? peers.reduce((x, y) => (results[field][y.key].mbps > results[field][x.key].mbps ? y : x)).key : null;
  };
  const bestPeer = (field, entries = active) => {
    const key = fastestPeer(field, entries);
    return key ? results[field][key].mbps : NaN;
  };
  for (const c of active) {
    const s = corpus.get(c.key);
    const t = median(s.rounds.map((r) => r.seconds));
    const tl = median(s.rounds.map((r) => r.large));
    results.corpus[c.key] = { mbps: sizes.all / MB / t, seconds: t, rounds: s.rounds.length, output: s.rounds[0].sink };
    results.large[c.key] = { mbps: sizes.large / MB / tl, seconds: tl, rounds: s.rounds.length };
    const sm = small.get(c.key);
    const perCall = median(sm.rounds.map((r) => r.seconds / (r.reps * sets.small.length)));
    results.small[c.key] = { mbps: sizes.small / sets.small.length / MB / perCall, microsPerCall: perCall * 1e6, rounds: sm.rounds.length };
  }
  const vsFloor = (field, c) => results[field][c.key].mbps / (results[field][c.floor]?.mbps ?? NaN);
  for (const [field, title] of [['corpus', `Whole corpus (${pages.length} pages, ${mb(sizes.all)})`], ['large', `The 10 largest pages (${mb(sizes.large)})`]]) {
    const peer = bestPeer(field);
    out.push(`## ${title}`);
    out.push('');
    const whole = field === 'corpus';
    out.push(table(['converter', 'MB/s', '× peer', '× floor', 'rounds', ...(whole ? ['output ÷ input'] : [])], active.map((c) => {
      const r = results[field][c.key];
      const row = [c.label, num(r.mbps), ratio(r.mbps / peer), ratio(vsFloor(field, c)), String(r.rounds)];
      return whole ? [...row, `${((100 * r.output) / sizes.all).toFixed(1)}%`] : row;
    })));
    out.push('');
  }
  {
    const peer = bestPeer('small');
    out.push(`## The ${sets.small.length} smallest pages (cost per call; ${mb(sizes.small)}, ${(sizes.small / sets.small.length / 1024).toFixed(1)} KB a page)`);
    out.push('');
    out.push(table(['converter', 'µs per page', 'MB/s', '× peer', '× floor', 'rounds'], active.map((c) => {
      const r = results.small[c.key];
      return [c.label, num(r.microsPerCall), num(r.mbps), ratio(r.mbps / peer), ratio(vsFloor('small', c)), String(r.rounds)];
    })));
    out.push('');
  }
  if (split) {
    for (const s of splits.loaded) {
      const st = split.state.get(s.key);
      const t = median(st.rounds.map((r) => r.seconds / r.reps));
      results.split[s.key] = { mbps: split.bytes / MB / t, seconds: t, rounds: st.rounds.length, reps: st.rounds[0].reps, chunks: st.rounds[0].chunks };
    }
    const peer = bestPeer('split', splits.loaded);
    out.push(`## Splitting the corpus's Markdown (${mb(split.bytes)}, page by page; chunkSize 1000, chunkOverlap 200)`);
    out.push('');
    out.push(`Markdown from ${markdownSource}. LangChain counts chunk sizes in UTF-16 code units, brivel in bytes. A round splits the Markdown as many times over as make it last about ${settings.splitBlock} s ("passes"); the median round is shown.`);
    out.push('');
    out.push(table(['splitter', 'MB/s', '× LangChain', 'chunks', 'rounds', 'passes'], splits.loaded.map((s) => {
      const r = results.split[s.key];
      return [s.label, num(r.mbps), ratio(r.mbps / peer), String(r.chunks), String(r.rounds), String(r.reps)];
    })));
    out.push('');
  }
  if (linear) {
    out.push(`## splitMarkdown linearity (the pages' Markdown joined into one text, repeated; fastest of ${settings.linearRounds} rounds)`);
    out.push('');
    out.push(table(['input', 'size', 'ms', 'MB/s', 'time ÷ 1x'], linear.map((l) => [l.key, mb(l.bytes), num(l.seconds * 1000), num(l.bytes / MB / l.seconds), ratio(l.seconds / linear[0].seconds)])));
    out.push('');
  }
  const soloPaired = (a, b) => {
    if (!solo || !solo[a] || !solo[b]) return NaN;
    return median(solo[a].map((t, k) => solo[b][k] / t));
  };
  if (solo) {
    results.solo = solo;
    out.push(`## brivel alone (a process with no peer loaded, whole corpus, ${settings.soloRounds} rounds)`);
    out.push('');
    out.push('"paired": the median of the per-round ratios to the one-shot call.');
    out.push('');
    out.push(table(['entry', 'MB/s', '× one-shot, paired'], Object.keys(solo).map((key) => [
      converters.find((c) => c.key === key)?.label ?? key, num(sizes.all / MB / median(solo[key])), ratio(soloPaired(key, 'brivel')),
    ])));
    out.push('');
  }
  if (asyncRuns.length) {
    results.async = asyncRuns;
    results.asyncLoad = asyncLoad;
    const one = asyncRuns.find((r) => r.threads === 1);
    out.push('## Asynchronous calls (Promise.all over the corpus, one child process per pool size)');
    out.push('');
    out.push(`Load average (1 minute) when these runs began: ${asyncLoad.toFixed(1)} on ${os.cpus().length} CPUs; the figures for more threads than idle cores measure the machine.`);
    out.push('');
    out.push('Aggregate MB/s of input with UV_THREADPOOL_SIZE threads; "÷ (N × 1 thread)" against the same call with one thread. "loop busy": the event loop\'s utilisation during the round (1.00: the calling thread was the limit). "calling thread": its active time over the process\'s CPU time, the share of a call spent there.');
    out.push('');
    out.push(table(['threads', 'bytes MB/s', 'bytes ÷ (N × 1 thread)', 'bytes: loop busy', 'string MB/s', 'string ÷ (N × 1 thread)', 'string: calling thread', 'string: loop busy'], asyncRuns.map((r) => [
      String(r.threads),
      num(r.bytes.mbps), one ? num(r.bytes.mbps / (r.threads * one.bytes.mbps)) : '–', num(r.bytes.loopBusy),
      num(r.string.mbps), one ? num(r.string.mbps / (r.threads * one.string.mbps)) : '–', `${(100 * r.string.loopShare).toFixed(0)}%`, num(r.string.loopBusy),
    ])));
    out.push('');
  }
  if (loopDelay) {
    results.loopDelay = loopDelay;
    out.push(`## Event loop delay while the 10 largest pages convert back to back (about ${settings.loopSeconds} s each)`);
    out.push('');
    out.push('Delay of a 1 ms timer beyond its interval (perf_hooks.monitorEventLoopDelay), in ms; the synchronous call runs in a turn of its own per page, an asynchronous call is awaited before the next starts.');
    out.push('');
    const late = (x) => num(Math.max(0, x - 1));
    out.push(table(['calls', 'p50 ms', 'p99 ms', 'max ms', 'MB/s'], Object.entries(loopDelay).map(([mode, r]) => [
      { sync: 'htmlToMarkdown', async: 'htmlToMarkdownAsync', bytesAsync: 'htmlToMarkdownBytesAsync' }[mode] ?? mode, late(r.p50), late(r.p99), late(r.max), num(r.mbps),
    ])));
    out.push('');
  }
  if (rss) {
    out.push('## Peak memory (one child process each, converting the whole corpus once)');
    out.push('');
    out.push('"before": resident size with the inputs loaded and the module required, just before converting; "peak": the process\'s maximum resident size.');
    out.push('');
    const labelOf = (key) => {
      const m = /^stream-x(\d+)$/.exec(key);
      if (m) return `brivel MarkdownStream, the corpus ×${m[1]} as one document in 64 KiB chunks`;
      return active.find((c) => c.key === key).label;
    };
    const rows = [];
    for (const key of [...active.map((c) => c.key), 'stream-x1', 'stream-x8']) {
      const r = rss.get(key);
      if (!r) continue;
      results.rss[key] = r;
      if (r.error) rows.push([labelOf(key), '–', '–', '–', '–', `failed: ${r.error}`]);
      else rows.push([labelOf(key), mb(r.peak), mb(r.before), mb(r.peak - r.before), num(r.seconds), num(r.bytes / MB / r.seconds)]);
    }
    out.push(table(['converter', 'peak RSS', 'before', 'peak − before', 's', 'MB/s'], rows));
    out.push('');
  }

  // The targets, as ratios taken from this run: of the medians, and the
  // median of the ratios within each round, where both entries ran a few
  // moments apart (rounds line up: an entry over its budget drops out of
  // the later ones). The second is the steadier on a machine whose speed
  // drifts; a target counts as met by it.
  const targets = [];
  const get = (field, key) => results[field]?.[key]?.mbps;
  const check = (label, value, want, cmp = '≥', paired = NaN) => {
    if (!Number.isFinite(value)) return;
    const decisive = Number.isFinite(paired) ? paired : value;
    const ok = cmp === '≥' ? decisive >= want : decisive <= want;
    targets.push([label, `${cmp} ${num(want)}`, num(value), Number.isFinite(paired) ? num(paired) : '–', ok ? 'yes' : 'no']);
    results.targets.push({ label, target: want, cmp, ofMedians: value, paired: Number.isFinite(paired) ? paired : null, met: ok });
  };
  // Throughput of `a` over that of `b`, round by round (equal work, so the
  // ratio of their times the other way round).
  const pairedRatio = (a, b, secondsOf) => {
    if (!a || !b) return NaN;
    const n = Math.min(a.rounds.length, b.rounds.length);
    const ratios = [];
    for (let k = 0; k < n; k++) ratios.push(secondsOf(b.rounds[k]) / secondsOf(a.rounds[k]));
    return ratios.length ? median(ratios) : NaN;
  };
  const corpusSeconds = (r) => r.seconds;
  const smallSeconds = (r) => r.seconds / r.reps;
  const pairedCorpus = (a, b) => pairedRatio(corpus.get(a), corpus.get(b), corpusSeconds);
  check('htmlToMarkdown, whole corpus, × fastest peer', get('corpus', 'brivel') / bestPeer('corpus'), 15, '≥',
    pairedCorpus('brivel', fastestPeer('corpus')));
  check('htmlToMarkdown, whole corpus, × string floor', get('corpus', 'brivel') / get('corpus', 'floor-string'), 0.6, '≥',
    pairedCorpus('brivel', 'floor-string'));
  check('htmlToMarkdownBytes, whole corpus, × Buffer floor', get('corpus', 'brivel-bytes') / get('corpus', 'floor-bytes'), 0.5, '≥',
    pairedCorpus('brivel-bytes', 'floor-bytes'));
  if (solo && solo['brivel-stream'] && solo.brivel) {
    check('MarkdownStream (16 KiB) × one-shot, brivel alone', median(solo.brivel) / median(solo['brivel-stream']), 0.95, '≥',
      soloPaired('brivel-stream', 'brivel'));
  } else {
    check('MarkdownStream (16 KiB) × one-shot', get('corpus', 'brivel-stream') / get('corpus', 'brivel'), 0.95, '≥',
      pairedCorpus('brivel-stream', 'brivel'));
  }
  {
    const peer = fastestPeer('small');
    const smallPaired = peer ? pairedRatio(small.get('brivel'), small.get(peer), smallSeconds) : NaN;
    check('50 smallest pages, × fastest peer', get('small', 'brivel') / bestPeer('small'), 10, '≥', smallPaired);
    check('50 smallest pages, × string floor', get('small', 'brivel') / get('small', 'floor-string'), 0.8, '≥',
      pairedRatio(small.get('brivel'), small.get('floor-string'), smallSeconds));
  }
  if (corpus.get('brivel-wasm')) {
    check('WebAssembly htmlToMarkdown, whole corpus, × fastest peer', get('corpus', 'brivel-wasm') / bestPeer('corpus'), 5, '≥',
      pairedCorpus('brivel-wasm', fastestPeer('corpus')));
    check('WebAssembly htmlToMarkdown × native htmlToMarkdown', get('corpus', 'brivel-wasm') / get('corpus', 'brivel'), 0.35, '≥',
      pairedCorpus('brivel-wasm', 'brivel'));
  }
  check('plugins on × plain one-shot', get('corpus', 'brivel-plugins') / get('corpus', 'brivel'), 0.7, '≥',
    pairedCorpus('brivel-plugins', 'brivel'));
  check('mainContent × plain one-shot', get('corpus', 'brivel-main-content') / get('corpus', 'brivel'), 0.6, '≥',
    pairedCorpus('brivel-main-content', 'brivel'));
  if (split && results.split['brivel-split']) {
    const fastest = fastestPeer('split', splits.loaded);
    const splitSeconds = (r) => r.seconds / r.reps;
    const paired = fastest ? pairedRatio(split.state.get('brivel-split'), split.state.get(fastest), splitSeconds) : NaN;
    check('splitMarkdown × fastest LangChain splitter', results.split['brivel-split'].mbps / bestPeer('split', splits.loaded), 25, '≥', paired);
  }
  {
    const one = asyncRuns.find((r) => r.threads === 1);
    for (const r of asyncRuns) {
      if (one && r.threads > 1) check(`htmlToMarkdownBytesAsync, ${r.threads} threads ÷ (${r.threads} × 1 thread)`, r.bytes.mbps / (r.threads * one.bytes.mbps), 0.5, '≥');
    }
  }
  if (linear) check('splitMarkdown time, 4x input ÷ 1x (quadratic would give 16)', linear[2].seconds / linear[0].seconds, 5, '≤');
  if (rss && rss.get('brivel')?.peak && rss.get('kreuzberg')?.peak) check('peak RSS, htmlToMarkdown ÷ native peer', rss.get('brivel').peak / rss.get('kreuzberg').peak, 1, '≤');
  const x8 = rss?.get('stream-x8');
  if (x8 && x8.peak) check('MarkdownStream, corpus ×8: peak − before (MB)', (x8.peak - x8.before) / MB, 64, '≤');
  if (targets.length) {
    out.push('## Targets');
    out.push('');
    out.push('"of medians": the ratio of the figures above; "paired": the median of the ratios within each round, which decides.');
    out.push('');
    out.push(table(['measure', 'target', 'of medians', 'paired', 'met'], targets));
    out.push('');
  }
  if (notes.length) {
    out.push('## Notes');
    out.push('');
    for (const n of notes) out.push(`- ${n}`);
    out.push('');
  }
  process.stdout.write(out.join('\n'));

  const record = { node: process.version, cpus: os.cpus().length, commit: rev, quick: args.quick, date: new Date(started).toISOString().slice(0, 10), loadAverage, corpus: { dir: args.corpus, pages: pages.length, sizes }, floor: floorPath, results, notes };
  if (args.json) {
    fs.mkdirSync(path.dirname(args.json), { recursive: true });
    fs.writeFileSync(args.json, JSON.stringify(record, null, 2) + '\n');
    log(`wrote ${args.json}`);
  }
  if (args.readme) {
    if (args.only) log('--readme with --only: the README shows only the entries measured');
    require('./readme').updateReadme(record);
    log('wrote the performance tables of README.md');
  }
}

main().catch((e) => {
  process.stderr.write(`bench: ${e.message}\n`);
  process.exit(1);
});
