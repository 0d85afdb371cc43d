'use strict';
// brivel's one-shot and stream entries and the floors in a process of their
// own, with no peer loaded: the stream's target is held against the one-shot
// call measured here, where neither shares the heap or the rounds with the
// peers' seconds-long passes. Whole-corpus passes, round-robin with the
// order rotated every round and a garbage collection before each; prints,
// as JSON, the seconds of every round of every entry.
//
//   node --expose-gc bench/solo-child.js CORPUS_DIR ROUNDS
const { converters, loadAll } = require('./converters');
const { loadPages } = require('./corpus');

const [dir, rounds] = process.argv.slice(2);
const keys = ['brivel', 'brivel-stream', 'brivel-bytes', 'floor-string', 'floor-bytes'];
const gc = global.gc || (() => {});
const pages = loadPages(dir);
const { loaded } = loadAll(converters, (key) => keys.includes(key));

for (const c of loaded) for (let i = 0; i < 3; i++) for (const p of pages) c.run(p);
const seconds = Object.fromEntries(loaded.map((c) => [c.key, []]));
for (let r = 0; r < Number(rounds); r++) {
  for (let j = 0; j < loaded.length; j++) {
    const c = loaded[(j + r) % loaded.length];
    gc();
    const t0 = process.hrtime.bigint();
    for (const p of pages) c.run(p);
    seconds[c.key].push(Number(process.hrtime.bigint() - t0) / 1e9);
  }
}
process.stdout.write(JSON.stringify(seconds) + '\n');
