#include "tags.h"

#include <gtest/gtest.h>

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
}

}  // namespace
}  // namespace brivel
