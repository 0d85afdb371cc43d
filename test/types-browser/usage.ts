// A bundler's view of the package (the `browser` condition): the browser
// entry's exports, without createMarkdownStream.
import brivel, { htmlToMarkdown, MarkdownStream, type ConversionResult } from 'brivel';
// @ts-expect-error Node.js only
import { createMarkdownStream } from 'brivel';

const result: ConversionResult = htmlToMarkdown('<h1>x</h1>', { origin: 'https://example.com' });
const streamed: string = new MarkdownStream().processChunk('<p>x') + brivel.splitMarkdown('# a').length;
const later: Promise<ConversionResult> = brivel.htmlToMarkdownAsync('<p>x');
void [result, streamed, later, createMarkdownStream];
