#!/usr/bin/env node
'use strict';
// Builds the native module with CMake into build/Release/brivel.node.
// `--tests` also builds the core's GoogleTest suites (for `npm test`);
// `--bench` also builds the benchmark's floor module (for `npm run bench`).
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const os = require('node:os');

const root = path.resolve(__dirname, '..');
const buildDir = path.join(root, 'build', 'cmake');
const withTests = process.argv.includes('--tests');
const withBench = process.argv.includes('--bench');

function fail(message) {
  process.stderr.write(`brivel: ${message}\n`);
  process.exit(1);
}

function have(command, args) {
  const r = spawnSync(command, args, { stdio: 'ignore' });
  return r.status === 0;
}

if (!have('cmake', ['--version'])) {
  fail('CMake was not found on PATH; install CMake 3.20 or newer (e.g. `apt-get install cmake`) and run `npm install` again.');
}
const cxx = process.env.CXX || 'c++';
if (!have(cxx, ['--version'])) {
  fail(`no C++ compiler was found (tried \`${cxx}\`); install g++ 12 or clang 14 or newer (e.g. \`apt-get install g++\`), or set CXX.`);
}

let includeDir;
try {
  includeDir = require('node-api-headers').include_dir;
} catch (e) {
  fail('the npm package node-api-headers is missing; run `npm install` first.');
}

function run(args) {
  const r = spawnSync('cmake', args, { cwd: root, stdio: 'inherit' });
  if (r.status !== 0) fail(`cmake ${args[0]} failed (exit ${r.status}); see the messages above.`);
}

run([
  '-S', root, '-B', buildDir,
  '-DCMAKE_BUILD_TYPE=Release',
  `-DNODE_API_INCLUDE_DIR=${includeDir}`,
  `-DBRIVEL_TESTS=${withTests ? 'ON' : 'OFF'}`,
  `-DBRIVEL_BENCH=${withBench ? 'ON' : 'OFF'}`,
]);
run(['--build', buildDir, '--parallel', String(Math.max(2, Math.min(os.cpus().length, 16)))]);
