// The streaming HTML scanner. It reads bytes strictly forward, collects
// text into the state's text run (collapsing white space and escaping
// the few Markdown characters that need it), and raises the element and
// text events of convert/parse. Whatever cannot be decided before the chunk
// ends is returned as a tail (always starting at a '<') for the driver to
// put in front of the next chunk.
//
// The views handed to the events borrow the chunk; whatever outlives the
// call is copied (frame names, the tail), or, for attribute lists, copied
// by keep_attributes before a stream lets the chunk go.
//
// Writes the state's text group (TextRunState); reads the others.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "state.h"
#include "text.h"

namespace brivel {

struct TagEnd {
  bool found = false;
  size_t lastMarkup = 0;  // position of the tag's last markup byte
  size_t after = 0;       // position just after the tag
  bool selfClosing = false;
  char quoteBeforeLast = 0;  // not found: the open quote before the input's last byte
};

// Scans `input` to its end; returns the length of the tail (the last bytes
// of `input` that must be scanned again with the next chunk).
size_t scan_chunk(ConversionState& state, std::string_view input);

// What the renderer wrote on the current code line inside pre: `empty`
// when the line holds nothing yet (white space was dropped, a line feed
// ended it), else markup stands on it and a backquote that follows cannot
// close the fence.
void set_code_line_empty(ConversionState& state, bool empty);

// Finds the end of a start tag, walking from `from` (just after the name).
// `quote` is the quote open at `from` (0 for none), for resuming a search.
inline TagEnd find_tag_end(std::string_view input, size_t from, char quote = 0);

// A set of attribute names: those a tag's rule reads and those the plugins
// test. Empty names in `rule` end it.
struct AttributeNames {
  std::span<const std::string_view> rule;
  const std::vector<std::string>* plugins = nullptr;
};

// Parses the attribute text of a start tag into `out` (cleared first),
// whose views borrow `text` where they can (see AttributeList). With
// `only`, just the attributes of those names are kept (each with the value
// the whole list would give it). With `records`, all of them also go to
// the record list as a new element's list (ExtractedElements::beginList).
void parse_attributes(std::string_view text, AttributeList& out, const AttributeNames* only = nullptr,
                      ExtractedElements* records = nullptr);

// In a stream at the end of a chunk: the attribute lists of the elements
// opened since the last call stop borrowing the chunk (AttributeList::own).
void keep_attributes(ConversionState& state);

#if defined(__SSE2__)
namespace scan_detail {

// Bit k of the result: the parity of bits 0 to k of `bits`.
constexpr uint32_t prefix_parity(uint32_t bits) {
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  bits ^= bits << 16;
  return bits;
}

}  // namespace scan_detail
#endif

[[gnu::always_inline]] inline TagEnd find_tag_end(std::string_view in, size_t from, char quote) {
  TagEnd end;
  const size_t n = in.size();
  const char* const data = in.data();
  size_t i = from;
#if defined(__SSE2__)
  // Thirty-two bytes at a time while a block holds one kind of quote (as
  // good as every tag): whether a byte is inside a value is then the parity
  // of the quotes before it, and the first '>' outside is found by masks
  // alone, however many attributes the block holds.
  // The input's last byte is always left to the byte loop, which tells the
  // quote open before it (a held-back tag resumes there).
  while (i + 32 < n) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
    const auto bits = [&](char byte) {
      const __m128i wanted = _mm_set1_epi8(byte);
      return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, wanted))) |
             (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, wanted))) << 16);
    };
    const uint32_t double_quotes = bits('"');
    const uint32_t single_quotes = bits('\'');
    const uint32_t closes = bits('>');
    // Outside a value, the kind of the block's first quote; the bits of
    // the other kind must then stand after the '>' found (or be none).
    char kind = quote;
    if (kind == 0) {
      const unsigned first_double = double_quotes != 0 ? static_cast<unsigned>(std::countr_zero(double_quotes)) : 32;
      const unsigned first_single = single_quotes != 0 ? static_cast<unsigned>(std::countr_zero(single_quotes)) : 32;
      kind = first_double <= first_single ? '"' : '\'';
    }
    const uint32_t quotes = kind == '"' ? double_quotes : single_quotes;
    const uint32_t others = kind == '"' ? single_quotes : double_quotes;
    const uint32_t inside = scan_detail::prefix_parity(quotes) ^ (quote != 0 ? ~uint32_t{0} : 0);
    const uint32_t outside_closes = closes & ~inside;
    if (outside_closes != 0) {
      const auto at = static_cast<unsigned>(std::countr_zero(outside_closes));
      if ((others & ((uint32_t{1} << at) - 1)) != 0) break;  // the byte loop sorts them out
      const size_t j = i + at;
      end.found = true;
      end.selfClosing = j > 0 && data[j - 1] == '/';
      end.lastMarkup = end.selfClosing ? j - 1 : j;
      end.after = j + 1;
      return end;
    }
    if (others != 0) break;
    quote = (inside >> 31) != 0 ? kind : 0;
    i += 32;
  }
#endif
  while (i < n) {
    // Every byte before j leaves the quote state as it is. A '/' is not
    // looked for: "/>" is found as its '>' (a '/' outside quotes just
    // before it; the tag name never ends in '/').
    const size_t j = quote ? find_byte(data, i, n, quote) : find_first_of4(data, i, n, '"', '\'', '>', '>');
    end.quoteBeforeLast = quote;
    if (j == n) return end;
    const char b = data[j];
    i = j + 1;
    if (quote) {
      quote = 0;
    } else if (b == '"' || b == '\'') {
      quote = b;
    } else {
      end.found = true;
      end.selfClosing = j > 0 && data[j - 1] == '/';
      end.lastMarkup = end.selfClosing ? j - 1 : j;
      end.after = j + 1;
      return end;
    }
  }
  return end;
}

}  // namespace brivel
