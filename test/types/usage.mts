// The ES module entry: named and default imports.
import brivel, { htmlToMarkdown, htmlToMarkdownBytesAsync, createMarkdownStream, type ConversionResult } from 'brivel';
import type { Transform } from 'node:stream';

const result: ConversionResult = htmlToMarkdown('<h1>x</h1>');
const same: string = brivel.htmlToMarkdown('<h1>x</h1>').markdown;
const pending: Promise<ConversionResult> = htmlToMarkdownBytesAsync(new Uint8Array(0));
const stream: Transform = createMarkdownStream({ origin: 'https://example.com' });
// @ts-expect-error no such export
import('brivel').then((m) => m.htmlToText);

void [result, same, pending, stream];
