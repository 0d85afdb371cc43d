'use strict';
// The package as users get it: the CommonJS and ES module entries, the type
// declarations (checked with tsc), and a tarball that holds every file the
// build needs and nothing for development only.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const brivel = require('..');

test('require and import give the same exports', async () => {
  const esm = await import('brivel'); // the package's own name, through package.json "exports"
  const names = Object.keys(brivel).sort();
  assert.deepEqual(names, ['MarkdownStream', 'createMarkdownStream', 'htmlToMarkdown', 'htmlToMarkdownAsync', 'htmlToMarkdownBytes', 'htmlToMarkdownBytesAsync', 'htmlToMarkdownChunks', 'splitMarkdown']);
  assert.deepEqual(Object.keys(esm).filter((k) => k !== 'default').sort(), names);
  for (const name of names) assert.equal(esm[name], brivel[name], name);
  assert.equal(esm.default, brivel);
  assert.equal(require('brivel'), brivel);
  assert.equal(esm.htmlToMarkdown('<h1>x</h1>').markdown, '# x');
});

test('index.d.ts declares every export', () => {
  const declared = [...fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8').matchAll(/^export (?:function|class) (\w+)/gm)].map((m) => m[1]);
  assert.deepEqual([...new Set(declared)].sort(), Object.keys(brivel).sort());
});

const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
test('the usage files type-check, misuse included, with @types/node and without it', { skip: !fs.existsSync(tsc) && 'typescript is not installed' }, () => {
  // Node.js's view of the package with and without @types/node, then a
  // bundler's (the browser entry).
  for (const project of ['types', 'types-plain', 'types-browser']) {
    const r = spawnSync(process.execPath, [tsc, '--noEmit', '-p', path.join(__dirname, project)], { cwd: root, encoding: 'utf8', timeout: 120000 });
    assert.equal(r.status, 0, project + ': ' + r.stdout + r.stderr);
  }
});

test('the tarball holds the sources the build compiles and what they include, and no tests', () => {
  const r = spawnSync('npm', ['pack', '--dry-run', '--json', '--ignore-scripts'], { cwd: root, encoding: 'utf8', timeout: 60000 });
  assert.equal(r.status, 0, r.stderr);
  const packed = new Set(JSON.parse(r.stdout)[0].files.map((f) => f.path));

  const needed = ['package.json', 'README.md', 'LICENSE', 'index.js', 'index.mjs', 'index.d.ts', 'lib/stream.js', 'lib/cli.js', 'lib/encoding.js',
    'bin/brivel.js', 'scripts/build.js', 'CMakeLists.txt', 'core/CMakeLists.txt', 'node/CMakeLists.txt'];
  // Sources named in the library targets of the CMake files (tests are built only from a clone).
  for (const dir of ['core', 'node']) {
    const cmake = fs.readFileSync(path.join(root, dir, 'CMakeLists.txt'), 'utf8');
    for (const [, body] of cmake.matchAll(/add_library\(\w+ \w+([^)]*)\)/g)) {
      for (const source of body.split(/\s+/).filter((s) => s.endsWith('.cc'))) needed.push(`${dir}/${source}`);
    }
  }
  // Headers they include, followed transitively.
  for (let i = 0; i < needed.length; i++) {
    if (!/\.(cc|h|inc)$/.test(needed[i])) continue;
    const text = fs.readFileSync(path.join(root, needed[i]), 'utf8');
    for (const [, include] of text.matchAll(/^#include "([^"]+)"/gm)) {
      const candidates = [path.join(path.dirname(needed[i]), include), path.join('core/src', include)].map((p) => p.split(path.sep).join('/'));
      const found = candidates.find((p) => fs.existsSync(path.join(root, p)));
      assert.ok(found, `${needed[i]} includes ${include}, which is not in the tree`);
      if (!needed.includes(found)) needed.push(found);
    }
  }
  for (const file of needed) assert.ok(packed.has(file), `${file} is not packed`);
  for (const file of packed) {
    assert.doesNotMatch(file, /^(test|build|node_modules|bench|fuzz|tools|examples|\.ci)\/|_test\.cc$|test_support/, `${file} should not be packed`);
  }
});
