#!/usr/bin/env node
'use strict';
// brivel [options] [FILE|-] | brivel [options] --out-dir DIR FILE...
// Run `brivel --help` for the options.
const { main } = require('../lib/cli.js');

// A reader that stops early (`brivel page.html | head`) is not an error.
process.stdout.on('error', (err) => {
  if (err.code === 'EPIPE') process.exit(process.exitCode || 0);
  throw err;
});

main(process.argv.slice(2)).then((code) => {
  process.exitCode = code;
});
