'use strict';
// createMarkdownStream: a stream.Transform over the native MarkdownStream.
// HTML goes in as Buffers or strings, Markdown comes out as strings.
const { Transform } = require('node:stream');

// Length of the incomplete UTF-8 character at the end of `bytes` (0 when the
// bytes end on a character boundary or end in something that can never be
// completed; the native check reports the latter).
function incompleteTail(bytes) {
  const n = bytes.length;
  for (let back = 1; back <= 3 && back <= n; back++) {
    const b = bytes[n - back];
    if ((b & 0xc0) === 0x80) continue; // continuation byte: keep looking for the lead
    let need = 0;
    if (b >= 0xc2 && b <= 0xdf) need = 2;
    else if (b >= 0xe0 && b <= 0xef) need = 3;
    else if (b >= 0xf0 && b <= 0xf4) need = 4;
    return need > back ? back : 0;
  }
  return 0;
}

function bindMarkdownStream(NativeStream) {
  class MarkdownTransform extends Transform {
    #options;
    #native = null;
    #tail = null; // bytes of a character cut by the end of the previous Buffer
    #high = ''; // a high surrogate that ended the previous string, waiting for its pair

    constructor(options) {
      super({ decodeStrings: false, encoding: 'utf8' });
      this.#options = options;
    }

    // Option errors become the stream's 'error' event, not a throw.
    _construct(callback) {
      try {
        this.#native = new NativeStream(this.#options);
      } catch (err) {
        callback(err);
        return;
      }
      callback();
    }

    _transform(chunk, encoding, callback) {
      let out;
      try {
        if (typeof chunk === 'string') {
          // A surrogate pair cut between two writes is joined again; one
          // that stays lone becomes U+FFFD, as in a whole string.
          if (this.#high !== '') {
            chunk = this.#high + chunk;
            this.#high = '';
          }
          const last = chunk.charCodeAt(chunk.length - 1);
          if (last >= 0xd800 && last < 0xdc00) {
            this.#high = chunk[chunk.length - 1];
            chunk = chunk.slice(0, -1);
          }
        } else if (this.#high !== '') {
          chunk = Buffer.concat([Buffer.from(this.#high, 'utf8'), chunk]);
          this.#high = '';
        }
        if (typeof chunk === 'string' && this.#tail === null) {
          out = this.#native.processChunk(chunk);
        } else {
          let bytes = typeof chunk === 'string' ? Buffer.from(chunk, 'utf8') : chunk;
          if (this.#tail !== null) {
            bytes = Buffer.concat([this.#tail, bytes]);
            this.#tail = null;
          }
          const cut = incompleteTail(bytes);
          if (cut > 0) {
            this.#tail = Buffer.from(bytes.subarray(bytes.length - cut));
            bytes = bytes.subarray(0, bytes.length - cut);
          }
          out = bytes.length > 0 ? this.#native.processChunkBytes(bytes) : '';
        }
      } catch (err) {
        callback(err);
        return;
      }
      callback(null, out || undefined);
    }

    _flush(callback) {
      let out;
      try {
        // Input that ends inside a character: the native check reports it.
        let rest = this.#high !== '' ? this.#native.processChunk(this.#high) : '';
        rest += this.#tail !== null ? this.#native.processChunkBytes(this.#tail) : '';
        out = rest + this.#native.finish();
      } catch (err) {
        callback(err);
        return;
      }
      callback(null, out || undefined);
    }
  }

  return function createMarkdownStream(options) {
    return new MarkdownTransform(options);
  };
}

module.exports = { bindMarkdownStream, incompleteTail };
