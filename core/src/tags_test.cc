#include "tags.h"

#include <gtest/gtest.h>

#include <cstring>

namespace brivel {
namespace {

TEST(Tags, Lookup) {
  EXPECT_EQ(lookup_tag("h1"), kH1);
  EXPECT_EQ(lookup_tag("blockquote"), kBlockquote);
  EXPECT_EQ(lookup_tag("datalist"), kDatalist);
  for (const char* name : {"h7", "h10", "", "blockquotes", "my-element", "H1"}) {
    EXPECT_EQ(lookup_tag(name), kTagUnknown) << name;
  }
  for (size_t id = 0; id < kTagCount; ++id) EXPECT_EQ(lookup_tag(kTagTable[id]), static_cast<int>(id));
  // Every prefix of a known name, and a name with a NUL or other bytes
  // after it, is its own name: only the first `len` bytes count.
  EXPECT_EQ(lookup_tag(std::string_view("a\0", 2)), kTagUnknown);
  EXPECT_EQ(lookup_tag("blockquot"), kTagUnknown);
  EXPECT_EQ(lookup_tag_padded("h1xxxxxxxxxxxxxx", 2), kH1);
  EXPECT_EQ(lookup_tag_padded("blockquoteblockq", 10), kBlockquote);
  EXPECT_EQ(lookup_tag_padded("figcaptionxxxxxx", 9), kTagUnknown);
  // Zero past the name, as the scanner leaves it: a name and every name
  // one byte shorter.
  for (size_t id = 0; id < kTagCount; ++id) {
    const std::string_view name = kTagTable[id];
    char padded[16] = {};
    std::memcpy(padded, name.data(), name.size());
    EXPECT_EQ(lookup_tag_zero_padded(padded, name.size()), static_cast<int>(id)) << name;
    if (name.size() > 1) {
      padded[name.size() - 1] = 0;
      EXPECT_EQ(lookup_tag_zero_padded(padded, name.size() - 1), lookup_tag(name.substr(0, name.size() - 1))) << name;
    }
  }
  EXPECT_EQ(lookup_tag_zero_padded(std::string_view("a\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16).data(), 2), kTagUnknown);
}

}  // namespace
}  // namespace brivel
