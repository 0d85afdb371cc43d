'use strict';
// The brivel command, run as a child process: inputs, the option flags,
// --extract and --chunks, --out-dir, and the exit codes 1 and 2.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const brivel = require('..');
const { version } = require('../package.json');

const bin = path.join(__dirname, '..', 'bin', 'brivel.js');

function run(args, { input, cwd } = {}) {
  const r = spawnSync(process.execPath, [bin, ...args], { input: input ?? '', cwd, encoding: 'utf8', timeout: 30000 });
  return { code: r.status, stdout: r.stdout, stderr: r.stderr };
}

const page = `<html><head><title>The Page</title><meta name="author" content="Ann"></head><body>
<nav><a href="/home">Home</a></nav>
<main><h1>Title</h1>
<p class="intro">Read <a href="/docs?utm_source=x&amp;id=3">the docs</a> and <a href="#">top</a>.</p>
<p class="ad">Buy now</p><p><span class="font-bold">strong</span> words in a line that is long enough to wrap</p>
</main><footer>(c) 2026</footer></body></html>`;

let dir;
let pageFile;
before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brivel-cli-'));
  pageFile = path.join(dir, 'page.html');
  fs.writeFileSync(pageFile, page);
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

describe('converting one input', () => {
  test('FILE, - and standard input give the same Markdown', () => {
    const expected = brivel.htmlToMarkdown(page).markdown + '\n';
    for (const [args, input] of [[[pageFile]], [['-'], page], [[], page]]) {
      const r = run(args, { input });
      assert.deepEqual([r.code, r.stderr], [0, ''], `brivel ${args.join(' ')}`);
      assert.equal(r.stdout, expected, `brivel ${args.join(' ')}`);
    }
  });

  // [flags, the options the same conversion takes in the API]
  const flagCases = [
    [['--origin', 'https://example.com'], { origin: 'https://example.com' }],
    [['--clean-urls'], { cleanUrls: true }],
    [['--clean'], {
      clean: { urls: true, fragments: true, emptyLinks: true, redundantLinks: true, selfLinkHeadings: true, emptyImages: true, emptyLinkText: true },
    }],
    [['--wrap', '30'], { wrapWidth: 30 }],
    [['--isolate-main'], { plugins: { isolateMain: true } }],
    [['--main-content'], { plugins: { mainContent: true } }],
    [['--frontmatter'], { plugins: { frontmatter: {} } }],
    [['--tailwind'], { plugins: { tailwind: true } }],
    [['--include', 'main', '--exclude', '.ad', '--exclude', 'footer'], { plugins: { filter: { include: ['main'], exclude: ['.ad', 'footer'] } } }],
    [['--exclude', 'nav', '--isolate-main', '--origin', 'https://e.org', '--wrap', '0'],
      { origin: 'https://e.org', wrapWidth: 0, plugins: { filter: { exclude: ['nav'] }, isolateMain: true } }],
    [['--clean=urls,emptyLinks'], { clean: { urls: true, emptyLinks: true } }],
    [['--exclude', 'nav a, p.ad', '--include', 'main > p'], { plugins: { filter: { include: ['main > p'], exclude: ['nav a, p.ad'] } } }],
  ];
  test('each flag sets its option', () => {
    const plain = brivel.htmlToMarkdown(page).markdown;
    for (const [flags, options] of flagCases) {
      const expected = brivel.htmlToMarkdown(page, options).markdown;
      assert.notEqual(expected, plain, `${flags.join(' ')} should change this page`);
      const r = run([...flags, pageFile]);
      assert.equal(r.code, 0, r.stderr);
      assert.equal(r.stdout, expected + '\n', flags.join(' '));
    }
  });

  test('--extract prints the extracted elements as JSON', () => {
    const r = run(['--extract', 'a', '--extract', 'h1', pageFile]);
    assert.equal(r.code, 0, r.stderr);
    const expected = brivel.htmlToMarkdown(page, { plugins: { extraction: { selectors: ['a', 'h1'] } } }).extracted;
    assert.deepEqual(JSON.parse(r.stdout), expected);
    assert.equal(expected.length, 4);
    assert.deepEqual(JSON.parse(run(['--extract', 'table', pageFile]).stdout), []);
  });

  test('--chunks prints JSON lines, with the splitter flags, which ask for chunks by themselves', () => {
    const markdown = brivel.htmlToMarkdown(page).markdown;
    for (const [flags, splitter] of [
      [['--chunks'], {}],
      [['--chunks', '--chunk-size', '60', '--chunk-overlap', '10'], { chunkSize: 60, chunkOverlap: 10 }],
      [['--chunk-size', '100'], { chunkSize: 100, chunkOverlap: 20 }], // an overlap that fits the size
      [['--headers', 'h1,H2', '--no-strip-headers'], { headersToSplitOn: ['h1', 'h2'], stripHeaders: false }],
      [['--chunks', '--strip-headers'], {}],
    ]) {
      const r = run([...flags, pageFile]);
      assert.equal(r.code, 0, r.stderr);
      assert.ok(r.stdout.endsWith('\n'));
      const lines = r.stdout.trimEnd().split('\n').map((line) => JSON.parse(line));
      assert.deepEqual(lines, brivel.splitMarkdown(markdown, splitter));
    }
    assert.ok(run(['--chunks', '--chunk-size', '60', '--chunk-overlap', '10', pageFile]).stdout.trimEnd().split('\n').length > 1);
    assert.ok(run(['--no-strip-headers', pageFile]).stdout.includes('# Title'));
  });

  test('a UTF-8 byte order mark is not part of the text', () => {
    for (const flags of [[], ['--encoding', 'utf8']]) {
      const r = run([...flags, '-'], { input: Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('<p>x</p>')]) });
      assert.equal(r.stdout, 'x\n');
    }
  });

  test('pages in other encodings: found from the page, or named by --encoding', () => {
    const fixtures = path.join(__dirname, 'fixtures', 'encodings');
    const expected = brivel.htmlToMarkdown(fs.readFileSync(path.join(fixtures, 'shift_jis.utf8.html'), 'utf8')).markdown + '\n';
    assert.deepEqual(run([path.join(fixtures, 'shift_jis.html')]), { code: 0, stdout: expected, stderr: '' });
    const latin = Buffer.from('<p>caf\xe9</p>', 'latin1');
    assert.equal(run(['--encoding', 'latin1', '-'], { input: latin }).stdout, 'café\n');
    assert.equal(run(['-'], { input: latin }).code, 1); // nothing declared: UTF-8, which this is not
  });

  test('--help and --version', () => {
    const help = run(['--help']);
    assert.equal(help.code, 0);
    assert.match(help.stdout, /^usage: brivel /);
    for (const flag of ['--origin', '--clean-urls', '--clean', '--wrap', '--isolate-main', '--main-content', '--frontmatter',
      '--tailwind', '--include', '--exclude', '--encoding', '--extract', '--chunks', '--chunk-size', '--chunk-overlap',
      '--headers', '--no-strip-headers', '--out-dir', '--version']) {
      assert.ok(help.stdout.includes(flag), `help mentions ${flag}`);
    }
    for (const line of help.stdout.split('\n')) assert.ok(line.length <= 80, `help line longer than 80: ${line}`);
    assert.deepEqual(run(['-v']), { code: 0, stdout: `${version}\n`, stderr: '' });
  });
});

describe('failures', () => {
  // [args, the one line of stderr, less the hint]
  const usageErrors = [
    [['--bogus', 'x.html'], 'unknown option --bogus'],
    [['-x', 'x.html'], 'unknown option -x'],
    [['--wrap'], '--wrap needs a value'],
    [['--wrap', 'wide', 'x.html'], "--wrap needs a whole number >= 0, got 'wide'"],
    [['--wrap', '-5', 'x.html'], "--wrap needs a whole number >= 0, got '-5'"],
    [['--wrap=-3', 'x.html'], "--wrap needs a whole number >= 0, got '-3'"],
    [['--tailwind=yes', 'x.html'], '--tailwind takes no value'],
    [['--clean=urls,tidy', 'x.html'], "--clean: unknown repair 'tidy' (choose from urls, fragments, emptyLinks, emptyLinkText, emptyImages, redundantLinks, selfLinkHeadings)"],
    [['--chunk-size', '100', '--chunk-overlap', '100', 'x.html'], '--chunk-overlap (100) must be smaller than --chunk-size (100)'],
    [['--chunk-size', '0', 'x.html'], "--chunk-size needs a whole number >= 1, got '0'"],
    [['--headers', 'h1,h7', 'x.html'], "--headers takes heading names h1 to h6, got 'h7'"],
    [['--chunks', '--extract', 'a', 'x.html'], '--extract and --chunks cannot be combined'],
    [['--headers', 'h2', '--extract', 'a', 'x.html'], '--extract and --headers cannot be combined'],
    [['--exclude', 'a:hover', 'x.html'], '--exclude: Invalid selector "a:hover": pseudo-classes and pseudo-elements are not supported (position 1) (InvalidArg)'],
    [['--extract', '[', 'x.html'], '--extract: Invalid selector "[": \'[\' is not closed (position 0) (InvalidArg)'],
    [['--encoding', 'klingon', 'x.html'], '--encoding: Unknown encoding "klingon" (a WHATWG encoding label or "auto") (InvalidArg)'],
    [['a.html', 'b.html'], 'more than one FILE needs --out-dir'],
    [['--out-dir', 'out'], '--out-dir needs at least one FILE'],
    [['--out-dir', 'out', '-'], '--out-dir cannot read standard input (-)'],
    [['--out-dir', 'out', 'a/x.html', 'b/x.htm'], 'a/x.html and b/x.htm would both be written to out/x.md'],
  ];
  test('a bad command line: one line saying what is wrong and where to look, exit 2', () => {
    for (const [args, message] of usageErrors) {
      const r = run(args, { cwd: dir });
      assert.deepEqual([r.code, r.stderr, r.stdout], [2, `brivel: ${message}; see brivel --help\n`, ''], args.join(' '));
    }
  });

  test('an unreadable file: exit 1 with the path and the reason', () => {
    const missing = path.join(dir, 'missing.html');
    assert.deepEqual(run([missing]), { code: 1, stdout: '', stderr: `brivel: cannot read ${missing}: no such file or directory\n` });
    assert.deepEqual(run([dir]), { code: 2, stdout: '', stderr: `brivel: ${dir} is a folder; add --out-dir DIR to convert the .html files in it; see brivel --help\n` });
  });

  test('invalid UTF-8: exit 1 with the path, the converter message and its code', () => {
    const bad = path.join(dir, 'bad.html');
    fs.writeFileSync(bad, Buffer.from([0x3c, 0x70, 0x3e, 0xff]));
    assert.deepEqual(run([bad]), { code: 1, stdout: '', stderr: `brivel: ${bad}: Invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 3 (InvalidArg)\n` });
  });
});

describe('--out-dir', () => {
  test('writes NAME.md per input, creating the folder', () => {
    const a = path.join(dir, 'a.html');
    const b = path.join(dir, 'b.htm');
    fs.writeFileSync(a, '<h1>A</h1>');
    fs.writeFileSync(b, '<p>B <em>b</em></p>');
    const out = path.join(dir, 'out', 'nested');
    const r = run(['--out-dir', out, a, b]);
    assert.deepEqual(r, { code: 0, stdout: '', stderr: '' }); // no progress line when stderr is not a terminal
    assert.deepEqual(fs.readdirSync(out).sort(), ['a.md', 'b.md']);
    assert.equal(fs.readFileSync(path.join(out, 'a.md'), 'utf8'), '# A\n');
    assert.equal(fs.readFileSync(path.join(out, 'b.md'), 'utf8'), brivel.htmlToMarkdown('<p>B <em>b</em></p>').markdown + '\n');

    assert.equal(run(['--out-dir', out, '--chunks', b]).code, 0);
    const chunks = brivel.splitMarkdown(brivel.htmlToMarkdown('<p>B <em>b</em></p>').markdown);
    assert.equal(fs.readFileSync(path.join(out, 'b.jsonl'), 'utf8'), JSON.stringify(chunks[0]) + '\n');
    run(['--out-dir', out, '--extract', 'h1', a]);
    assert.equal(JSON.parse(fs.readFileSync(path.join(out, 'a.json'), 'utf8'))[0].textContent, 'A');
  });

  test('a failing input leaves no file and an older output untouched; the others are written', () => {
    const out = path.join(dir, 'out-fail');
    fs.mkdirSync(out);
    const good = path.join(dir, 'good.html');
    const bad = path.join(dir, 'broken.html');
    fs.writeFileSync(good, '<p>good</p>');
    fs.writeFileSync(bad, Buffer.concat([Buffer.from('<p>'.repeat(10000)), Buffer.from([0xc3])]));
    fs.writeFileSync(path.join(out, 'broken.md'), 'old\n');
    const missing = path.join(dir, 'nothing.html');
    const r = run(['--out-dir', out, bad, missing, good]);
    assert.equal(r.code, 1);
    assert.deepEqual(r.stderr.trimEnd().split('\n'), [
      `brivel: ${bad}: Invalid UTF-8: incomplete utf-8 byte sequence from index 30000 (InvalidArg)`,
      `brivel: cannot read ${missing}: no such file or directory`,
    ]);
    assert.deepEqual(fs.readdirSync(out).sort(), ['broken.md', 'good.md']);
    assert.equal(fs.readFileSync(path.join(out, 'broken.md'), 'utf8'), 'old\n');
    assert.equal(fs.readFileSync(path.join(out, 'good.md'), 'utf8'), 'good\n');
  });

  test('a folder gives its .html files, by name', () => {
    const pages = path.join(dir, 'site');
    fs.mkdirSync(path.join(pages, 'sub'), { recursive: true });
    fs.writeFileSync(path.join(pages, 'b.html'), '<p>b</p>');
    fs.writeFileSync(path.join(pages, 'a.HTM'), '<p>a</p>');
    fs.writeFileSync(path.join(pages, 'notes.txt'), 'not a page');
    fs.writeFileSync(path.join(pages, 'sub', 'c.html'), '<p>c</p>');
    const out = path.join(dir, 'out-site');
    assert.deepEqual(run(['--out-dir', out, pages, pageFile]), { code: 0, stdout: '', stderr: '' });
    assert.deepEqual(fs.readdirSync(out).sort(), ['a.md', 'b.md', 'page.md']);
    assert.equal(fs.readFileSync(path.join(out, 'a.md'), 'utf8'), 'a\n');
    const empty = path.join(dir, 'empty');
    fs.mkdirSync(empty);
    assert.deepEqual(run(['--out-dir', out, empty]), { code: 2, stdout: '', stderr: `brivel: ${empty} is a folder with no .html files; see brivel --help\n` });
  });

  test('shows a progress line when stderr is a terminal', { skip: !fs.existsSync('/usr/bin/script') && 'needs script(1) for a terminal' }, () => {
    const out = path.join(dir, 'out-tty');
    const command = [process.execPath, bin, '--out-dir', out, pageFile].map((s) => `'${s}'`).join(' ');
    const r = spawnSync('/usr/bin/script', ['-qec', command, '/dev/null'], { encoding: 'utf8', timeout: 30000 });
    assert.equal(r.status, 0, r.stdout);
    assert.ok(r.stdout.includes(`brivel: [1/1] ${pageFile}`), JSON.stringify(r.stdout));
    assert.ok(r.stdout.includes(`brivel: 1 of 1 file written to ${out}`), JSON.stringify(r.stdout));
    assert.ok(fs.existsSync(path.join(out, 'page.md')));
    // Cut to the terminal's width: it never wraps.
    const narrow = spawnSync('/usr/bin/script', ['-qec', `stty cols 30; ${command}`, '/dev/null'], { encoding: 'utf8', timeout: 30000 });
    assert.equal(narrow.status, 0, narrow.stdout);
    const lines = narrow.stdout.split(/\r|\n/).map((line) => line.replace(/\x1b\[K/g, ''));
    for (const line of lines.filter((l) => l.startsWith('brivel: ['))) assert.ok(line.length <= 29, JSON.stringify(line));
    assert.ok(narrow.stdout.includes('brivel: [1/1] '), JSON.stringify(narrow.stdout));
  });
});
