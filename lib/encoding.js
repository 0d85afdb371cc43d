'use strict';
// htmlToMarkdownBytes(bytes, { encoding }): pages in any encoding the
// platform's TextDecoder knows. UTF-8 (the default) stays on the native
// bytes path, with its checks and errors; any other encoding is decoded
// here and converted as the string it spells, so the result is the one
// htmlToMarkdown gives for that string. "auto" takes a byte-order mark,
// else the page's own <meta> declaration in its first 1024 bytes (the way
// browsers prescan a page), else UTF-8.

const PRESCAN_BYTES = 1024;

function codedError(code, message) {
  const err = new Error(message);
  err.code = code;
  return err;
}

function describe(value) {
  if (value === null) return 'null';
  if (typeof value === 'string') return `string ${JSON.stringify(value)}`;
  if (typeof value === 'object') return 'an object';
  return `${typeof value} ${String(value)}`;
}

// The TextDecoder for a label, or null when the platform knows no such
// encoding (TextDecoder throws a RangeError for those).
function decoderFor(label) {
  try {
    return new TextDecoder(label);
  } catch (err) {
    if (err instanceof RangeError) return null;
    throw err;
  }
}

// Bytes 0x80 to 0x9F of windows-1252 (which the labels latin1 and
// iso-8859-1 also name). Node.js 20.18.3 and later releases of that time
// decode them as ISO-8859-1 does, to C1 controls (nodejs/node#60888), which
// would turn every curly quote and dash of such a page into an invisible
// character; where the platform's decoder has that fault, these replace
// them.
const WINDOWS_1252_HIGH = [
  0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152, 0x8d, 0x17d, 0x8f,
  0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178,
];
const windows1252Faulty = new TextDecoder('windows-1252').decode(Uint8Array.of(0x80)) !== '\u20ac';

function decode(encoding, bytes) {
  const text = new TextDecoder(encoding).decode(bytes);
  if (encoding !== 'windows-1252' || !windows1252Faulty) return text;
  return text.replace(/[\x80-\x9f]/g, (c) => String.fromCharCode(WINDOWS_1252_HIGH[c.charCodeAt(0) - 0x80]));
}

// ---------------------------------------------------------------------------
// The prescan of the first bytes for a <meta> declaration.

const isSpace = (b) => b === 0x09 || b === 0x0a || b === 0x0c || b === 0x0d || b === 0x20;
const isAlpha = (b) => (b >= 0x41 && b <= 0x5a) || (b >= 0x61 && b <= 0x7a);
const lower = (b) => (b >= 0x41 && b <= 0x5a ? b + 0x20 : b);

// Whether the bytes at `at` spell `text` (lower-case ASCII) in any case.
function startsWithAt(bytes, at, text) {
  if (at + text.length > bytes.length) return false;
  for (let i = 0; i < text.length; i++) {
    if (lower(bytes[at + i]) !== text.charCodeAt(i)) return false;
  }
  return true;
}

// One attribute of a tag from `cursor.at`: { name, value } with both
// lower-cased, or null at the tag's end or the end of the bytes.
function nextAttribute(bytes, cursor) {
  const n = bytes.length;
  let at = cursor.at;
  while (at < n && (isSpace(bytes[at]) || bytes[at] === 0x2f)) at++;
  if (at >= n || bytes[at] === 0x3e) {
    cursor.at = at;
    return null;
  }
  let name = '';
  let value = '';
  const done = () => {
    cursor.at = at;
    return { name, value };
  };
  // The name, up to '=', white space, '/' or '>' (an '=' first is part of it).
  for (;;) {
    if (at >= n) return (cursor.at = at), null;
    const b = bytes[at];
    if (b === 0x3d && name !== '') {
      at++;
      break;
    }
    if (isSpace(b)) {
      while (at < n && isSpace(bytes[at])) at++;
      if (at >= n) return (cursor.at = at), null;
      if (bytes[at] !== 0x3d) return done();
      at++;
      break;
    }
    if (b === 0x2f || b === 0x3e) return done();
    name += String.fromCharCode(lower(b));
    at++;
  }
  while (at < n && isSpace(bytes[at])) at++;
  if (at >= n) return (cursor.at = at), null;
  const quote = bytes[at];
  if (quote === 0x22 || quote === 0x27) {
    for (at++; ; at++) {
      if (at >= n) return (cursor.at = at), null;
      if (bytes[at] === quote) {
        at++;
        return done();
      }
      value += String.fromCharCode(lower(bytes[at]));
    }
  }
  if (quote === 0x3e) return done();
  for (; at < n && !isSpace(bytes[at]) && bytes[at] !== 0x3e; at++) value += String.fromCharCode(lower(bytes[at]));
  if (at >= n) return (cursor.at = at), null;
  return done();
}

// The encoding named by "charset=..." in a content value, or null.
function charsetFromContent(content) {
  let from = 0;
  for (;;) {
    const at = content.indexOf('charset', from);
    if (at < 0) return null;
    let i = at + 7;
    while (i < content.length && isSpace(content.charCodeAt(i))) i++;
    if (content[i] !== '=') {
      from = at + 7;
      continue;
    }
    i++;
    while (i < content.length && isSpace(content.charCodeAt(i))) i++;
    const q = content[i];
    if (q === '"' || q === "'") {
      const end = content.indexOf(q, i + 1);
      return end < 0 ? null : content.slice(i + 1, end);
    }
    let end = i;
    while (end < content.length && !isSpace(content.charCodeAt(end)) && content[end] !== ';') end++;
    return end > i ? content.slice(i, end) : null;
  }
}

// A declared label as the page means it: a declaration of UTF-16 in bytes
// that were read as ASCII to find it means UTF-8, and x-user-defined
// windows-1252. Null when the label names no encoding.
function declaredEncoding(label) {
  const decoder = decoderFor(label);
  if (decoder === null) return null;
  const name = decoder.encoding;
  if (name === 'utf-16le' || name === 'utf-16be') return 'utf-8';
  if (name === 'x-user-defined') return 'windows-1252';
  return name;
}

// The encoding a <meta charset> or <meta http-equiv="content-type"> in the
// first 1024 bytes declares, or null.
function prescan(allBytes) {
  const bytes = allBytes.subarray(0, PRESCAN_BYTES);
  const n = bytes.length;
  const cursor = { at: 0 };
  for (let at = 0; at < n; ) {
    if (startsWithAt(bytes, at, '<!--')) {
      const end = indexOfSequence(bytes, [0x2d, 0x2d, 0x3e], at + 2);
      if (end < 0) return null;
      at = end + 3;
    } else if (startsWithAt(bytes, at, '<meta') && at + 5 < n && (isSpace(bytes[at + 5]) || bytes[at + 5] === 0x2f)) {
      cursor.at = at + 5;
      const seen = new Set();
      let gotPragma = false;
      let needPragma = null;
      let charset = null;
      for (let attribute; (attribute = nextAttribute(bytes, cursor)) !== null; ) {
        if (seen.has(attribute.name)) continue;
        seen.add(attribute.name);
        if (attribute.name === 'http-equiv') {
          if (attribute.value === 'content-type') gotPragma = true;
        } else if (attribute.name === 'content') {
          const label = charsetFromContent(attribute.value);
          if (label !== null && charset === null) {
            charset = declaredEncoding(label);
            needPragma = true;
          }
        } else if (attribute.name === 'charset') {
          charset = declaredEncoding(attribute.value);
          needPragma = false;
        }
      }
      at = cursor.at + 1;
      if (needPragma === null || (needPragma && !gotPragma) || charset === null) continue;
      return charset;
    } else if (bytes[at] === 0x3c && at + 1 < n && (isAlpha(bytes[at + 1]) || (bytes[at + 1] === 0x2f && at + 2 < n && isAlpha(bytes[at + 2])))) {
      // Another tag: its name, then its attributes, are stepped over.
      at += 2;
      while (at < n && !isSpace(bytes[at]) && bytes[at] !== 0x3e) at++;
      cursor.at = at;
      while (nextAttribute(bytes, cursor) !== null);
      at = cursor.at + 1;
    } else if (bytes[at] === 0x3c && at + 1 < n && (bytes[at + 1] === 0x21 || bytes[at + 1] === 0x2f || bytes[at + 1] === 0x3f)) {
      const end = bytes.indexOf(0x3e, at + 2);
      if (end < 0) return null;
      at = end + 1;
    } else {
      at++;
    }
  }
  return null;
}

function indexOfSequence(bytes, sequence, from) {
  for (let at = bytes.indexOf(sequence[0], from); at >= 0; at = bytes.indexOf(sequence[0], at + 1)) {
    let same = at + sequence.length <= bytes.length;
    for (let k = 1; same && k < sequence.length; k++) same = bytes[at + k] === sequence[k];
    if (same) return at;
  }
  return -1;
}

// The encoding "auto" settles on, and how many bytes of byte-order mark
// to skip.
function sniff(bytes) {
  if (bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return { encoding: 'utf-8', skip: 3 };
  if (bytes.length >= 2 && bytes[0] === 0xfe && bytes[1] === 0xff) return { encoding: 'utf-16be', skip: 0 };
  if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe) return { encoding: 'utf-16le', skip: 0 };
  return { encoding: prescan(bytes) || 'utf-8', skip: 0 };
}

// ---------------------------------------------------------------------------

const RECORD = 'HtmlToMarkdownOptions';

// What converting `html` with `options` takes: the bytes for the native
// UTF-8 path (`bytes`, a byte-order mark skipped), or the decoded `text`.
// Throws the option's error; returns null for arguments the native side
// refuses, which it reports itself.
function prepare(html, options) {
  // Only an own property counts, as for every other option.
  const label =
    options !== null && typeof options === 'object' && Object.prototype.hasOwnProperty.call(options, 'encoding')
      ? options.encoding
      : undefined;
  // Without an encoding, and for arguments the native side refuses, the
  // native call does all (its errors are the ones callers know).
  if (label === undefined || !(html instanceof Uint8Array)) return null;
  if (typeof label !== 'string') {
    throw codedError('StringExpected', `Expected a string, received ${describe(label)} on ${RECORD}.encoding`);
  }
  let bytes = html;
  let encoding;
  if (label.trim().toLowerCase() === 'auto') {
    const found = sniff(bytes);
    encoding = found.encoding;
    bytes = bytes.subarray(found.skip);
  } else {
    const decoder = decoderFor(label);
    if (decoder === null) {
      throw codedError('InvalidArg', `Unknown encoding ${JSON.stringify(label)} (a WHATWG encoding label or "auto") on ${RECORD}.encoding`);
    }
    encoding = decoder.encoding;
  }
  return encoding === 'utf-8' ? { bytes } : { text: decode(encoding, bytes) };
}

function bindEncodings(native) {
  const bytesNative = native.htmlToMarkdownBytes;
  const bytesAsyncNative = native.htmlToMarkdownBytesAsync;
  const { htmlToMarkdown, htmlToMarkdownAsync } = native;

  native.htmlToMarkdownBytes = function htmlToMarkdownBytes(html, options) {
    const input = prepare(html, options);
    if (input === null) return bytesNative(html, options);
    return input.text === undefined ? bytesNative(input.bytes, options) : htmlToMarkdown(input.text, options);
  };
  if (typeof bytesAsyncNative === 'function') {
    // The decoding runs here, on the calling thread; the conversion where
    // the asynchronous calls convert. An option's error rejects.
    native.htmlToMarkdownBytesAsync = function htmlToMarkdownBytesAsync(html, options) {
      let input;
      try {
        input = prepare(html, options);
      } catch (err) {
        return Promise.reject(err);
      }
      if (input === null) return bytesAsyncNative(html, options);
      return input.text === undefined ? bytesAsyncNative(input.bytes, options) : htmlToMarkdownAsync(input.text, options);
    };
  }
}

module.exports = { bindEncodings, prescan, sniff, decode };
