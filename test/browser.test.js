'use strict';
// The browser entry in a real browser: headless Chromium (the one on PATH,
// or BRIVEL_CHROMIUM) driven by playwright-core opens the playground,
// served from 127.0.0.1, types HTML into it and gets the native module's
// Markdown, byte for byte, under a Content-Security-Policy that forbids
// eval. It also reports the WebAssembly build's
// throughput in the browser beside the native module's in this process.
//
// Without Chromium, playwright-core or wasm/brivel.wasm the test skips,
// except in CI, where they are installed.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const root = path.join(__dirname, '..');
const corpus = path.join(root, '..', 'shared', 'corpus', 'pages');

function findChromium() {
  if (process.env.BRIVEL_CHROMIUM) return process.env.BRIVEL_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const file = path.join(dir, name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        return file;
      } catch {}
    }
  }
  return null;
}

function missing() {
  if (!fs.existsSync(path.join(root, 'wasm', 'brivel.wasm'))) return 'wasm/brivel.wasm is not built';
  try {
    require.resolve('playwright-core');
  } catch {
    return 'playwright-core is not installed';
  }
  if (!findChromium()) return 'no Chromium on PATH (Debian: apt-get install chromium; or set BRIVEL_CHROMIUM)';
  return null;
}
const why = missing();
const skip = why !== null && process.env.CI !== 'true' && why;

const types = { '.html': 'text/html', '.mjs': 'text/javascript', '.js': 'text/javascript', '.wasm': 'application/wasm', '.json': 'application/json' };

// The policy pages are served with: no eval of any kind, only WebAssembly
// compilation and the playground's own import map. The browser entry must
// work under it.
function contentSecurityPolicy() {
  const html = fs.readFileSync(path.join(root, 'examples', 'playground', 'index.html'), 'utf8');
  const importMap = html.match(/<script type="importmap">([\s\S]*?)<\/script>/)[1];
  const hash = require('node:crypto').createHash('sha256').update(importMap).digest('base64');
  return `default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-${hash}'; style-src 'self' 'unsafe-inline'`;
}

// Serves the repository's files (the playground, the browser entry, the
// .wasm file and node_modules) on 127.0.0.1.
function serve() {
  const policy = contentSecurityPolicy();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const file = path.join(root, decodeURIComponent(url.pathname));
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    const headers = { 'content-type': types[path.extname(file)] || 'application/octet-stream' };
    if (file.endsWith('.html')) headers['content-security-policy'] = policy;
    res.writeHead(200, headers);
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let server;
let browser;
let page;
before(async () => {
  if (skip) return;
  assert.equal(why, null, why);
  const { chromium } = require('playwright-core');
  server = await serve();
  // Playwright starts it headless with a fresh profile (and without the
  // sandbox, which it turns off itself); the rest keeps Chromium from
  // reaching for the network.
  browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.goto(`http://127.0.0.1:${server.address().port}/examples/playground/index.html`);
  await page.waitForSelector('html[data-ready="true"]', { timeout: 30000 }).catch(() => {
    throw new Error(`the playground did not start: ${problems.join('; ') || 'no error reported'}`);
  });
});

after(async () => {
  await browser?.close();
  server?.close();
});

const markdownShown = () => page.$eval('#markdown', (element) => element.textContent);

test('the playground converts what is typed, as the native module does', { skip }, async () => {
  const { htmlToMarkdown } = require('..');
  const typed = '<h2>Typed</h2><p>one <b>two</b> <a href="/x">three</a></p><ul><li>é';
  await page.click('#html');
  await page.keyboard.type(typed);
  assert.equal(await markdownShown(), htmlToMarkdown(typed).markdown);
  assert.match(await page.textContent('#status'), /^[\d.]+ ms$/);
});

test('a corpus page with options set gives the native Markdown byte for byte', { skip: skip || (!fs.existsSync(corpus) && 'no corpus') }, async () => {
  const { htmlToMarkdown } = require('..');
  const html = fs.readFileSync(path.join(corpus, '001.html'), 'utf8');
  await page.fill('#origin', 'https://example.com/blog/');
  await page.fill('#wrapWidth', '80');
  await page.check('#clean input[value="urls"]');
  await page.check('#clean input[value="emptyLinks"]');
  await page.fill('#exclude', 'nav, footer, script, style');
  await page.fill('#html', html);
  const expected = htmlToMarkdown(html, {
    origin: 'https://example.com/blog/',
    wrapWidth: 80,
    clean: { urls: true, emptyLinks: true },
    plugins: { filter: { exclude: ['nav', 'footer', 'script', 'style'] } },
  }).markdown;
  assert.ok(expected.length > 100);
  assert.equal(await markdownShown(), expected);
});

test('throughput in the browser, beside the native module', { skip: skip || (!fs.existsSync(corpus) && 'no corpus') }, async (t) => {
  const { htmlToMarkdown } = require('..');
  const pages = fs.readdirSync(corpus).filter((f) => f.endsWith('.html')).sort().filter((_, i) => i % 4 === 0)
    .map((f) => fs.readFileSync(path.join(corpus, f), 'utf8'));
  const bytes = pages.reduce((n, p) => n + Buffer.byteLength(p), 0);
  // Rounds of the same sample until a second has passed; the best round.
  const inBrowser = await page.evaluate(async (sample) => {
    const { htmlToMarkdown: convert } = await import('/browser.mjs');
    let best = Infinity;
    for (let spent = 0, round = 0; round < 3 || spent < 1000; round++) {
      const start = performance.now();
      for (const p of sample) convert(p);
      const ms = performance.now() - start;
      spent += ms;
      best = Math.min(best, ms);
    }
    return best;
  }, pages);
  let native = Infinity;
  for (let spent = 0, round = 0; round < 3 || spent < 1000; round++) {
    const start = performance.now();
    for (const p of pages) htmlToMarkdown(p);
    const ms = performance.now() - start;
    spent += ms;
    native = Math.min(native, ms);
  }
  const mbps = (ms) => (bytes / 1e6 / (ms / 1000)).toFixed(0);
  const here = require('..').backend === 'native' ? 'Node.js native' : 'Node.js WebAssembly';
  const report = `browser (WebAssembly) ${mbps(inBrowser)} MB/s, ${here} ${mbps(native)} MB/s, ratio ${(native / inBrowser).toFixed(2)}, on ${pages.length} pages (${(bytes / 1e6).toFixed(1)} MB)`;
  t.diagnostic(report);
});
