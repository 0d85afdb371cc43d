// Type-checked by test/package.test.js with `tsc --noEmit -p test/types-plain`,
// with no @types/node and no DOM library: the declarations stand alone.
import {
  htmlToMarkdown,
  htmlToMarkdownBytes,
  htmlToMarkdownChunks,
  splitMarkdown,
  createMarkdownStream,
  type HtmlToMarkdownBytesOptions,
  type SplitterOptions,
} from 'brivel';

const bytes = new Uint8Array([0x3c, 0x70, 0x3e, 0x78]);
const options: HtmlToMarkdownBytesOptions = { encoding: 'auto', clean: true, plugins: { filter: { exclude: ['nav, footer', 'article > .ad'] } } };
htmlToMarkdownBytes(bytes, options);
htmlToMarkdownBytes(bytes, { encoding: 'windows-1252' });
htmlToMarkdown('<p>x</p>', { clean: false, plugins: { frontmatter: true, filter: null, extraction: false, tagOverrides: false } });
const splitter: SplitterOptions = { headersToSplitOn: ['h1', 'h2', 9] };
htmlToMarkdownChunks('<h2>a</h2>', null, splitter);
splitMarkdown('# a', { headersToSplitOn: [] });
createMarkdownStream();

// @ts-expect-error heading numbers are 7 (h1) to 12 (h6)
splitMarkdown('# a', { headersToSplitOn: [1] });
// @ts-expect-error heading names are h1 to h6
splitMarkdown('# a', { headersToSplitOn: ['h7'] });
// @ts-expect-error extraction needs its selectors
htmlToMarkdown('x', { plugins: { extraction: true } });
// @ts-expect-error the encoding belongs to the bytes call
htmlToMarkdown('x', { encoding: 'latin1' });
// @ts-expect-error no Node.js types are in this project
Buffer.from('x');
