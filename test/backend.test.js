'use strict';
// Which build require('brivel') loads, in a copy of the package laid out
// as an install leaves it: a local build first, then the prebuilt binary
// that matches the platform, then the WebAssembly build; a local build
// that is there but does not load is reported on the way down, a prebuilt
// binary that does not load is not (the install said so). And what the
// install step does there without a toolchain.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const native = path.join(root, 'build', 'Release', 'brivel.node');
const wasm = path.join(root, 'wasm', 'brivel.wasm');
const skip = (!fs.existsSync(native) && 'the native module is not built') ||
  (!fs.existsSync(wasm) && process.env.CI !== 'true' && 'wasm/brivel.wasm is not built');

let dir;
before(() => {
  if (skip) return;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brivel-backend-'));
  for (const name of ['package.json', 'index.js', 'lib', 'wasm', 'scripts']) fs.cpSync(path.join(root, name), path.join(dir, name), { recursive: true });
  fs.symlinkSync(path.join(root, 'node_modules'), path.join(dir, 'node_modules'));
});
after(() => dir && fs.rmSync(dir, { recursive: true, force: true }));

// Lays out build/Release/brivel.node and prebuilds/<platform>-<arch>/ as
// given ('native', 'broken' or absent) and reports what require loads.
function load({ local, prebuild }) {
  const place = (file, what) => {
    fs.rmSync(path.dirname(file), { recursive: true, force: true });
    if (!what) return;
    fs.mkdirSync(path.dirname(file), { recursive: true });
    if (what === 'native') fs.copyFileSync(native, file);
    else fs.writeFileSync(file, 'not a shared object');
  };
  place(path.join(dir, 'build', 'Release', 'brivel.node'), local);
  place(path.join(dir, 'prebuilds', `${process.platform}-${process.arch}`, 'brivel.napi.glibc.node'), prebuild);
  const env = { ...process.env };
  delete env.BRIVEL_BACKEND;
  const r = spawnSync(process.execPath, ['-e', `
    const brivel = require(${JSON.stringify(dir)});
    const module = Object.keys(require.cache).find((f) => f.endsWith('.node'));
    const from = module ? require('node:path').relative(${JSON.stringify(dir)}, module) : 'wasm';
    process.stdout.write(JSON.stringify({ backend: brivel.backend, from, md: brivel.htmlToMarkdown('<b>x</b>').markdown }));
  `], { encoding: 'utf8', env });
  assert.equal(r.status, 0, r.stderr);
  return { ...JSON.parse(r.stdout), warned: /could not be loaded/.test(r.stderr) };
}

test('the load order: local build, matching prebuilt binary, WebAssembly', { skip }, () => {
  const prebuilt = path.join('prebuilds', `${process.platform}-${process.arch}`, 'brivel.napi.glibc.node');
  const cases = [
    // layout, backend, loaded from, warned
    [{ local: 'native', prebuild: 'native' }, 'native', path.join('build', 'Release', 'brivel.node'), false],
    [{ prebuild: 'native' }, 'native', prebuilt, false],
    [{}, 'wasm', 'wasm', false],
    [{ prebuild: 'broken' }, 'wasm', 'wasm', false],
    [{ local: 'broken' }, 'wasm', 'wasm', true],
  ];
  for (const [layout, backend, from, warned] of cases) {
    const got = load(layout);
    assert.deepEqual(got, { backend, from, md: '**x**', warned }, JSON.stringify(layout));
  }
});

test('without a toolchain the install says so in one line, and succeeds only where the WebAssembly build is there', { skip }, () => {
  load({}); // no local build, no prebuilt binary
  const bare = path.join(dir, 'bare-bin');
  fs.mkdirSync(bare, { recursive: true });
  fs.rmSync(path.join(bare, 'node'), { force: true });
  fs.symlinkSync(process.execPath, path.join(bare, 'node'));
  const install = (env) => {
    const r = spawnSync(path.join(bare, 'node'), [path.join(dir, 'scripts', 'install.js')], { cwd: dir, encoding: 'utf8', env: { PATH: bare, ...env } });
    return { status: r.status, lines: r.stderr.split('\n').filter(Boolean) };
  };
  const used = install({});
  assert.equal(used.status, 0);
  assert.equal(used.lines.length, 1, used.lines.join('\n'));
  assert.match(used.lines[0], /^brivel: no prebuilt binary matches .* and no C\+\+ toolchain was found \(CMake was not found on PATH\); the WebAssembly build will be used\.$/);
  // Forced, the source build's failure fails the install.
  assert.notEqual(install({ BRIVEL_BUILD_FROM_SOURCE: '1' }).status, 0);
  // A clone without a WebAssembly build has nothing to fall back on.
  fs.rmSync(path.join(dir, 'wasm'), { recursive: true });
  const clone = install({});
  assert.equal(clone.status, 1);
  assert.deepEqual(clone.lines.length, 1, clone.lines.join('\n'));
  assert.match(clone.lines[0], /^brivel: CMake was not found on PATH/);
});
