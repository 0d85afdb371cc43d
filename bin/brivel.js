#!/usr/bin/env node
'use strict';
// brivel [FILE|-]: prints the Markdown of an HTML file, or of stdin.
const fs = require('node:fs');
const { htmlToMarkdown } = require('..');

function main(argv) {
  if (argv.includes('--help') || argv.includes('-h')) {
    process.stdout.write('usage: brivel [FILE|-]\nConverts an HTML file (or stdin) to Markdown on stdout.\n');
    return 0;
  }
  const file = argv[0];
  let html;
  try {
    html = !file || file === '-' ? fs.readFileSync(0, 'utf8') : fs.readFileSync(file, 'utf8');
  } catch (e) {
    process.stderr.write(`brivel: cannot read ${file || 'stdin'}: ${e.message}\n`);
    return 1;
  }
  const { markdown } = htmlToMarkdown(html);
  process.stdout.write(markdown.length ? markdown + '\n' : '');
  return 0;
}

process.exitCode = main(process.argv.slice(2));
