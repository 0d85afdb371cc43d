'use strict';
// The brivel command: HTML files, folders of them (or stdin) to Markdown,
// extracted elements or chunks. Exit codes: 0 done, 1 an input could not be
// read, converted or written, 2 bad command line.
const fs = require('node:fs');
const path = require('node:path');

const USAGE = `usage: brivel [options] [FILE|-]
       brivel [options] --out-dir DIR FILE|FOLDER...

Converts HTML to Markdown. Reads FILE, or standard input when FILE is - or
missing, and writes to standard output; with --out-dir, writes DIR/NAME.md
for every FILE and every .html file in a FOLDER (NAME.json with --extract,
NAME.jsonl with --chunks).

Conversion:
  --origin URL         join relative links and image paths to URL
  --clean-urls         remove tracking parameters (utm_*, fbclid ...) from URLs
  --clean[=LIST]       repairs: all, or those in LIST, of urls, fragments,
                       emptyLinks, emptyLinkText, emptyImages, redundantLinks,
                       selfLinkHeadings (e.g. --clean=urls,emptyLinks)
  --wrap N             wrap running text at N characters (0: no wrapping)
  --isolate-main       keep only the page's main content
  --main-content       keep only the article, chosen after the whole page
  --frontmatter        begin with a YAML block of the title and meta tags
  --tailwind           turn Tailwind classes into emphasis, drop hidden ones
  --include SEL        keep only elements matching the CSS selector SEL
  --exclude SEL        drop elements matching SEL, with their content
                       (both repeatable; both also drop hidden elements)
  --encoding NAME      the input's encoding, e.g. windows-1252 (default auto:
                       a byte-order mark, else <meta charset>, else UTF-8)
Output:
  --extract SEL        print the elements matching SEL as JSON (repeatable)
  --chunks             print the Markdown as JSON lines of chunks
  --chunk-size N       chunk size in bytes (default 1000)
  --chunk-overlap N    bytes shared by neighbouring chunks (default 200, or
                       a fifth of a chunk size below 1000)
  --headers LIST       heading levels that start a chunk (default h2,...,h6)
  --no-strip-headers   keep heading lines in the chunks' text
  --out-dir DIR        write one file per input into DIR
  -h, --help           show this help
  -v, --version        print the version
`;

// Flags and what they take: a value (string), nothing (boolean), or an
// optional `=value` (optional).
const FLAGS = {
  origin: 'string',
  'clean-urls': 'boolean',
  clean: 'optional',
  wrap: 'string',
  'isolate-main': 'boolean',
  'main-content': 'boolean',
  frontmatter: 'boolean',
  tailwind: 'boolean',
  include: 'list',
  exclude: 'list',
  encoding: 'string',
  extract: 'list',
  chunks: 'boolean',
  'chunk-size': 'string',
  'chunk-overlap': 'string',
  headers: 'string',
  'strip-headers': 'boolean',
  'no-strip-headers': 'boolean',
  'out-dir': 'string',
  help: 'boolean',
  version: 'boolean',
};
const SHORT = { h: 'help', v: 'version' };

const REPAIRS = ['urls', 'fragments', 'emptyLinks', 'emptyLinkText', 'emptyImages', 'redundantLinks', 'selfLinkHeadings'];
const DEFAULT_CHUNK_SIZE = 1000;
const DEFAULT_OVERLAP = 200;

class UsageError extends Error {}

// The flags and the positional arguments. A flag that takes a value takes
// the next argument whatever it looks like (`--wrap -5` is a bad number,
// not a missing one); `--` ends the flags.
function readArguments(argv) {
  const values = {};
  const positionals = [];
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--') {
      positionals.push(...argv.slice(i + 1));
      break;
    }
    if (arg === '-' || !arg.startsWith('-')) {
      positionals.push(arg);
      continue;
    }
    let name;
    let value;
    if (arg.startsWith('--')) {
      const eq = arg.indexOf('=');
      name = eq < 0 ? arg.slice(2) : arg.slice(2, eq);
      if (eq >= 0) value = arg.slice(eq + 1);
    } else if (arg.length === 2 && SHORT[arg[1]]) {
      name = SHORT[arg[1]];
    } else {
      throw new UsageError(`unknown option ${arg}`);
    }
    const kind = Object.hasOwn(FLAGS, name) ? FLAGS[name] : undefined;
    const flag = `--${name}`;
    if (kind === undefined) throw new UsageError(`unknown option ${flag}`);
    if (kind === 'boolean') {
      if (value !== undefined) throw new UsageError(`${flag} takes no value`);
      values[name] = true;
    } else if (kind === 'optional') {
      values[name] = value === undefined ? true : value;
    } else {
      if (value === undefined) {
        if (i + 1 >= argv.length) throw new UsageError(`${flag} needs a value`);
        value = argv[++i];
      }
      if (kind === 'list') (values[name] ||= []).push(value);
      else values[name] = value;
    }
  }
  return { values, positionals };
}

function wholeNumber(flag, text, least = 0) {
  if (!/^\d+$/.test(text) || Number(text) > 0xffffffff || Number(text) < least) {
    throw new UsageError(`${flag} needs a whole number >= ${least}, got '${text}'`);
  }
  return Number(text);
}

function cleanRepairs(value) {
  const clean = {};
  for (const name of value === true ? REPAIRS : value.split(',').map((s) => s.trim())) {
    if (!REPAIRS.includes(name)) {
      throw new UsageError(`--clean: unknown repair '${name}' (choose from ${REPAIRS.join(', ')})`);
    }
    clean[name] = true;
  }
  return clean;
}

function headingLevels(text) {
  const levels = text.split(',').map((s) => s.trim().toLowerCase());
  for (const level of levels) {
    if (!/^h[1-6]$/.test(level)) throw new UsageError(`--headers takes heading names h1 to h6, got '${level}'`);
  }
  return levels;
}

// Command line -> what to do. Throws UsageError.
function parseCommandLine(argv) {
  const { values: v, positionals } = readArguments(argv);
  const job = { help: !!v.help, version: !!v.version, files: positionals, outDir: v['out-dir'] };
  if (job.help || job.version) return job;

  const options = {};
  if (v.origin !== undefined) options.origin = v.origin;
  if (v['clean-urls']) options.cleanUrls = true;
  if (v.clean !== undefined) options.clean = cleanRepairs(v.clean);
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
  job.encoding = v.encoding === undefined ? 'auto' : v.encoding;

  // The splitter's flags ask for chunks by themselves.
  const splitterFlags = ['chunk-size', 'chunk-overlap', 'headers', 'strip-headers', 'no-strip-headers'].filter((f) => v[f] !== undefined);
  const chunks = v.chunks || splitterFlags.length > 0;
  if (v.extract && chunks) throw new UsageError(`--extract and ${v.chunks ? '--chunks' : `--${splitterFlags[0]}`} cannot be combined`);
  if (v['strip-headers'] && v['no-strip-headers']) throw new UsageError('--strip-headers and --no-strip-headers cannot be combined');
  job.mode = v.extract ? 'extract' : chunks ? 'chunks' : 'markdown';
  if (chunks) {
    const chunkSize = v['chunk-size'] === undefined ? DEFAULT_CHUNK_SIZE : wholeNumber('--chunk-size', v['chunk-size'], 1);
    // A chunk size of its own brings an overlap that fits it.
    const chunkOverlap = v['chunk-overlap'] === undefined
      ? Math.min(DEFAULT_OVERLAP, Math.floor(chunkSize / 5))
      : wholeNumber('--chunk-overlap', v['chunk-overlap']);
    if (chunkOverlap >= chunkSize) {
      throw new UsageError(`--chunk-overlap (${chunkOverlap}) must be smaller than --chunk-size (${chunkSize})`);
    }
    job.splitter = { chunkSize, chunkOverlap };
    if (v.headers !== undefined) job.splitter.headersToSplitOn = headingLevels(v.headers);
    if (v['no-strip-headers']) job.splitter.stripHeaders = false;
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

// The flag an option error comes from, by the path at the end of its
// message (" on FilterOptions.exclude on ...").
const OPTION_FLAGS = [
  [' on FilterOptions.include', '--include'],
  [' on FilterOptions.exclude', '--exclude'],
  [' on ExtractionOptions.selectors', '--extract'],
  [' on HtmlToMarkdownOptions.encoding', '--encoding'],
  [' on HtmlToMarkdownOptions.origin', '--origin'],
];

// Checks the options once, before any input is read: a selector or an
// encoding the API refuses is a bad command line.
function checkOptions(brivel, job) {
  try {
    brivel.htmlToMarkdownBytes(new Uint8Array(0), { ...job.options, encoding: job.encoding });
  } catch (err) {
    if (typeof err.code !== 'string') throw err;
    const message = String(err.message);
    const at = message.indexOf(' on ');
    const found = OPTION_FLAGS.find(([suffix]) => message.includes(suffix));
    const text = at >= 0 ? message.slice(0, at) : message;
    throw new UsageError(`${found ? `${found[1]}: ` : ''}${text} (${err.code})`);
  }
}

// "ENOENT: no such file or directory, open 'x'" -> "no such file or directory"
function reason(err) {
  if (err && err.syscall && typeof err.message === 'string') {
    return err.message.replace(/^[A-Z0-9_]+: /, '').replace(/, \w+( '.*')?$/, '');
  }
  return err && err.message ? err.message : String(err);
}

const BOM = Buffer.from([0xef, 0xbb, 0xbf]);

function namesUtf8(label) {
  try {
    return new TextDecoder(label).encoding === 'utf-8';
  } catch {
    return false;
  }
}

// Converts one document to the text that is written out. "auto" reads a
// byte-order mark itself; with a UTF-8 label, the mark is dropped here.
function render(brivel, job, bytes) {
  if (job.encoding !== 'auto' && bytes.subarray(0, 3).equals(BOM) && namesUtf8(job.encoding)) bytes = bytes.subarray(3);
  const result = brivel.htmlToMarkdownBytes(bytes, { ...job.options, encoding: job.encoding });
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

// An error of the API keeps its code: "page.html: Invalid UTF-8: ... (InvalidArg)".
function failure(name, err) {
  return `${name}: ${err && err.message ? err.message : String(err)}${err && typeof err.code === 'string' ? ` (${err.code})` : ''}`;
}

function isFolder(file) {
  try {
    return fs.statSync(file).isDirectory();
  } catch {
    return false;
  }
}

// The inputs of --out-dir: files as given, folders as the .html and .htm
// files directly in them, by name.
function expandFolders(files) {
  const inputs = [];
  for (const file of files) {
    if (!isFolder(file)) {
      inputs.push(file);
      continue;
    }
    const pages = fs.readdirSync(file).filter((name) => /\.html?$/i.test(name)).sort();
    if (pages.length === 0) throw new UsageError(`${file} is a folder with no .html files`);
    for (const name of pages) inputs.push(path.join(file, name));
  }
  return inputs;
}

// A progress line cut to the terminal's width, so that it never wraps.
function fitted(line, columns) {
  const width = Math.max(20, (columns || 80) - 1);
  const chars = [...line];
  return chars.length <= width ? line : chars.slice(0, width - 1).join('') + '\u2026';
}

async function convertOne(job, io) {
  const file = job.files[0];
  const fromStdin = file === undefined || file === '-';
  if (file === undefined && process.stdin.isTTY) {
    throw new UsageError('no FILE given and standard input is a terminal');
  }
  const name = fromStdin ? 'standard input' : file;
  if (!fromStdin && isFolder(file)) {
    throw new UsageError(`${file} is a folder; add --out-dir DIR to convert the .html files in it`);
  }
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
    io.error(failure(name, err));
    return 1;
  }
  process.stdout.write(text);
  return 0;
}

async function convertMany(job, io) {
  const ext = EXTENSIONS[job.mode];
  const targets = new Map();
  for (const file of expandFolders(job.files)) {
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
  // The progress line is rewritten in place, so it is cut to the terminal's
  // width; the last line, which stays, is not.
  const progress = process.stderr.isTTY
    ? (line, last = false) => process.stderr.write(`\r\x1b[K${last ? `${line}\n` : fitted(line, process.stderr.columns)}`)
    : null;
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
      fail(failure(file, err));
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
    progress(`brivel: ${done} of ${targets.size} file${targets.size === 1 ? '' : 's'} written to ${job.outDir}${failed ? `, ${failed} failed` : ''}`, true);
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
    checkOptions(loadBrivel(), job);
    return await (job.outDir !== undefined ? convertMany(job, io) : convertOne(job, io));
  } catch (err) {
    if (!(err instanceof UsageError)) {
      // The native module did not load, or something unforeseen.
      io.error(String(err && err.message ? err.message : err).replace(/^brivel: /, ''));
      return 1;
    }
    // One line: what is wrong, and where to look.
    io.error(`${err.message}; see brivel --help`);
    return 2;
  }
}

module.exports = { main, parseCommandLine, USAGE };
