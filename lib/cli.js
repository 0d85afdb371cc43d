'use strict';
// The brivel command: HTML files (or stdin) to Markdown, extracted elements
// or chunks. Exit codes: 0 done, 1 an input could not be read, converted or
// written, 2 bad command line.
const fs = require('node:fs');
const path = require('node:path');
const { parseArgs } = require('node:util');

const USAGE = `usage: brivel [options] [FILE|-]
       brivel [options] --out-dir DIR FILE...

Converts HTML to Markdown. Reads FILE, or standard input when FILE is - or
missing, and writes to standard output; with --out-dir, writes DIR/NAME.md for
every FILE (NAME.json with --extract, NAME.jsonl with --chunks).

Conversion:
  --origin URL         resolve relative links and images against URL
  --clean-urls         remove tracking parameters (utm_*, fbclid, gclid ...) from URLs
  --clean              all repairs: drop empty links, images without alt text and
                       links without text, unwrap links that repeat their URL or
                       point into the page, remove tracking parameters
  --wrap N             wrap running text at N characters (0: no wrapping)
  --isolate-main       keep only the page's main content
  --main-content       keep only the article, chosen after the whole page
  --frontmatter        begin with a YAML block of the title and meta tags
  --tailwind           turn Tailwind classes into emphasis, drop hidden elements
  --include SEL        keep only elements matching SEL (repeatable)
  --exclude SEL        drop elements matching SEL, with their content (repeatable)
                       (--include and --exclude also drop hidden elements)
Output:
  --extract SEL        print the elements matching SEL as JSON (repeatable)
  --chunks             print the Markdown as JSON lines of chunks
  --chunk-size N       chunk size in bytes (default 1000)
  --chunk-overlap N    bytes shared by neighbouring chunks (default 200)
  --out-dir DIR        write one file per input into DIR
  -h, --help           show this help
  -v, --version        print the version
`;

const OPTIONS = {
  origin: { type: 'string' },
  'clean-urls': { type: 'boolean' },
  clean: { type: 'boolean' },
  wrap: { type: 'string' },
  'isolate-main': { type: 'boolean' },
  'main-content': { type: 'boolean' },
  frontmatter: { type: 'boolean' },
  tailwind: { type: 'boolean' },
  include: { type: 'string', multiple: true },
  exclude: { type: 'string', multiple: true },
  extract: { type: 'string', multiple: true },
  chunks: { type: 'boolean' },
  'chunk-size': { type: 'string' },
  'chunk-overlap': { type: 'string' },
  'out-dir': { type: 'string' },
  help: { type: 'boolean', short: 'h' },
  version: { type: 'boolean', short: 'v' },
};

class UsageError extends Error {}

function wholeNumber(flag, text) {
  if (!/^\d+$/.test(text) || Number(text) > 0xffffffff) {
    throw new UsageError(`${flag} needs a whole number, got '${text}'`);
  }
  return Number(text);
}

// Command line -> what to do. Throws UsageError.
function parseCommandLine(argv) {
  let parsed;
  try {
    parsed = parseArgs({ args: argv, options: OPTIONS, allowPositionals: true, strict: true });
  } catch (err) {
    throw new UsageError(parseArgsMessage(err));
  }
  const v = parsed.values;
  const job = { help: !!v.help, version: !!v.version, files: parsed.positionals, outDir: v['out-dir'] };
  if (job.help || job.version) return job;

  const options = {};
  if (v.origin !== undefined) options.origin = v.origin;
  if (v['clean-urls']) options.cleanUrls = true;
  if (v.clean) {
    options.clean = {
      urls: true, fragments: true, emptyLinks: true, redundantLinks: true,
      selfLinkHeadings: true, emptyImages: true, emptyLinkText: true,
    };
  }
  if (v.wrap !== undefined) options.wrapWidth = wholeNumber('--wrap', v.wrap);
  const plugins = {};
  if (v.include || v.exclude) {
    plugins.filter = {};
    if (v.include) plugins.filter.include = v.include;
    if (v.exclude) plugins.filter.exclude = v.exclude;
  }
  if (v['isolate-main']) plugins.isolateMain = true;
  if (v['main-content']) plugins.mainContent = true;
  if (v.frontmatter) plugins.frontmatter = {};
  if (v.tailwind) plugins.tailwind = true;
  if (v.extract) plugins.extraction = { selectors: v.extract };
  if (Object.keys(plugins).length > 0) options.plugins = plugins;
  job.options = options;

  job.mode = v.extract ? 'extract' : v.chunks ? 'chunks' : 'markdown';
  if (v.extract && v.chunks) throw new UsageError('--extract and --chunks cannot be combined');
  if (!v.chunks && (v['chunk-size'] !== undefined || v['chunk-overlap'] !== undefined)) {
    throw new UsageError('--chunk-size and --chunk-overlap need --chunks');
  }
  if (v.chunks) {
    const chunkSize = v['chunk-size'] === undefined ? 1000 : wholeNumber('--chunk-size', v['chunk-size']);
    const chunkOverlap = v['chunk-overlap'] === undefined ? 200 : wholeNumber('--chunk-overlap', v['chunk-overlap']);
    if (chunkOverlap >= chunkSize) {
      throw new UsageError(`--chunk-overlap (${chunkOverlap}) must be smaller than --chunk-size (${chunkSize})`);
    }
    job.splitter = { chunkSize, chunkOverlap };
  }

  if (job.outDir !== undefined) {
    if (job.outDir === '') throw new UsageError('--out-dir needs a folder');
    if (job.files.length === 0) throw new UsageError('--out-dir needs at least one FILE');
    if (job.files.includes('-')) throw new UsageError('--out-dir cannot read standard input (-)');
  } else if (job.files.length > 1) {
    throw new UsageError('more than one FILE needs --out-dir');
  }
  return job;
}

// Shortens the messages of util.parseArgs to the flag and the fault.
function parseArgsMessage(err) {
  const flag = /'(?:-\w, )?(--?[\w-]+)/.exec(err.message);
  if (flag && err.code === 'ERR_PARSE_ARGS_UNKNOWN_OPTION') return `unknown option ${flag[1]}`;
  if (flag && / argument missing/.test(err.message)) return `${flag[1]} needs a value`;
  return err.message;
}

// "ENOENT: no such file or directory, open 'x'" -> "no such file or directory"
function reason(err) {
  if (err && err.syscall && typeof err.message === 'string') {
    return err.message.replace(/^[A-Z0-9_]+: /, '').replace(/, \w+( '.*')?$/, '');
  }
  return err && err.message ? err.message : String(err);
}

const BOM = Buffer.from([0xef, 0xbb, 0xbf]);

// Converts one document to the text that is written out.
function render(brivel, job, bytes) {
  if (bytes.subarray(0, 3).equals(BOM)) bytes = bytes.subarray(3);
  const result = brivel.htmlToMarkdownBytes(bytes, job.options);
  if (job.mode === 'extract') return JSON.stringify(result.extracted || [], null, 2) + '\n';
  if (job.mode === 'chunks') {
    return brivel.splitMarkdown(result.markdown, job.splitter).map((c) => JSON.stringify(c) + '\n').join('');
  }
  return result.markdown.length > 0 ? result.markdown + '\n' : '';
}

const EXTENSIONS = { markdown: '.md', extract: '.json', chunks: '.jsonl' };

// Writes `text` to `file` through a temporary file in the same folder, so that
// `file` is either its old self or complete.
function writeWhole(file, text) {
  const temp = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.tmp`);
  try {
    fs.writeFileSync(temp, text);
    fs.renameSync(temp, file);
  } catch (err) {
    fs.rmSync(temp, { force: true });
    throw err;
  }
}

function readStdin() {
  return new Promise((resolve, reject) => {
    const parts = [];
    process.stdin.on('data', (part) => parts.push(part));
    process.stdin.on('end', () => resolve(Buffer.concat(parts)));
    process.stdin.on('error', reject);
  });
}

function loadBrivel() {
  return require('..');
}

async function convertOne(job, io) {
  const file = job.files[0];
  const fromStdin = file === undefined || file === '-';
  if (file === undefined && process.stdin.isTTY) {
    throw new UsageError('no FILE given and standard input is a terminal');
  }
  const name = fromStdin ? 'standard input' : file;
  let bytes;
  try {
    bytes = fromStdin ? await readStdin() : fs.readFileSync(file);
  } catch (err) {
    io.error(`cannot read ${name}: ${reason(err)}`);
    return 1;
  }
  const brivel = loadBrivel();
  let text;
  try {
    text = render(brivel, job, bytes);
  } catch (err) {
    io.error(`${name}: ${err.message}`);
    return 1;
  }
  process.stdout.write(text);
  return 0;
}

async function convertMany(job, io) {
  const ext = EXTENSIONS[job.mode];
  const targets = new Map();
  for (const file of job.files) {
    const target = path.join(job.outDir, path.basename(file, path.extname(file)) + ext);
    const key = path.resolve(target);
    if (key === path.resolve(file)) throw new UsageError(`${file} would be overwritten by its own output`);
    if (targets.has(key)) throw new UsageError(`${targets.get(key).file} and ${file} would both be written to ${target}`);
    targets.set(key, { file, target });
  }
  try {
    fs.mkdirSync(job.outDir, { recursive: true });
  } catch (err) {
    io.error(`cannot create ${job.outDir}: ${reason(err)}`);
    return 1;
  }
  const brivel = loadBrivel();
  const progress = process.stderr.isTTY ? (line) => process.stderr.write(`\r\x1b[K${line}`) : null;
  let done = 0;
  let failed = 0;
  let n = 0;
  for (const { file, target } of targets.values()) {
    n++;
    if (progress) progress(`brivel: [${n}/${targets.size}] ${file}`);
    const fail = (message) => {
      if (progress) progress('');
      io.error(message);
      failed++;
    };
    let bytes;
    try {
      bytes = fs.readFileSync(file);
    } catch (err) {
      fail(`cannot read ${file}: ${reason(err)}`);
      continue;
    }
    let text;
    try {
      text = render(brivel, job, bytes);
    } catch (err) {
      fail(`${file}: ${err.message}`);
      continue;
    }
    try {
      writeWhole(target, text);
    } catch (err) {
      fail(`cannot write ${target}: ${reason(err)}`);
      continue;
    }
    done++;
  }
  if (progress) {
    progress(`brivel: ${done} of ${targets.size} file${targets.size === 1 ? '' : 's'} written to ${job.outDir}${failed ? `, ${failed} failed` : ''}\n`);
  }
  return failed > 0 ? 1 : 0;
}

// Runs the command; resolves with the exit code.
async function main(argv) {
  const io = { error: (message) => process.stderr.write(`brivel: ${message}\n`) };
  try {
    const job = parseCommandLine(argv);
    if (job.help) {
      process.stdout.write(USAGE);
      return 0;
    }
    if (job.version) {
      process.stdout.write(`${require('../package.json').version}\n`);
      return 0;
    }
    return await (job.outDir !== undefined ? convertMany(job, io) : convertOne(job, io));
  } catch (err) {
    if (!(err instanceof UsageError)) {
      // The native module did not load, or something unforeseen.
      io.error(String(err && err.message ? err.message : err).replace(/^brivel: /, ''));
      return 1;
    }
    io.error(err.message);
    process.stderr.write(USAGE);
    return 2;
  }
}

module.exports = { main, parseCommandLine, USAGE };
