// Pathological input: very deep nesting, huge tags and values, constructs
// held back across hundreds of stream chunks, very many links and cells.
// Each case checks the shape of the output; the sizes are chosen so that
// work that grows faster than input plus output makes the suite crawl
// (bench/pathological.cc measures the growth itself).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "../test_support.h"

namespace brivel {
namespace {

using testing::stream_markdown;
using testing::to_markdown;
using testing::trim_end;

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kFiftyMegabytes = 50u << 20;

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

size_t count(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

ConvertOptions with_extraction(std::vector<std::string> selectors) {
  ConvertOptions o;
  o.plugins.emplace();
  o.plugins->extraction = std::move(selectors);
  return o;
}

TEST(Pathological, MillionNestedUnclosedElements) {
  // Known block, unknown, known inline and unknown again, with text at every
  // level, never closed: the finish step closes all 1,000,000.
  const std::string html = repeat("<div>a<my-el>b<span>c<x-y>d", 250000);
  const std::string md = to_markdown(html);
  EXPECT_EQ(count(md, "abcd"), 250000u);
  EXPECT_EQ(md.substr(0, 6), "abcd\n\n");
  EXPECT_EQ(md.substr(md.size() - 6), "\n\nabcd");
  EXPECT_EQ(trim_end(stream_markdown(html, kChunk)), md);

  // Only inline elements: no block opens a new text anchor, so every text
  // run is counted on an ever deeper run of open frames.
  const std::string inline_only = repeat("<x-q>t<span>", 500000);
  EXPECT_EQ(to_markdown(inline_only), std::string(500000, 't'));
}

TEST(Pathological, HundredThousandAttributesOnOneTag) {
  struct Case {
    const char* label;
    std::string attributes;
    size_t stored;
    std::string last_name, last_value;
  };
  std::string distinct, repeated;
  for (int i = 0; i < 100000; ++i) {
    distinct += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    repeated += " x=" + std::to_string(i);
  }
  const Case cases[] = {
      {"distinct names", distinct, 100000, "a99999", "99999"},
      {"one name repeated", repeated, 1, "x", "99999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ConversionResult r = convert_document("<div" + c.attributes + ">text</div>", with_extraction({"div"}));
    EXPECT_EQ(r.markdown, "text");
    ASSERT_TRUE(r.extracted.has_value());
    ASSERT_EQ(r.extracted->size(), 1u);
    const ExtractedAttributes list = r.extracted->front().attributes;
    ASSERT_EQ(list.size(), c.stored);
    EXPECT_EQ(list.back(), ExtractedAttribute(c.last_name, c.last_value));
  }
}

TEST(Pathological, FiftyMegabyteAttributeValue) {
  const std::string url(kFiftyMegabytes, 'u');
  const std::string html = "<a href=\"" + url + "\">link</a>";
  const std::string expected = "[link](" + url + ")";
  EXPECT_EQ(to_markdown(html), expected);
  // In a stream the start tag is held back and rescanned chunk after chunk.
  EXPECT_EQ(trim_end(stream_markdown(html, kChunk)), expected);
}

TEST(Pathological, UnfinishedConstructsOfFiftyMegabytesStreamed) {
  // Each construct starts after a paragraph and never ends; fed in 64 KiB
  // chunks it is held back (or, in raw text, collected) for the whole
  // document, and the finish step drops it.
  struct Case {
    const char* label;
    const char* opening;
    const char* filler;  // repeated to 50 MB after the opening
  };
  const Case cases[] = {
      {"comment", "<!--", "- <b> -- !"},
      {"script", "<script>", "var a = \"x\"; // </b\n"},
      {"CDATA section", "<![CDATA[", "]] ]>x"},
      {"declaration", "<!doctype ", "html "},
      {"start tag with an open quote", "<div title='", "x=\"y\" /"},
      {"start tag name", "<x", "abcdefgh"},
      {"end tag", "</p ", "x=y "},
      {"raw-text end tag name", "<script></scr", "ipt"},
      {"raw-text end tag", "<script></script ", "x=y "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string filler = c.filler;
    const std::string html = "<p>before</p>" + std::string(c.opening) + repeat(filler, kFiftyMegabytes / filler.size());
    EXPECT_EQ(trim_end(stream_markdown(html, kChunk)), "before");
  }
}

TEST(Pathological, FiftyMegabytesOfOpenTextFlowOutWithBoundedMemory) {
  // Text that stays inside one open construct: the stream returns it as it
  // comes, and holds no more than a few chunks of it.
  struct Case {
    const char* label;
    const char* opening;
    const char* filler;
    ConvertOptions options;
  };
  ConvertOptions wrap;
  wrap.wrapWidth = 60;
  const Case cases[] = {
      {"link", "<p><a href=\"/x\">", "word ", {}},
      {"pre", "<pre>", "code line\n", {}},
      {"cell", "<table><tr><td>", "word ", {}},
      {"plain text", "", "word ", {}},
      {"wrapped paragraph", "<p>", "word ", wrap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto stream = create_stream(c.options);
    const std::string chunk = repeat(c.filler, kChunk / std::string_view(c.filler).size());
    size_t before = feed_chunk(*stream, c.opening).size();
    size_t most = 0;
    for (size_t fed = 0; fed < kFiftyMegabytes; fed += chunk.size()) {
      before += feed_chunk(*stream, chunk).size();
      most = std::max(most, stream_memory(*stream));
    }
    const size_t after = finish_stream(*stream).size();
    EXPECT_GE(before, (before + after) / 10 * 9);
    EXPECT_LT(most, size_t{1} << 20);
  }
}

TEST(Pathological, HeldBackConstructsFedByteByByte) {
  // Each construct is held back at every byte and its scan resumed; the
  // result must not depend on where the chunks end.
  const char* cases[] = {
      "<my-very-long-element-name title='a>b'>x</my-very-long-element-name>y",
      "<script>a</scriptx>b</script >c",
      "<script>a</script\n x=1>b",
      "<style>p{}</STYLE foo>s",
      "<title>t</titl></title>u",
      "<x-y>a</x-y-z>b",
      "<!-- a -- b --->c",
      "<![CDATA[x]]y]]>z",
      "<!doctype html>d",
      "</div   >e",
      "<a href='x>y' title=\"q'r\">l</a>",
  };
  for (const char* html : cases) {
    SCOPED_TRACE(html);
    EXPECT_EQ(trim_end(stream_markdown(html, 1)), to_markdown(html));
  }
}

TEST(Pathological, TenThousandNestedLists) {
  // Items deeper than 100 levels add no indentation, so the Markdown stays
  // linear in the input: every line holds at most 100 levels of it.
  const size_t depth = 10000;
  for (const char* item : {"<ul><li>x", "<ol><li>x"}) {
    SCOPED_TRACE(item);
    const std::string md = to_markdown(repeat(item, depth));
    const std::vector<std::string_view> lines = lines_of(md);
    ASSERT_EQ(lines.size(), depth);
    const std::string_view marker = item[1] == 'u' ? "- x" : "1. x";
    for (size_t i = 0; i < depth; ++i) {
      const std::string expected = std::string(marker.size() - 1, ' ');
      std::string indent;
      for (size_t level = 0; level < std::min<size_t>(i, 100); ++level) indent += expected;
      if (lines[i] != indent + std::string(marker)) FAIL() << "line " << i << ": " << lines[i].substr(0, 80);
    }
    EXPECT_EQ(trim_end(stream_markdown(repeat(item, depth), kChunk)), md);
  }
}

TEST(Pathological, TableOfHundredThousandCells) {
  struct Case {
    size_t rows, columns;
  };
  for (const Case c : {Case{1000, 100}, Case{1, 100000}}) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows of " + std::to_string(c.columns));
    const std::string row = "<tr>" + repeat("<td>c</td>", c.columns) + "</tr>";
    const std::string md = to_markdown("<table>" + repeat(row, c.rows) + "</table>");
    const std::vector<std::string_view> lines = lines_of(md);
    ASSERT_EQ(lines.size(), c.rows + 1);  // the header separator follows the first row
    const std::string cells = "|" + repeat(" c |", c.columns);
    const std::string separator = "|" + repeat(" --- |", c.columns);
    EXPECT_EQ(lines[0], cells);
    EXPECT_EQ(lines[1], separator);
    EXPECT_EQ(lines.back(), c.rows == 1 ? separator : cells);
  }
}

TEST(Pathological, ImpliedCloseSearchesOverDeepStacks) {
  // Every `a`, `p`-closing block, `li`, cell and `dd` below looks down a
  // stack of 100,000 passed-over elements for something to close and finds
  // nothing (or a frame that stops it): with a walk per open that is 10^10
  // steps.
  constexpr size_t kDepth = 100000;
  struct Case {
    std::string prefix, repeated_open, probe;
  } cases[] = {
      {"<a href=/x><div>", "<span>", "<a href=/y>z</a>"},
      {"<p>", "<span>", "<div>q</div>"},
      {"<ul><li><ul>", "<em>", "<li>i</li>"},
      {"<table><tr><td><table>", "<b>", "<td>c</td>"},
      {"<dl><dd><dl>", "<i>", "<dd>d</dd>"},
  };
  for (const Case& c : cases) {
    const std::string html = c.prefix + repeat(c.repeated_open, kDepth) + repeat(c.probe, kDepth);
    const std::string md = to_markdown(html);
    EXPECT_FALSE(md.empty()) << c.prefix;
  }
  // The link case keeps its shape: every inner link closes the one before
  // it, never the outer one beneath the block.
  const std::string md = to_markdown("<a href=/x><div>" + repeat("<span>", 1000) + repeat("<a href=/y>z</a>", 3));
  EXPECT_EQ(count(md, "[z](/y)"), 3u) << md;
}

TEST(Pathological, MillionLinks) {
  const size_t n = 1000000;
  const std::string html = repeat("<a href=/p>w</a> ", n);
  EXPECT_EQ(to_markdown(html), trim_end(repeat("[w](/p) ", n)));

  ConvertOptions resolved;
  resolved.origin = "https://example.com/";
  EXPECT_EQ(count(to_markdown(html, resolved), "[w](https://example.com/p)"), n);
}

TEST(Pathological, InPageLinksToHundredThousandHeadings) {
  // The fragment pass compares every link with every heading name seen.
  const size_t n = 100000;
  std::string html, expected;
  for (size_t i = 0; i < n; ++i) {
    const std::string number = std::to_string(i);
    html += "<h2>Sec " + number + "</h2><p><a href=#sec-" + number + ">go</a></p>";
    expected += (i ? "\n\n## Sec " : "## Sec ") + number + "\n\ngo";
  }
  ConvertOptions o;
  o.clean.emplace();
  o.clean->fragments = true;
  EXPECT_EQ(to_markdown(html, o), expected);
}

TEST(Pathological, TextOfAmpersandsAndUnfinishedReferences) {
  // Every '&' starts a reference search that fails, bounded by the longest
  // name; the text stays as written, also inside an attribute value.
  const char* pieces[] = {"&", "&#", "&#x", "&amp", "&a"};
  for (const char* piece : pieces) {
    SCOPED_TRACE(piece);
    const std::string text = repeat(piece, 10000000 / std::string_view(piece).size());
    EXPECT_EQ(to_markdown(text), text);
    EXPECT_EQ(to_markdown("<a href=\"" + text + "\">x</a>"), "[x](" + text + ")");
  }
}

TEST(Pathological, WrappingVeryLongLines) {
  ConvertOptions o;
  o.wrapWidth = 80;
  // A million inline runs without a space between them: one line, which
  // wrapping never breaks, while its column is needed for every run.
  EXPECT_EQ(to_markdown("<p>" + repeat("<span>x</span>", 1000000) + "</p>", o), std::string(1000000, 'x'));

  // A million words in one run: lines of at most 80 characters.
  const std::string md = to_markdown("<p>" + repeat("word ", 1000000) + "</p>", o);
  size_t words = 0;
  for (std::string_view line : lines_of(md)) {
    ASSERT_LE(line.size(), 80u);
    words += count(line, "word");
  }
  EXPECT_EQ(words, 1000000u);
}

}  // namespace
}  // namespace brivel
