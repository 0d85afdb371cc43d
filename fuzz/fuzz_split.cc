// The splitter with fuzz-chosen options. The only refusal is an overlap not
// smaller than the chunk size; otherwise every chunk must be non-blank,
// carry line numbers that never run backwards, and, for valid UTF-8 text,
// never cut a character (content, heading texts and code language). Without
// header stripping or one-line mode a chunk is a piece of the text itself.
//
// Layout: chunk size (2 bytes, modulo 2048), overlap (2 bytes, modulo
// 1024), flags (returnEachLine, stripHeaders off, default headings, heading
// count in bits 3-5), up to 7 heading TagIds (modulo 16), then the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using brivel::fuzz::fail;
  brivel::fuzz::ByteReader in(data, size);
  brivel::SplitterOptions options;
  options.chunkSize = in.u16() % 2048;
  options.chunkOverlap = in.u16() % 1024;
  const uint8_t flags = in.byte();
  options.returnEachLine = flags & 1;
  options.stripHeaders = !(flags & 2);
  if (!(flags & 4)) {
    options.headersToSplitOn.clear();
    for (int k = (flags >> 3) & 7; k > 0; --k) options.headersToSplitOn.push_back(in.byte() % 16);
  }
  const std::string_view text = in.rest();

  std::vector<brivel::MarkdownChunk> chunks;
  const brivel::SplitStatus status = brivel::split_markdown_text(text, options, chunks);
  if (options.chunkOverlap >= options.chunkSize) {
    if (status.ok()) fail("an overlap not smaller than the chunk size was accepted");
    return 0;
  }
  if (!status.ok()) fail("valid options were refused", *status.error);

  const bool valid = brivel::fuzz::is_valid_utf8(text);
  const bool raw_slices = !options.stripHeaders && !options.returnEachLine;
  uint32_t last_from = 0;
  for (const brivel::MarkdownChunk& c : chunks) {
    if (brivel::is_all_unicode_space(c.content)) fail("blank chunk", text, c.content);
    if (!c.loc) fail("chunk without line numbers", text, c.content);
    if (c.loc->from < 1 || c.loc->to < c.loc->from) fail("bad line numbers", text, c.content);
    if (c.loc->from < last_from) fail("line numbers run backwards", text, c.content);
    last_from = c.loc->from;
    if (raw_slices && text.find(c.content) == std::string_view::npos) fail("chunk is not a piece of the text", text, c.content);
    if (!valid) continue;
    if (!brivel::fuzz::is_valid_utf8(c.content)) fail("chunk cuts a character", text, c.content);
    if (c.code && !brivel::fuzz::is_valid_utf8(*c.code)) fail("code language cuts a character", text, *c.code);
    if (c.headers) {
      for (const auto& [key, value] : *c.headers) {
        if (!brivel::fuzz::is_valid_utf8(value)) fail("heading text cuts a character", text, value);
      }
    }
  }
  return 0;
}
