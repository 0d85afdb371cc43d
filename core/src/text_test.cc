#include <gtest/gtest.h>

#include <string>

#include "text.h"

namespace brivel {
namespace {

// The searches read blocks, words and overlapping last blocks: on every
// range of a buffer up to 40 bytes, with the byte sought at every place (or
// nowhere, or only just outside the range), they give what a byte loop
// gives.
TEST(text, SearchesAgreeWithAByteLoop) {
  for (size_t length = 0; length <= 40; ++length) {
    for (size_t at = 0; at <= length + 1; ++at) {
      // Plain bytes, the byte sought at `at` (which may lie past the
      // range's end, in the buffer), a space after it.
      std::string buffer(length + 2, 'x');
      buffer[at] = '&';
      if (at + 1 < buffer.size()) buffer[at + 1] = ' ';
      for (size_t from = 0; from <= length && from < 3; ++from) {
        const char* data = buffer.data();
        size_t want_byte = length;
        for (size_t i = from; i < length; ++i) {
          if (data[i] == '&') {
            want_byte = i;
            break;
          }
        }
        EXPECT_EQ(find_byte(data, from, length, '&'), want_byte) << length << " " << at << " " << from;
        EXPECT_EQ(find_first_of4(data, from, length, '<', '&', '>', '&'), want_byte) << length << " " << at;
        // The same buffer read as white space: spaces everywhere but `at`.
        std::string spaces(length + 2, ' ');
        spaces[at] = 'y';
        size_t want_other = length;
        for (size_t i = from; i < length; ++i) {
          if (spaces[i] != ' ') {
            want_other = i;
            break;
          }
        }
        EXPECT_EQ(skip_html_space(spaces.data(), from, length), want_other) << length << " " << at;
      }
    }
  }
}

// The block form of skip_html_space tells white space apart by ranges, not
// by one compare a byte: every byte value, at every place of a block
// (and past one), is skipped exactly when is_html_space says so.
TEST(text, SkipHtmlSpaceAgreesWithIsHtmlSpaceOnEveryByte) {
  for (unsigned c = 0; c < 256; ++c) {
    for (size_t at = 0; at < 20; ++at) {
      std::string buffer(24, ' ');
      buffer[at] = static_cast<char>(c);
      const size_t want = is_html_space(static_cast<unsigned char>(c)) ? buffer.size() : at;
      EXPECT_EQ(skip_html_space(buffer.data(), 0, buffer.size()), want) << c << " " << at;
    }
  }
}

}  // namespace
}  // namespace brivel
