#!/usr/bin/env node
'use strict';
// Builds the native module with CMake into build/Release/brivel.node.
// `--tests` also builds the core's GoogleTest suites (for `npm test`);
// `--bench` also builds the benchmark's floor module (for `npm run bench`);
// `--werror` makes compiler warnings errors (the project's own builds:
// `npm test`, `npm run build` and CI; a user's install never sets it).
// CXX picks the compiler and BRIVEL_BUILD_DIR the CMake build folder
// (default build/cmake), so that builds with two compilers can sit side by
// side; the module is written to build/Release either way.
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const os = require('node:os');

const root = path.resolve(__dirname, '..');

function have(command, args) {
  const r = spawnSync(command, args, { stdio: 'ignore' });
  return r.status === 0;
}

// What stops a source build on this machine, as one line, or null when
// CMake and a C++ compiler are there.
function toolchainProblem() {
  if (!have('cmake', ['--version'])) {
    return 'CMake was not found on PATH; install CMake 3.20 or newer (e.g. `apt-get install cmake`) and run `npm install` again.';
  }
  const cxx = process.env.CXX || 'c++';
  if (!have(cxx, ['--version'])) {
    return `no C++ compiler was found (tried \`${cxx}\`); install g++ 12 or clang 14 or newer (e.g. \`apt-get install g++\`), or set CXX.`;
  }
  return null;
}

function fail(message) {
  process.stderr.write(`brivel: ${message}\n`);
  process.exit(1);
}

function build(flags) {
  const problem = toolchainProblem();
  if (problem) fail(problem);

  let headers;
  try {
    headers = require('node-api-headers');
  } catch (e) {
    fail('the npm package node-api-headers is missing; run `npm install` first.');
  }

  const buildDir = path.resolve(root, process.env.BRIVEL_BUILD_DIR || path.join('build', 'cmake'));
  const run = (args) => {
    const r = spawnSync('cmake', args, { cwd: root, stdio: 'inherit' });
    if (r.status !== 0) fail(`cmake ${args[0]} failed (exit ${r.status}); see the messages above.`);
  };
  run([
    '-S', root, '-B', buildDir,
    '-DCMAKE_BUILD_TYPE=Release',
    `-DNODE_API_INCLUDE_DIR=${headers.include_dir}`,
    // Windows links against an import library made from this list.
    ...(process.platform === 'win32' ? [`-DNODE_API_DEF=${headers.def_paths.node_api_def}`] : []),
    `-DBRIVEL_TESTS=${flags.tests ? 'ON' : 'OFF'}`,
    `-DBRIVEL_BENCH=${flags.bench ? 'ON' : 'OFF'}`,
    `-DBRIVEL_WERROR=${flags.werror ? 'ON' : 'OFF'}`,
  ]);
  const jobs = process.env.BRIVEL_JOBS || String(Math.max(2, Math.min(os.cpus().length, 16)));
  run(['--build', buildDir, '--parallel', jobs]);
}

module.exports = { toolchainProblem, build, root };

if (require.main === module) {
  const argv = process.argv.slice(2);
  build({ tests: argv.includes('--tests'), bench: argv.includes('--bench'), werror: argv.includes('--werror') });
}
