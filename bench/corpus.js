'use strict';
// The pages the benchmark converts, and the ways it cuts them into pieces.
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const defaultCorpusDir = path.resolve(root, '..', 'shared', 'corpus', 'pages');

// Reads every *.html file of `dir`, in name order, as a string and as bytes.
// `want` picks the forms to keep ('text', 'bytes' or 'both'), so that a child
// measuring memory holds only what its converter reads.
function loadPages(dir, want = 'both') {
  let names;
  try {
    names = fs.readdirSync(dir).filter((n) => n.endsWith('.html')).sort();
  } catch (e) {
    throw new Error(`cannot read the corpus folder ${dir} (${e.code || e.message}); give another one with --corpus DIR or BRIVEL_CORPUS`);
  }
  if (names.length === 0) throw new Error(`the corpus folder ${dir} holds no .html files`);
  return names.map((name) => {
    const bytes = fs.readFileSync(path.join(dir, name));
    return {
      name,
      size: bytes.length,
      text: want === 'bytes' ? null : bytes.toString('utf8'),
      bytes: want === 'text' ? null : bytes,
    };
  });
}

// The page sets measured: everything, the `large` biggest pages (bulk
// throughput) and the `small` smallest ones (cost per call).
function pageSets(pages, large = 10, small = 50) {
  const bySize = [...pages].sort((a, b) => a.size - b.size || (a.name < b.name ? -1 : 1));
  return {
    all: pages,
    large: bySize.slice(-large).reverse(),
    small: bySize.slice(0, Math.min(small, bySize.length)),
  };
}

function totalBytes(pages) {
  return pages.reduce((sum, p) => sum + p.size, 0);
}

// Cuts a string into pieces of `size` UTF-16 code units, one shorter where a
// cut would fall between the two halves of a surrogate pair (a lone half would
// reach the converter as U+FFFD).
function pieces(text, size) {
  const out = [];
  let at = 0;
  while (at < text.length) {
    let end = Math.min(at + size, text.length);
    if (end < text.length) {
      const unit = text.charCodeAt(end - 1);
      if (unit >= 0xd800 && unit <= 0xdbff) end--;
    }
    out.push(text.slice(at, end));
    at = end;
  }
  return out;
}

module.exports = { defaultCorpusDir, loadPages, pageSets, totalBytes, pieces };
