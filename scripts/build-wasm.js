#!/usr/bin/env node
'use strict';
// Builds wasm/brivel.wasm: the core and the Node-API binding compiled to
// wasm32-wasi with clang and linked with emnapi's Node-API library, from
// the same sources as the native module. Also writes wasm/api.mjs, the
// JavaScript layer (lib/api.js) as an ES module for the browser entry, and
// wasm/chunk-builder.mjs, the binding's result builder as a module.
//
// The compiler is the first clang++ on PATH that builds and links a small
// C++ program for wasm32-wasi (Debian: clang-19 lld-19 wasi-libc
// libc++-19-dev-wasm32 libc++abi-19-dev-wasm32 libclang-rt-19-dev-wasm32),
// or BRIVEL_WASM_CXX. `--werror` makes warnings errors; `--check` only
// tells, by its exit status, whether such a compiler is there.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const buildDir = path.join(root, 'build', 'wasm');
const outDir = path.join(root, 'wasm');
const kPackages = 'clang-19 lld-19 wasi-libc libc++-19-dev-wasm32 libc++abi-19-dev-wasm32 libclang-rt-19-dev-wasm32';

function fail(message) {
  process.stderr.write(`brivel: ${message}\n`);
  process.exit(1);
}

// A C++ compiler that targets wasm32-wasi with a C++ standard library, or
// null.
function findWasmCompiler() {
  const candidates = process.env.BRIVEL_WASM_CXX
    ? [process.env.BRIVEL_WASM_CXX]
    : ['clang++-22', 'clang++-21', 'clang++-20', 'clang++-19', 'clang++-18', 'clang++-17', 'clang++-16', 'clang++'];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brivel-wasm-probe-'));
  try {
    const source = path.join(dir, 'probe.cc');
    fs.writeFileSync(source, '#include <string>\nextern "C" int probe(int n) { return static_cast<int>(std::string(n, 1).size()); }\n');
    for (const cxx of candidates) {
      const r = spawnSync(cxx, ['--target=wasm32-wasi', '-std=c++20', '-fno-exceptions', '-mexec-model=reactor', '-O1',
        source, '-o', path.join(dir, 'probe.wasm')], { stdio: 'ignore' });
      if (r.status === 0) return cxx;
    }
    return null;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function build(flags) {
  const cxx = findWasmCompiler();
  if (!cxx) fail(`no clang++ that builds for wasm32-wasi was found; on Debian: apt-get install ${kPackages}`);
  if (spawnSync('cmake', ['--version'], { stdio: 'ignore' }).status !== 0) fail('CMake was not found on PATH.');
  let emnapi;
  try {
    emnapi = path.dirname(require.resolve('emnapi/package.json'));
  } catch (e) {
    fail('the npm package emnapi is missing; run `npm install` first.');
  }
  const run = (args) => {
    const r = spawnSync('cmake', args, { cwd: root, stdio: 'inherit' });
    if (r.status !== 0) fail(`cmake ${args[0]} failed (exit ${r.status}); see the messages above.`);
  };
  run([
    '-S', root, '-B', buildDir,
    '-DCMAKE_BUILD_TYPE=Release',
    // A target CMake knows no platform file for: Generic, with the target
    // given to the compiler.
    '-DCMAKE_SYSTEM_NAME=Generic',
    '-DCMAKE_SYSTEM_PROCESSOR=wasm32',
    `-DCMAKE_CXX_COMPILER=${cxx}`,
    '-DCMAKE_CXX_COMPILER_TARGET=wasm32-wasi',
    '-DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY',
    // No C++ exceptions in WASI's C++ library; SIMD and bulk memory are in
    // every engine since 2023 (Node.js 16.4, Safari 16.4).
    '-DCMAKE_CXX_FLAGS=-fno-exceptions -msimd128 -mbulk-memory -mnontrapping-fptoint -msign-ext',
    '-DBRIVEL_WASM=ON',
    `-DNODE_API_INCLUDE_DIR=${path.join(emnapi, 'include', 'node')}`,
    `-DEMNAPI_LIB=${path.join(emnapi, 'lib', 'wasm32-wasi', 'libemnapi-basic.a')}`,
    `-DBRIVEL_WERROR=${flags.werror ? 'ON' : 'OFF'}`,
  ]);
  run(['--build', buildDir, '--parallel', process.env.BRIVEL_JOBS || String(Math.max(2, Math.min(os.cpus().length, 16)))]);
  writeApiModule();
  writeChunkBuilderModule();
  const size = fs.statSync(path.join(outDir, 'brivel.wasm')).size;
  process.stdout.write(`brivel: wrote wasm/brivel.wasm (${(size / 1024).toFixed(0)} KiB), wasm/api.mjs and wasm/chunk-builder.mjs\n`);
}

// lib/api.js is CommonJS that requires nothing; the browser gets it as an
// ES module with the same text inside.
function writeApiModule() {
  const source = fs.readFileSync(path.join(root, 'lib', 'api.js'), 'utf8');
  if (/\brequire\s*\(/.test(source)) fail('lib/api.js must not require anything: the browser entry embeds it.');
  fs.mkdirSync(outDir, { recursive: true });
  fs.writeFileSync(path.join(outDir, 'api.mjs'),
    '// Generated from lib/api.js by scripts/build-wasm.js: the same JavaScript layer as an ES module.\n' +
    'const module = { exports: {} };\n' +
    '(function (module, exports) {\n' + source + '\n})(module, module.exports);\n' +
    'export const { wrapBinding } = module.exports;\n');
}

// The binding's chunk builder as a module, for the browser entry: the
// runtime would otherwise compile it with eval, which a page's
// Content-Security-Policy may forbid. Its text comes from the module just
// built, so it is the one the binding would compile.
function writeChunkBuilderModule() {
  const r = spawnSync(process.execPath, ['-e',
    "process.stdout.write(require('./lib/wasm-node.js').loadWasmBinding().chunkBuilderSource())"], { cwd: root, encoding: 'utf8' });
  if (r.status !== 0 || !r.stdout.startsWith('(function')) fail(`the chunk builder's text could not be read from wasm/brivel.wasm: ${r.stderr}`);
  fs.writeFileSync(path.join(outDir, 'chunk-builder.mjs'),
    '// Generated by scripts/build-wasm.js from wasm/brivel.wasm: the functions that build result objects.\n' +
    `export default ${r.stdout};\n`);
}

module.exports = { findWasmCompiler };

if (require.main === module) {
  if (process.argv.includes('--check')) process.exit(findWasmCompiler() ? 0 : 1);
  // `--if-available` (npm test): without a compiler for it, say so and
  // leave the WebAssembly build out; its tests then skip, except in CI,
  // where the toolchain is installed and a missing one is a failure.
  if (process.argv.includes('--if-available') && process.env.CI !== 'true' && !findWasmCompiler()) {
    process.stderr.write(`brivel: no clang++ that builds for wasm32-wasi was found, so the WebAssembly build is not made and its tests skip (on Debian: apt-get install ${kPackages}).\n`);
    process.exit(0);
  }
  build({ werror: process.argv.includes('--werror') });
}
