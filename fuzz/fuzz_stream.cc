// Differential check of the two drivers: the input fed to a stream in
// pieces cut at fuzz-chosen points must give the one-shot Markdown, up to
// trailing white space (which only the one-shot driver trims), unless a
// limit stopped either. The fragment
// pass is one-shot only, so its clean flag is switched off.
//
// Layout: the option bytes of fuzz_support.h, then a count byte k (low
// nibble) and k piece lengths (byte + 1; 255 means an empty piece), used in
// turn until the input is used up; the rest is the HTML. Cuts are moved
// forward to character boundaries, as the JavaScript entry points only
// hand over whole characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brivel::fuzz::ByteReader in(data, size);
  brivel::ConvertOptions options = brivel::fuzz::read_convert_options(in);
  if (options.clean) options.clean->fragments = false;
  std::vector<size_t> lengths;
  for (int k = in.byte() & 15; k > 0; --k) {
    const uint8_t b = in.byte();
    lengths.push_back(b == 255 ? 0 : size_t{b} + 1);
  }
  bool advances = false;
  for (size_t n : lengths) advances |= n != 0;
  if (!advances) lengths.push_back(SIZE_MAX);
  const std::string html = brivel::fuzz::to_valid_utf8(in.rest());

  const brivel::ConversionResult result = brivel::convert_document(html, options);
  const std::string& whole = result.markdown;

  auto stream = brivel::create_stream(options);
  std::string pieces;
  size_t pos = 0;
  for (size_t turn = 0; pos < html.size(); ++turn) {
    const size_t want = lengths[turn % lengths.size()];
    size_t end = want > html.size() - pos ? html.size() : pos + want;
    while (end < html.size() && (static_cast<unsigned char>(html[end]) & 0xC0) == 0x80) ++end;
    // Each piece from a buffer of its own, freed once fed (as a caller may):
    // nothing the stream keeps may point into it.
    const std::string piece = html.substr(pos, end - pos);
    pieces += brivel::feed_chunk(*stream, piece);
    pos = end;
  }
  pieces += brivel::finish_stream(*stream);
  // The two drivers bound different things (a stream, only the Markdown it
  // still holds), so a limit reached by either ends the comparison; a
  // stream that stopped returns nothing more.
  if (stream->state->limits.limitHit != brivel::LimitHit::kNone) {
    if (!brivel::feed_chunk(*stream, "<p>more</p>").empty() || !brivel::finish_stream(*stream).empty()) {
      brivel::fuzz::fail("a stopped stream returned more", html, pieces);
    }
    return 0;
  }
  if (result.limitHit != brivel::LimitHit::kNone) return 0;

  const std::string_view streamed = brivel::trim_unicode_right(pieces);
  if (streamed != brivel::trim_unicode_right(whole)) brivel::fuzz::fail("stream differs from one-shot", whole, pieces);
  return 0;
}
