// Type declarations for brivel: HTML to Markdown in one forward pass, and a
// Markdown splitter. Every call is synchronous; failures throw a BrivelError.

// The stream that createMarkdownStream returns is Node.js's own Transform.
// Its declarations come with @types/node; without them the import below
// resolves to nothing, and is ignored so that everything else still
// compiles (the stream is then typed as `any`).
// @ts-ignore: without @types/node there is no 'node:stream' to import
import type { Transform } from 'node:stream';

// ---------------------------------------------------------------------------
// Conversion options

/**
 * Options of every conversion: `htmlToMarkdown`, `htmlToMarkdownBytes`, `htmlToMarkdownChunks`, `MarkdownStream`, `createMarkdownStream`.
 * Only the object's own properties count (nothing is read from its prototype chain). Record-valued switches
 * (`clean`, `plugins.filter`, `frontmatter`, `extraction`, `tagOverrides`) are off when `false` or `null`, and
 * `true` turns them on with their defaults.
 */
export interface HtmlToMarkdownOptions {
  /** Base URL that relative `href` and `src` values are joined to (`/docs` and `docs` both become `https://example.com/docs`; `..` is not resolved), e.g. `"https://example.com"`. Default: none (URLs are written as they are). */
  origin?: string;
  /** Remove tracking query parameters (`utm_*`, `oly_*`, `gclid`, `fbclid`, `mc_eid`, `msclkid`) from link and image URLs. Default: `false`. */
  cleanUrls?: boolean;
  /** Repairs of typical web-page noise; giving the object (even `{}`) turns the chosen repairs on, `true` turns every repair on. Default: none. */
  clean?: CleanOptions | boolean | null;
  /** Plugins that act during the same pass: filtering, extraction, front matter, main content, Tailwind, tag overrides. Default: none. */
  plugins?: PluginOptions;
  /** Wrap running text to lines of at most this many characters (headings, code, pre and table cells are never wrapped); `0` turns wrapping off. A whole number from 0 to 2³²−1. Default: `0`. */
  wrapWidth?: number;
  /** Bounds on what one conversion may build; passing one throws an `Error` with code `"OutputLimit"`. Default: far above any real page. */
  limits?: Limits;
}

/** Byte bounds on one conversion: each a whole number from 1 to 2^53, or `Infinity` for none. */
export interface Limits {
  /** The Markdown of a one-shot call; for a stream, the Markdown it holds back at once. Default: 268435456 (256 MiB). */
  markdown?: number;
  /** The extraction records together: text, attribute values and 128 bytes per record. Default: 268435456 (256 MiB). */
  extracted?: number;
  /** The front matter blocks written into the Markdown, together. Default: 16777216 (16 MiB). */
  frontmatter?: number;
}

/** Options of `htmlToMarkdownBytes`: those of every conversion, and the encoding of the bytes. */
export interface HtmlToMarkdownBytesOptions extends HtmlToMarkdownOptions {
  /**
   * `"utf-8"` (the bytes must be valid UTF-8), any WHATWG encoding label (`"windows-1252"`, `"latin1"`, `"shift_jis"`,
   * `"utf-16le"` …), or `"auto"`: a byte-order mark, else a `<meta charset>` or `<meta http-equiv="content-type">` in the
   * first 1024 bytes, else UTF-8. An unknown label throws with code `"InvalidArg"`. Default: `"utf-8"`.
   */
  encoding?: 'utf-8' | 'auto' | (string & {});
}

/** Repairs made while links, images and headings are written. Every flag defaults to `false`. */
export interface CleanOptions {
  /** Remove tracking query parameters from URLs, as `cleanUrls` does. Default: `false`. */
  urls?: boolean;
  /** Replace in-page links (`#name`) that point to a heading of the same document by their text (one-shot conversions only). Default: `false`. */
  fragments?: boolean;
  /** Reduce links whose `href` is `"#"` or a `javascript:` URL to their text. Default: `false`. */
  emptyLinks?: boolean;
  /** Accepted for compatibility; has no effect on the output. Default: `false`. */
  blankLines?: boolean;
  /** Reduce links whose text equals their (resolved) URL to the text. Default: `false`. */
  redundantLinks?: boolean;
  /** Reduce in-page links inside headings (`<h2><a href="#x">X</a></h2>`) to their text. Default: `false`. */
  selfLinkHeadings?: boolean;
  /** Drop images that have no `alt` text or an empty one. Default: `false`. */
  emptyImages?: boolean;
  /** Drop links whose text is empty or white space only. Default: `false`. */
  emptyLinkText?: boolean;
}

/** Plugin settings. Each plugin is off unless its key is given. */
export interface PluginOptions {
  /** Keep or drop elements by CSS selector; giving the object (even `{}`, or `true`) also drops hidden elements (a `hidden` attribute, `display:none`, `visibility:hidden`, `position:absolute`/`fixed` in `style`). Default: no filter. */
  filter?: FilterOptions | boolean | null;
  /** Keep only the page's main content (a `main` element, else from the first heading outside `header` to the next `footer`). Default: `false`. */
  isolateMain?: boolean;
  /**
   * Return only the page's article, chosen after the whole page has converted: the block whose paragraphs
   * (text length, commas, link density, class and id words) score best, its siblings that belong with it and
   * the article's heading and byline, with share bars, related lists, comment threads and forms inside it cut
   * out; figures, tables and code stay. Front matter and extraction records are unaffected; `clean.fragments`
   * runs on the chosen Markdown. A page with no paragraph to go by is returned whole, without the text of its
   * `head`. Replaces `isolateMain`
   * when both are given. In a stream, `processChunk` returns `""` and `finish()` returns the chosen Markdown.
   * Default: `false`.
   */
  mainContent?: boolean;
  /** Write a YAML front-matter block from the page's `title` and `meta` tags, and return the fields as `frontmatter`; giving the object (even `{}`) turns it on. Default: off. */
  frontmatter?: FrontmatterOptions | boolean | null;
  /** Turn Tailwind utility classes into emphasis (`font-bold` → `**`, `italic` → `*`, `line-through`/`underline` → `~~`) and drop elements hidden or positioned by class. Default: `false`. */
  tailwind?: boolean;
  /** Collect the elements that match CSS selectors, with their text and attributes, into `extracted`. Default: no extraction. */
  extraction?: ExtractionOptions | false | null;
  /** Replace the rendering of tags, keyed by lower-case tag name (`"#cdata-section"` for CDATA sections). Default: none. */
  tagOverrides?: Record<string, TagOverride> | boolean | null;
}

/**
 * Selector filter. Selectors are CSS: compounds of a tag name or `*`, `#id`, `.class` and `[attr]`, `[attr=v]`, `[attr~=v]`,
 * `[attr|=v]`, `[attr^=v]`, `[attr$=v]`, `[attr*=v]` tests, joined by the descendant (` `) and child (`>`) combinators, in
 * comma-separated lists (`"nav, footer"`, `"article > p"`, `".post a[href]"`). Pseudo-classes, `+` and `~`, attribute flags
 * and namespaces are not supported: such a selector throws with code `"InvalidArg"`, naming the selector and the position.
 */
export interface FilterOptions {
  /** Keep only elements that match one of these selectors (and, with `processChildren`, their descendants); empty or absent keeps everything. Default: absent. */
  include?: string[];
  /** Drop elements that match one of these selectors, with everything inside them; wins over `include`. Default: absent. */
  exclude?: string[];
  /** Keep the descendants of an included element even when they do not match themselves. Default: `true`. */
  processChildren?: boolean;
}

/** Front-matter settings. */
export interface FrontmatterOptions {
  /** Extra fields written into the block (sorted by key) and returned in `frontmatter`; the keys `title` and `description` are ignored. Default: none. */
  additionalFields?: Record<string, string>;
  /** `meta` names or properties to collect besides the built-in ones (description, og:/twitter: title and description, keywords, author, date). Default: none. */
  metaFields?: string[];
}

/** Extraction settings. */
export interface ExtractionOptions {
  /** CSS selectors; every matching element gives one `ExtractedElement` per matching selector. Required when `extraction` is given. */
  selectors: string[];
}

/** Replacement rendering rule for one tag. Every key is optional; what is not replaced keeps the built-in rule. */
export interface TagOverride {
  /** Text written verbatim when the element opens, instead of the built-in markup. Default: built-in markup. */
  enter?: string;
  /** Text written verbatim when the element closes, instead of the built-in markup. Default: built-in markup. */
  exit?: string;
  /** Line breaks before and after the element, each a whole number from 0 to 255; only the first two entries count, fewer than two are ignored. Default: built-in spacing. */
  spacing?: number[];
  /** Treat the element as inline (no block spacing). Default: built-in flag. */
  isInline?: boolean;
  /** Accepted and kept; has no effect on the conversion. Default: unset. */
  isSelfClosing?: boolean;
  /** Accepted and kept; has no effect on the conversion. Default: unset. */
  collapsesInnerWhiteSpace?: boolean;
  /** For a tag the converter does not know (e.g. `my-note`): name of a known tag whose rule it borrows (e.g. `"blockquote"`). Default: none. */
  alias?: string;
}

// ---------------------------------------------------------------------------
// Splitter options

/** Heading numbers accepted by `headersToSplitOn`: 7 is `h1`, 8 `h2` … 12 `h6`; any other number throws. */
export type HeadingTagId = 7 | 8 | 9 | 10 | 11 | 12;

/** Heading names accepted by `headersToSplitOn`. */
export type HeadingName = 'h1' | 'h2' | 'h3' | 'h4' | 'h5' | 'h6';

/** Settings of `splitMarkdown` and `htmlToMarkdownChunks`. Sizes count UTF-8 bytes. */
export interface SplitterOptions {
  /** Heading levels that start a new chunk when a heading of that level occurs again, by name (`"h1"` … `"h6"`) or number (7 = h1 … 12 = h6); `[]` never cuts at headings. Default: `["h2", "h3", "h4", "h5", "h6"]`. */
  headersToSplitOn?: (HeadingName | HeadingTagId)[];
  /** Give every non-blank line its own chunk, with no size cutting. Default: `false`. */
  returnEachLine?: boolean;
  /** Remove heading lines from chunk content (they stay in `metadata.headers`). Default: `true`. */
  stripHeaders?: boolean;
  /** Size in bytes past which a chunk is cut at the best separator (blank line, end of a code fence, line end, space); a whole number from 0 to 2³²−1. Default: `1000`. */
  chunkSize?: number;
  /** Bytes that a size-cut chunk shares with the next one; must be smaller than `chunkSize`. Default: `200`. */
  chunkOverlap?: number;
}

// ---------------------------------------------------------------------------
// Results

/** Result of `htmlToMarkdown` and `htmlToMarkdownBytes`. */
export interface ConversionResult {
  /** The Markdown text, trimmed at both ends. */
  markdown: string;
  /** Extracted elements in element-close order; present only with `plugins.extraction` when at least one element matched. */
  extracted?: ExtractedElement[];
  /** Front-matter fields (title, collected meta tags, additional fields); present whenever `plugins.frontmatter` is given. */
  frontmatter?: Record<string, string>;
}

/** One element collected by the extraction plugin. */
export interface ExtractedElement {
  /** The selector that matched, as given in `selectors`. */
  selector: string;
  /** The element's lower-case tag name. */
  tagName: string;
  /** The element's text, runs joined with nothing between them, trimmed. */
  textContent: string;
  /** Every attribute of the element, values decoded; a repeated name keeps its last value. */
  attributes: Record<string, string>;
}

/** Headings in force for a chunk, by level. */
export interface ChunkHeaders {
  h1?: string;
  h2?: string;
  h3?: string;
  h4?: string;
  h5?: string;
  h6?: string;
}

/** What the splitter knows about a chunk. */
export interface ChunkMetadata {
  /** Headings in force when the chunk was cut; present only when there is at least one. */
  headers?: ChunkHeaders;
  /** Language word of the first fenced code block met since the previous chunk; present only when there is one. */
  code?: string;
  /** 1-based line numbers of the chunk in the split text. */
  loc?: { from: number; to: number };
}

/** One chunk of `splitMarkdown` or `htmlToMarkdownChunks`. */
export interface MarkdownChunk {
  /** The chunk's Markdown. */
  content: string;
  /** Headings, code language and line numbers. */
  metadata: ChunkMetadata;
}

/** The `code` of a thrown error: the Node-API status behind the failure, or `"OutputLimit"` for a conversion stopped by one of its `limits`. */
export type BrivelErrorCode =
  | 'Ok' | 'InvalidArg' | 'ObjectExpected' | 'StringExpected' | 'NameExpected' | 'FunctionExpected'
  | 'NumberExpected' | 'BooleanExpected' | 'ArrayExpected' | 'GenericFailure' | 'PendingException'
  | 'Cancelled' | 'EscapeCalledTwice' | 'HandleScopeMismatch' | 'CallbackScopeMismatch' | 'QueueFull'
  | 'Closing' | 'BigintExpected' | 'DateExpected' | 'ArrayBufferExpected'
  | 'DetachableArraybufferExpected' | 'WouldDeadlock' | 'NoExternalBuffersAllowed' | 'Unknown'
  | 'OutputLimit';

/** Errors thrown by brivel. Option errors name their path, e.g. `"… on HtmlToMarkdownOptions.origin"`. */
export interface BrivelError extends Error {
  /** `"StringExpected"`, `"InvalidArg"`, `"GenericFailure"` … */
  code: BrivelErrorCode;
}

// ---------------------------------------------------------------------------
// Functions and classes

/** Converts an HTML string to Markdown. */
export function htmlToMarkdown(html: string, options?: HtmlToMarkdownOptions | null): ConversionResult;

/** Converts bytes (a `Buffer` or `Uint8Array`), UTF-8 unless `options.encoding` says otherwise, to Markdown; invalid UTF-8 throws with code `"InvalidArg"`. */
export function htmlToMarkdownBytes(html: Uint8Array, options?: HtmlToMarkdownBytesOptions | null): ConversionResult;

/**
 * `htmlToMarkdown` with the conversion on the libuv thread pool: the string is copied at the call
 * and the options are read then (their getters run during the call); the Promise settles with the
 * same result, or is rejected with the same error, as the synchronous call. Many calls in flight
 * convert on as many pool threads (`UV_THREADPOOL_SIZE`, 4 by default). Inputs of up to 512 UTF-16
 * units (bytes for `htmlToMarkdownBytesAsync`), and every input in a build without threads (the
 * WebAssembly build), convert at the call, which costs less than the hop to a pool thread.
 */
export function htmlToMarkdownAsync(html: string, options?: HtmlToMarkdownOptions | null): Promise<ConversionResult>;

/**
 * `htmlToMarkdownBytes` on the libuv thread pool: the bytes are copied at the call, so the
 * caller may reuse its buffer at once; invalid UTF-8 rejects with code `"InvalidArg"`. An `encoding`
 * other than UTF-8 is decoded at the call, and the text converted on the pool.
 */
export function htmlToMarkdownBytesAsync(html: Uint8Array, options?: HtmlToMarkdownBytesOptions | null): Promise<ConversionResult>;

/** Converts an HTML string to Markdown and splits the Markdown into chunks. */
export function htmlToMarkdownChunks(
  html: string,
  options?: HtmlToMarkdownOptions | null,
  splitterOptions?: SplitterOptions | null,
): MarkdownChunk[];

/** Splits Markdown text into chunks at headings, thematic breaks and by size; blank text gives `[]`. */
export function splitMarkdown(markdown: string, options?: SplitterOptions | null): MarkdownChunk[];

/**
 * Converts HTML that arrives in pieces. Each call returns only the Markdown completed since the
 * previous call; the pieces and `finish()` concatenated form the document. Streams do not report
 * `extracted` or `frontmatter` and do not run the `clean.fragments` pass. With `plugins.mainContent`,
 * which needs the whole page, every `processChunk` returns `""` and `finish()` returns the chosen
 * Markdown, as `htmlToMarkdown` would (`clean.fragments` included).
 */
export class MarkdownStream {
  /** Throws when the options are invalid. */
  constructor(options?: HtmlToMarkdownOptions | null);
  /** Feeds a piece of HTML; returns the newly completed Markdown (possibly `""`). */
  processChunk(chunk: string): string;
  /** Feeds UTF-8 bytes; the piece must be valid UTF-8 by itself (a character split between pieces throws). */
  processChunkBytes(chunk: Uint8Array): string;
  /** Ends the input; returns the rest of the Markdown (with `plugins.mainContent`, all of it). */
  finish(): string;
}

/**
 * A Node.js Transform stream: write HTML as Buffers or strings, read Markdown strings.
 * Characters split between Buffer chunks are handled; invalid UTF-8 and invalid options
 * are reported through the `error` event (with the error's `code`).
 *
 * ```js
 * await pipeline(fs.createReadStream('page.html'), createMarkdownStream(), fs.createWriteStream('page.md'));
 * ```
 */
export function createMarkdownStream(options?: HtmlToMarkdownOptions | null): Transform;
