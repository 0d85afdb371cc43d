'use strict';
// The numbers and tables of the benchmark's reports (bench/run.js and the
// README's tables, bench/readme.js).
const MB = 1e6;

function num(x) {
  if (!Number.isFinite(x)) return '–';
  if (x >= 100) return x.toFixed(0);
  if (x >= 10) return x.toFixed(1);
  return x.toFixed(2);
}
const ratio = (x) => (Number.isFinite(x) ? `${num(x)}×` : '–');
const mb = (bytes) => `${(bytes / MB).toFixed(1)} MB`;

function table(headers, rows) {
  const align = headers.map((h, i) => (i === 0 ? ':--' : '--:'));
  return [headers, align, ...rows].map((r) => `| ${r.join(' | ')} |`).join('\n');
}

module.exports = { MB, num, ratio, mb, table };
