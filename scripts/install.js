#!/usr/bin/env node
'use strict';
// The package's install step. A prebuilt binary for this platform that
// loads is used as it is; otherwise the module is built from source when
// CMake and a C++ compiler are there. Without them, or when the build
// fails, the install still succeeds: the package then runs its
// WebAssembly build, and one line says so.
//
// BRIVEL_BUILD_FROM_SOURCE=1 (or `npm install --build-from-source`) builds
// from source whatever prebuild there is, and a failed build fails the
// install.
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { toolchainProblem, root } = require('./build.js');
const { findPrebuild } = require('../lib/backend.js');

const truthy = (value) => value !== undefined && value !== '' && value !== '0' && value !== 'false';
const forced = truthy(process.env.BRIVEL_BUILD_FROM_SOURCE) || truthy(process.env.npm_config_build_from_source);

function say(message) {
  process.stderr.write(`brivel: ${message}\n`);
}

function buildFromSource() {
  const r = spawnSync(process.execPath, [path.join(__dirname, 'build.js')], { cwd: root, stdio: 'inherit' });
  return r.status === 0;
}

if (forced) {
  process.exit(buildFromSource() ? 0 : 1);
}

const prebuild = findPrebuild();
if (prebuild.loaded) process.exit(0);

const problem = toolchainProblem();
const platform = `${process.platform}-${process.arch}`;
// A clone of the repository has no WebAssembly build until
// `npm run build:wasm` makes one: there the missing toolchain fails the
// install, with the line that says what to install.
const haveWasm = fs.existsSync(path.join(root, 'wasm', 'brivel.wasm'));
if (problem && !haveWasm) {
  say(problem);
  process.exit(1);
}
if (problem) {
  const why = prebuild.path ? `the prebuilt binary for ${platform} does not load here` : `no prebuilt binary matches ${platform}`;
  say(`${why} and no C++ toolchain was found (${problem.split(';')[0]}); the WebAssembly build will be used.`);
  process.exit(0);
}
if (!buildFromSource()) {
  if (!haveWasm) process.exit(1);
  say('the source build failed (see above); the WebAssembly build will be used. Set BRIVEL_BUILD_FROM_SOURCE=1 to make this fail the install.');
}
process.exit(0);
