#!/usr/bin/env node
'use strict';
// `npm run prebuild` (and `npm pack`, through prepack): builds the release
// module and copies it to prebuilds/<platform>-<arch>/brivel.napi[.<libc>].node,
// where node-gyp-build finds it. One binary serves every Node.js from 18
// on: it uses Node-API only, whose ABI is stable. It needs glibc 2.32 and
// the C++ library of GCC 11 or newer; where it does not load, the package
// builds from source at install or runs its WebAssembly build. (Linking
// the C++ library statically would ask for the build machine's glibc, a
// newer one.) It is the build `npm run build` makes, in the same folder:
// npm runs this script before `build` too, which then has nothing to do.
const fs = require('node:fs');
const path = require('node:path');
const { build, root } = require('./build.js');

// node-gyp-build tells glibc from musl by the tag; other systems have one C
// library and take no tag.
function libcTag() {
  if (process.platform !== 'linux') return '';
  const report = process.report?.getReport?.();
  return report?.header?.glibcVersionRuntime ? '.glibc' : '.musl';
}

build({ werror: true });
const from = path.join(root, 'build', 'Release', 'brivel.node');
const dir = path.join(root, 'prebuilds', `${process.platform}-${process.arch}`);
fs.rmSync(dir, { recursive: true, force: true });
fs.mkdirSync(dir, { recursive: true });
const to = path.join(dir, `brivel.napi${libcTag()}.node`);
fs.copyFileSync(from, to);
process.stdout.write(`brivel: wrote ${path.relative(root, to)} (${(fs.statSync(to).size / 1024).toFixed(0)} KiB)\n`);
