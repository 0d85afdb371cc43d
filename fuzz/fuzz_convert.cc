// One-shot conversion of arbitrary bytes under option sets drawn from the
// first bytes of the input. The conversion must not crash, must keep within
// its limits or report the one it stopped at, and when the
// HTML is valid UTF-8 everything it returns must be valid UTF-8 too (no
// offset may split a character).
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brivel::fuzz::ByteReader in(data, size);
  const brivel::ConvertOptions options = brivel::fuzz::read_convert_options(in);
  const std::string_view html = in.rest();

  const brivel::ConversionResult result = brivel::convert_document(html, options);
  using brivel::fuzz::fail;
  // A conversion stopped at a limit returns nothing; one that was not
  // stopped kept within the limit.
  if (result.limitHit != brivel::LimitHit::kNone) {
    if (!result.markdown.empty() || result.extracted || result.frontmatter) fail("a stopped conversion returned output", html);
    return 0;
  }
  if (result.markdown.size() > options.limits.markdown) fail("markdown passed its limit", html, result.markdown);
  if (!brivel::fuzz::is_valid_utf8(html)) return 0;

  using brivel::fuzz::is_valid_utf8;
  if (!is_valid_utf8(result.markdown)) fail("markdown is not valid UTF-8", html, result.markdown);
  if (result.extracted) {
    for (const brivel::ExtractedElement& e : *result.extracted) {
      if (!is_valid_utf8(e.textContent)) fail("extracted text is not valid UTF-8", html, e.textContent);
      for (const auto& [name, value] : e.attributes) {
        if (!is_valid_utf8(name) || !is_valid_utf8(value)) fail("extracted attribute is not valid UTF-8", html, value);
      }
    }
  }
  if (result.frontmatter) {
    for (const auto& [name, value] : *result.frontmatter) {
      if (!is_valid_utf8(value)) fail("front matter value is not valid UTF-8", html, value);
    }
  }
  return 0;
}
