#include "scan.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace brivel {
namespace {

using testing::stream_markdown;
using testing::to_markdown;
using testing::trim_end;

AttributeList attrs(std::string_view text) {
  AttributeList out;
  parse_attributes(text, out);
  return out;
}

TEST(ParseAttributes, StateMachine) {
  struct Case {
    const char* text;
    AttributeList expected;
  } cases[] = {
      {"CLASS=\"A\"", {{"class", "A"}}},
      {"href=x href=y", {{"href", "y"}}},
      {"disabled value=1 disabled", {{"disabled", ""}, {"value", "1"}}},
      {"title='x&amp;y'", {{"title", "x&y"}}},
      {"a = 'b c' d", {{"a", "b c"}, {"d", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"=x", {{"=x", ""}}},
      {"a='unclosed", {}},
      {"a b=", {{"a", ""}, {"b", ""}}},
      {"x\x01y=1", {{"x\x01y", "1"}}},
      {"A=1 a=2", {{"a", "2"}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(attrs(c.text), c.expected) << c.text;
}

TEST(ParseAttributes, ManyAttributesStayOneEntryPerName) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "a" + std::to_string(i % 50000) + "=" + std::to_string(i) + " ";
  const AttributeList list = attrs(text);
  ASSERT_EQ(list.size(), 50000u);
  EXPECT_EQ(list[0], (Attribute{"a0", "50000"}));
  EXPECT_EQ(list[49999], (Attribute{"a49999", "99999"}));
}

TEST(FindTagEnd, QuotesAndSelfClosing) {
  struct Case {
    const char* input;
    bool found;
    size_t after;
    bool self_closing;
  } cases[] = {
      {" a='>'>x", true, 7, false},
      {"/>", true, 2, true},
      {" / >", true, 4, false},
      {" title=it's>x", false, 0, false},
      {" title=it's>x'>", true, 15, false},
      {" a=\"/>\" />", true, 10, true},
      {" /", false, 0, false},
  };
  for (const Case& c : cases) {
    const TagEnd end = find_tag_end(c.input, 0);
    EXPECT_EQ(end.found, c.found) << c.input;
    if (!c.found) continue;
    EXPECT_EQ(end.after, c.after) << c.input;
    EXPECT_EQ(end.selfClosing, c.self_closing) << c.input;
  }
}

// The search reads the input in blocks: a byte at a time by the plain rule,
// on inputs long enough to take several blocks, with each quote open at the
// start, must give the same end (and, unfinished, the quote open before the
// last byte, where a held-back tag resumes).
TEST(FindTagEnd, BlocksAgreeWithTheByteRule) {
  const auto by_bytes = [](std::string_view in, char quote) {
    TagEnd end;
    for (size_t i = 0; i < in.size(); ++i) {
      if (i + 1 == in.size()) end.quoteBeforeLast = quote;
      const char b = in[i];
      if (quote) {
        if (b == quote) quote = 0;
      } else if (b == '"' || b == '\'') {
        quote = b;
      } else if (b == '>') {
        end = TagEnd{};
        end.found = true;
        end.selfClosing = i > 0 && in[i - 1] == '/';
        end.lastMarkup = end.selfClosing ? i - 1 : i;
        end.after = i + 1;
        return end;
      }
    }
    return end;
  };
  static constexpr char kBytes[] = {'a', 'a', 'a', ' ', '=', '/', '"', '\'', '>'};
  uint32_t seed = 1;
  for (int round = 0; round < 4000; ++round) {
    std::string in(1 + round % 130, 'a');
    // Mostly plain bytes, so that quotes and '>' fall anywhere in a block.
    for (char& c : in) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t r = (seed >> 16) % 64;
      c = r < sizeof kBytes ? kBytes[r] : 'a';
    }
    for (const char quote : {'\0', '"', '\''}) {
      const TagEnd want = by_bytes(in, quote);
      const TagEnd got = find_tag_end(in, 0, quote);
      ASSERT_EQ(got.found, want.found) << in;
      if (want.found) {
        ASSERT_EQ(got.after, want.after) << in;
        ASSERT_EQ(got.lastMarkup, want.lastMarkup) << in;
        ASSERT_EQ(got.selfClosing, want.selfClosing) << in;
      } else {
        ASSERT_EQ(got.quoteBeforeLast, want.quoteBeforeLast) << in << " quote " << int(quote);
      }
    }
  }
}

// Text collection: collapsing, escaping by context, comments, raw text. Each
// case is also fed to a stream one byte at a time, which must give the same
// text (held-back tails are rescanned, collected text never is).
TEST(Scanner, TextCollection) {
  struct Case {
    const char* html;
    const char* markdown;
  } cases[] = {
      {"a   b\n\tc", "a b c"},
      {"x<span>y</span> z", "xy z"},
      {"x <span> y</span>", "x y"},
      {"1 < 2", "1 < 2"},
      {"a <> b", "a <> b"},
      {"a <!--x--> b", "a b"},
      {"<!DOCTYPE html>x", "x"},
      {"<![CDATA[x]]>y", "y"},
      {"a<!-->b-->c", "a c"},
      {"a<!--->b-->c", "a c"},
      {"<?xml version='1.0'?>x", "x"},
      {"<a>[x]</a>", "\\[x\\]"},
      {"<script>var s = \"</script>\";</script>after", "after"},
      {"<script>// don't\n</script>after", "after"},
      {"<script>x = `a\n</script>`;</script>after", "after"},
      {"<style>a { content: '</style>' }</style>b", "b"},
      {"<xmp>a</b>c</xmp>", "a</b>c"},
      {"<textarea>a<b>c</textarea>", "a<b>c"},
      {"<DIV CLASS=\"A\">x</DIV>", "x"},
      {"<span>a</span >b", "ab"},
      {"<script>x</script foo>after", "after"},
      {"<span title=\"a>b\" data-x='/>'>x</span>", "x"},
      {"a<!doctype x>b", "a b"},
      {"a<![CDATA[ ]] ]]>b", "a b"},
      {"a<!-- -- -->b", "a b"},
      {"a</span\n>b", "a b"},
      // Only a letter after '<' starts a tag; '?' starts a processing
      // instruction, skipped to its first '>'.
      {"I <3 NY", "I <3 NY"},
      {"1<2 and 3 <= 4", "1<2 and 3 <= 4"},
      {"1 << 2 and 3", "1 << 2 and 3"},
      {"a <-b-> <1> <_x>", "a <-b-> <1> <_x>"},
      {"x<3", "x<3"},
      {"<?php echo '>'; ?>after", "'; ?>after"},
      {"a<?pi?>b", "a b"},
      // A start tag's name ends at any HTML white space (read as a block
      // when sixteen bytes follow); a vertical tab or another control byte
      // belongs to the name.
      {"<b\tclass='x' >y</b>z after the tag", "**y**z after the tag"},
      {"<b\f>y</b>z after the tag .......", "**y**z after the tag ......."},
      {"<b\r\n>y</b>z after the tag .....", "**y**z after the tag ....."},
      {"<b\v>y</b>z after the tag .......", "yz after the tag ......."},
      {"<b\x01>y</b>z after the tag .......", "yz after the tag ......."},
  };
  // A comment or declaration ends a text run; the next run is separated by
  // one space, as two runs are.
  for (const Case& c : cases) {
    EXPECT_EQ(to_markdown(c.html), c.markdown) << c.html;
    EXPECT_EQ(trim_end(stream_markdown(c.html, 1)), c.markdown) << "one byte at a time: " << c.html;
  }
}

TEST(Scanner, ChunkBoundaries) {
  auto stream = create_stream({});
  std::string out = feed_chunk(*stream, "<p>a</p><di");
  out += feed_chunk(*stream, "v>x</div><script>y</scr");
  out += feed_chunk(*stream, "ipt>z");
  out += finish_stream(*stream);
  EXPECT_EQ(trim_end(out), to_markdown("<p>a</p><div>x</div><script>y</script>z"));
}

TEST(Scanner, ReferenceCutByChunkBoundary) {
  auto stream = create_stream({});
  std::string out = feed_chunk(*stream, "<p>x &am");
  out += feed_chunk(*stream, "p; y</p>");
  out += finish_stream(*stream);
  EXPECT_EQ(trim_end(out), "x & y");
}

// Long text runs are read sixteen bytes at a time; a byte fed alone always
// takes the byte loop. Single and double spaces, line feeds, escaped bytes
// and control bytes (which stop the block loop only for the byte loop to
// read past them) at every offset of a block (and on block edges) must
// give the same text both ways.
TEST(Scanner, LongTextRunsMatchTheByteLoop) {
  const char* contexts[][2] = {{"<p>", "</p>"},
                               {"<p><a href=\"/x\">", "</a></p>"},
                               {"<table><tr><td>", "</td></tr></table>"},
                               {"<blockquote>", "</blockquote>"},
                               {"<p><code>", "</code></p>"},
                               {"<pre>", "</pre>"},
                               {"<blockquote><p><code>", "</code></p></blockquote>"}};
  const char* inserts[] = {" ", "  ", "\n", " \t ", "|", "`", "[", "]", ">", "&amp;", " x", "\x01", " \x0b", "\x1f "};
  for (const auto& context : contexts) {
    for (const char* insert : inserts) {
      for (size_t at = 0; at < 40; ++at) {
        std::string text(48, 'w');
        text.insert(at, insert);
        text.insert(at / 2, " ");
        const std::string html = std::string(context[0]) + text + context[1];
        EXPECT_EQ(to_markdown(html), trim_end(stream_markdown(html, 1))) << html;
      }
    }
  }
  EXPECT_EQ(to_markdown("<p>" + std::string(20, 'a') + " b  c\nd " + std::string(20, 'e') + "</p>"),
            std::string(20, 'a') + " b c d " + std::string(20, 'e'));
}

}  // namespace
}  // namespace brivel
