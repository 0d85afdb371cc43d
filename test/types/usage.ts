// Type-checked by test/package.test.js with `tsc --noEmit -p test/types`:
// ordinary use compiles, misuse (marked @ts-expect-error) does not.
import * as fs from 'node:fs';
import { pipeline } from 'node:stream/promises';
import {
  htmlToMarkdown,
  htmlToMarkdownBytes,
  htmlToMarkdownAsync,
  htmlToMarkdownBytesAsync,
  htmlToMarkdownChunks,
  splitMarkdown,
  MarkdownStream,
  createMarkdownStream,
  type BrivelError,
  type BrivelErrorCode,
  type Limits,
  type ConversionResult,
  type ExtractedElement,
  type HtmlToMarkdownOptions,
  type MarkdownChunk,
  type SplitterOptions,
  type TagOverride,
} from 'brivel';

const options: HtmlToMarkdownOptions = {
  origin: 'https://example.com',
  cleanUrls: true,
  clean: { urls: true, fragments: true, emptyLinks: true, blankLines: false, redundantLinks: true, selfLinkHeadings: true, emptyImages: true, emptyLinkText: true },
  wrapWidth: 80,
  limits: { markdown: 1 << 20, extracted: Infinity, frontmatter: 4096 } satisfies Limits,
  plugins: {
    filter: { include: ['article'], exclude: ['.ad'], processChildren: false },
    isolateMain: true,
    mainContent: true,
    frontmatter: { additionalFields: { source: 'crawl' }, metaFields: ['og:image'] },
    tailwind: true,
    extraction: { selectors: ['h2', 'a[href]'] },
    tagOverrides: { strong: { enter: '__', exit: '__' }, 'my-note': { alias: 'blockquote', spacing: [2, 2], isInline: false } },
  },
};

const result: ConversionResult = htmlToMarkdown('<h1>x</h1>', options);
const markdown: string = result.markdown;
const first: ExtractedElement | undefined = result.extracted?.[0];
const href: string | undefined = first?.attributes['href'];
const title: string | undefined = result.frontmatter?.['title'];
htmlToMarkdown('<p>x</p>');
htmlToMarkdown('<p>x</p>', null);
htmlToMarkdownBytes(fs.readFileSync('page.html'), { origin: 'https://example.com' });
htmlToMarkdownBytes(new TextEncoder().encode('<p>x</p>'));

const splitter: SplitterOptions = { headersToSplitOn: [7, 8], returnEachLine: false, stripHeaders: true, chunkSize: 500, chunkOverlap: 50 };
const chunks: MarkdownChunk[] = htmlToMarkdownChunks('<h2>a</h2><p>b</p>', undefined, splitter);
for (const chunk of splitMarkdown(markdown, { chunkSize: 300, chunkOverlap: 0 }).concat(chunks)) {
  const h2: string | undefined = chunk.metadata.headers?.h2;
  const from: number | undefined = chunk.metadata.loc?.from;
  const language: string | undefined = chunk.metadata.code;
  void [chunk.content.length, h2, from, language];
}

const stream = new MarkdownStream({ wrapWidth: 72 });
const pieces: string[] = [stream.processChunk('<p>a'), stream.processChunkBytes(Buffer.from('b</p>')), stream.finish()];

async function later(): Promise<void> {
  const converted: ConversionResult = await htmlToMarkdownAsync('<p>x</p>', options);
  const fromBytes: string = (await htmlToMarkdownBytesAsync(fs.readFileSync('page.html'), null)).markdown;
  // @ts-expect-error the result is a Promise, not a ConversionResult
  const notAwaited: ConversionResult = htmlToMarkdownAsync('<p>x</p>');
  void [converted, fromBytes, notAwaited];
}

async function files(): Promise<void> {
  await pipeline(fs.createReadStream('page.html'), createMarkdownStream(options), fs.createWriteStream('page.md'));
  for await (const piece of fs.createReadStream('page.html').pipe(createMarkdownStream())) void piece;
}

try {
  htmlToMarkdown('<p>x</p>', { wrapWidth: 80 });
} catch (err) {
  const code: string = (err as BrivelError).code;
  void code;
}

const override: TagOverride = { enter: '<<', exit: '>>', isSelfClosing: true, collapsesInnerWhiteSpace: true };

// @ts-expect-error the HTML is a string; bytes go to htmlToMarkdownBytes
htmlToMarkdown(Buffer.from('<p>x</p>'));
// @ts-expect-error wrapWidth is a number
htmlToMarkdown('x', { wrapWidth: '80' });
// @ts-expect-error limits are numbers of bytes
htmlToMarkdown('x', { limits: { markdown: '1M' } });
const limited: BrivelErrorCode = 'OutputLimit';
void limited;
// @ts-expect-error no such option
htmlToMarkdown('x', { baseUrl: 'https://example.com' });
// @ts-expect-error extraction needs selectors
htmlToMarkdown('x', { plugins: { extraction: {} } });
// @ts-expect-error filter lists are arrays of selectors
htmlToMarkdown('x', { plugins: { filter: { include: 'article' } } });
// @ts-expect-error processChunk takes a string
stream.processChunk(Buffer.from('x'));
// @ts-expect-error markdown is always a string
const notOptional: undefined = result.markdown;

void [href, title, pieces, files, later, override, notOptional];
