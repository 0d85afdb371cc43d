'use strict';
// A MarkdownStream's native state is freed by the wrap finalizer when the
// object is collected: creating and dropping many streams keeps the resident
// set flat. (Each stream holds a few KiB of native buffers, so 100,000 of
// them left behind would add hundreds of MiB.)
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const script = `
const { MarkdownStream } = require(${JSON.stringify(path.join(__dirname, '..'))});
(async () => {
  const rss = [];
  for (let i = 1; i <= 100000; i++) {
    const stream = new MarkdownStream();
    stream.processChunk('<p>hello <b>world</b></p><ul><li>item');
    if (i % 5000 === 0) {
      globalThis.gc();
      // Finalizers of collected objects run once the event loop turns.
      await new Promise(setImmediate);
      rss.push(process.memoryUsage().rss);
    }
  }
  process.stdout.write(JSON.stringify(rss));
})();
`;

test('100,000 dropped streams do not accumulate native memory', () => {
  const run = spawnSync(process.execPath, ['--expose-gc', '-e', script], { encoding: 'utf8', timeout: 120000 });
  assert.equal(run.status, 0, run.stderr);
  const rss = JSON.parse(run.stdout);
  assert.equal(rss.length, 20);
  const mib = (n) => Math.round(n / 1048576);
  // Measured from the second sample on, once the heap has reached its
  // working size; a leak grows linearly to the last sample. The
  // WebAssembly build's memory keeps its high-water mark, and emnapi runs
  // finalizers later than Node.js does, so its working size is reached
  // later: from the middle on.
  const from = require('..').backend === 'wasm' ? 10 : 1;
  const growth = Math.max(...rss.slice(from)) - rss[from];
  assert.ok(growth < 64 * 1048576, `RSS grew by ${mib(growth)} MiB: ${rss.map(mib).join(' ')}`);
});
