#include "convert/mod.h"

#include <gtest/gtest.h>

#include <random>

#include "test_support.h"

namespace brivel {
namespace {

using testing::corpus_pages;
using testing::stream_markdown;
using testing::to_markdown;
using testing::trim_end;

TEST(Drivers, OneShotEdgeCases) {
  struct Case {
    const char* html;
    const char* markdown;
  } cases[] = {
      {"", ""},
      {"<p>Hello", "Hello"},
      {"Hello <b", "Hello <b"},
      {"<p>x</p><b", "x"},
      {"x < y", "x < y"},
      {"x <3 y", "x <3 y"},
      {"x <", "x <"},
      {"\xEF\xBB\xBFHi", "Hi"},                  // a leading byte-order mark is not content
      {"Hi\xEF\xBB\xBF!", "Hi\xEF\xBB\xBF!"},    // a later one is text
      {"<p>&#xFEFF;x</p>", "\xEF\xBB\xBFx"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_markdown(c.html), c.markdown) << c.html;
}

TEST(Drivers, ResultHasNoPluginDataWithoutPlugins) {
  const ConversionResult r = convert_document("<h1>x</h1>", {});
  EXPECT_FALSE(r.extracted.has_value());
  EXPECT_FALSE(r.frontmatter.has_value());
}

TEST(Drivers, StreamReturnsOnlyCompletedMarkdown) {
  auto stream = create_stream({});
  EXPECT_EQ(feed_chunk(*stream, "<p>Hel"), "");
  std::string all = feed_chunk(*stream, "lo</p>");
  all += finish_stream(*stream);
  EXPECT_EQ(trim_end(all), "Hello");
}

TEST(Drivers, StreamSkipsByteOrderMarkOfFirstChunkOnly) {
  auto stream = create_stream({});
  std::string all = feed_chunk(*stream, "\xEF\xBB\xBFx ");
  all += feed_chunk(*stream, "\xEF\xBB\xBFy");
  all += finish_stream(*stream);
  EXPECT_EQ(trim_end(all), "x \xEF\xBB\xBFy");
}

TEST(Drivers, StreamWorksAgainAfterFinish) {
  auto stream = create_stream({});
  std::string all = feed_chunk(*stream, "<p>a</p>");
  all += finish_stream(*stream);
  all += feed_chunk(*stream, "<p>b");
  all += finish_stream(*stream);
  EXPECT_NE(all.find('a'), std::string::npos);
  EXPECT_NE(all.find('b'), std::string::npos);
}

// One-shot conversions in a row that pass their buffers on give what
// conversions in fresh memory give, whatever the previous document left
// (open elements, a long text run, a large output, other options).
TEST(Drivers, KeptBuffersChangeNoResult) {
  ConvertOptions plugins;
  plugins.plugins.emplace().extraction = std::vector<std::string>{"a", "h1"};
  plugins.plugins->frontmatter.emplace();
  ConvertOptions wrapping;
  wrapping.wrapWidth = 20;
  const std::string long_text(3 << 20, 'w');  // past the size kept
  std::string deep;  // past the frames kept
  for (int i = 0; i < 3000; ++i) deep += "<div>";
  deep += "deep";
  const std::pair<std::string, const ConvertOptions*> documents[] = {
      {"<h1>T</h1><ul><li>a<li><b>b</ul><table><tr><th>x<td>y</table>", nullptr},
      {"<div><p>open <a href=\"/x\">link", &plugins},
      {"<pre><code class=\"language-js\">x  = 1\n</code></pre> tail", nullptr},
      {"<p>" + long_text + "</p>", nullptr},
      {"<head><title>Title</title></head><h1>One two three four five six</h1><a href=\"/y\">y</a>", &plugins},
      {"<blockquote><ol><li>one two three four five six seven</ol></blockquote>", &wrapping},
      {"", nullptr},
      {"x < y", nullptr},
      {deep, nullptr},
  };
  const ConvertOptions none;
  const auto flat = [](const ConversionResult& r) {
    std::string out = r.markdown + '|';
    if (r.extracted) {
      for (const ExtractedElement& e : *r.extracted) out += std::string(e.selector) + ':' + std::string(e.textContent) + ';';
    }
    if (r.frontmatter) {
      for (const auto& [name, value] : *r.frontmatter) out += name + '=' + value + ';';
    }
    return out;
  };
  for (int pass = 0; pass < 2; ++pass) {
    StateBuffers kept;
    for (size_t k = 0; k < std::size(documents); ++k) {
      const auto& [html, options] = documents[pass == 0 ? k : std::size(documents) - 1 - k];
      ConversionResult reused = convert_document(html, options ? *options : none, kept);
      EXPECT_EQ(flat(reused), flat(convert_document(html, options ? *options : none))) << html.substr(0, 60);
      give_back_markdown(kept, std::move(reused.markdown));
      EXPECT_LE(kept.output.capacity(), size_t{1} << 20);
      // A deep page's frame pool is not kept.
      if (html.ends_with("deep")) {
        EXPECT_FALSE(kept.elementStack.has_value());
      }
    }
  }
}

// A finished stream gives its buffers back (its object may wait long for
// the garbage collector), and a chunk after the finish still continues the
// document as if the finish had not been there.
TEST(Drivers, FinishedStreamKeepsLittleAndContinues) {
  std::string html;
  for (int i = 0; i < 2000; ++i) html += "<p>Paragraph " + std::to_string(i) + " with <b>bold</b> words.</p>";
  auto finished = create_stream({});
  auto straight = create_stream({});
  std::string a = feed_chunk(*finished, html);
  a += finish_stream(*finished);
  EXPECT_LT(finished->state->render.output.capacity(), 1024u);
  a += feed_chunk(*finished, "<h2>More</h2><p>tail</p>");
  a += finish_stream(*finished);
  std::string b = feed_chunk(*straight, html);
  b += feed_chunk(*straight, "<h2>More</h2><p>tail</p>");
  b += finish_stream(*straight);
  EXPECT_EQ(a, b);
}

// A long stream keeps only the output it may still edit: memory stays
// bounded while the returned pieces still form the document's Markdown.
TEST(Drivers, LongStreamDropsReturnedOutput) {
  std::string block;
  for (int i = 0; i < 200; ++i) {
    block += "<h2>Part " + std::to_string(i) + "</h2><p>Some <b>bold</b> text and <a href=\"/x\">a link</a>.</p>";
    block += "<ul><li>one</li><li>two <code>x</code></li></ul><pre>code\n  more</pre><blockquote>q</blockquote>";
  }
  std::string html;
  for (int i = 0; i < 60; ++i) html += block;
  // Extraction records are never returned by a stream: it keeps none.
  ConvertOptions extracting;
  extracting.plugins.emplace().extraction = std::vector<std::string>{"a", "p", "li"};
  for (const ConvertOptions& options : {ConvertOptions{}, extracting}) {
    auto stream = create_stream(options);
    std::string out;
    size_t peak = 0;
    for (size_t pos = 0; pos < html.size(); pos += 4096) {
      out += feed_chunk(*stream, std::string_view(html).substr(pos, 4096));
      peak = std::max(peak, stream->state->render.output.size());
    }
    out += finish_stream(*stream);
    EXPECT_LT(peak, 256u * 1024u);
    EXPECT_GT(out.size(), 1024u * 1024u);
    EXPECT_EQ(trim_end(out), to_markdown(html, options));
    EXPECT_TRUE(stream->state->plugins.extractedElements.empty());
    EXPECT_TRUE(stream->state->plugins.extractedElements.values().empty());
  }
}

// Feeds `html` to a stream cut at the given offsets (each moved forward to a
// character boundary).
std::string stream_cut_at(std::string_view html, std::vector<size_t> cuts) {
  auto stream = create_stream({});
  std::string out;
  size_t pos = 0;
  cuts.push_back(html.size());
  for (size_t cut : cuts) {
    cut = utf8_boundary_forward(html, std::max(cut, pos));
    out += testing::feed_copy(*stream, html.substr(pos, cut - pos));
    pos = cut;
  }
  out += finish_stream(*stream);
  return out;
}

// The same events arrive whatever the cut, so a stream gives the one-shot
// Markdown (up to trailing white space) for every way of cutting the input.
TEST(Drivers, StreamMatchesOneShotOnCorpus) {
  const auto pages = corpus_pages();
  if (pages.empty()) GTEST_SKIP() << "corpus not found";
  std::mt19937 rng(7);
  for (const auto& [name, html] : pages) {
    const std::string expected = to_markdown(html);
    for (size_t size : {size_t{1}, size_t{7}, size_t{4096}}) {
      ASSERT_EQ(trim_end(stream_markdown(html, size)), expected) << name << " in pieces of " << size;
    }
    std::vector<size_t> cuts;
    std::uniform_int_distribution<size_t> gap(1, 2000);
    for (size_t at = gap(rng); at < html.size(); at += gap(rng)) cuts.push_back(at);
    ASSERT_EQ(trim_end(stream_cut_at(html, cuts)), expected) << name << " cut at random points";
  }
}

// Pathological shapes convert without crashing and without recursion; work
// grows linearly (checked as output shape here; the benchmark shows time).
TEST(Drivers, HostileInputConverts) {
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "<div>";
  nested += "deep";
  EXPECT_EQ(to_markdown(nested), "deep");

  std::string spans;
  for (int i = 0; i < 100000; ++i) spans += "<x-a>t";
  EXPECT_EQ(to_markdown(spans).size(), 100000u);

  const std::string big_text(10 * 1024 * 1024, 'a');
  EXPECT_EQ(to_markdown(big_text).size(), big_text.size());

  EXPECT_EQ(to_markdown("a<b title='never closes"), "a");
  EXPECT_EQ(to_markdown("a<!-- never closes"), "a");
  EXPECT_EQ(to_markdown("<script>never closes"), "");

  std::string bytes;
  std::mt19937 rng(11);
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(rng() & 0xFF));
  (void)to_markdown(bytes);
  (void)stream_markdown(bytes, 13);
}

}  // namespace
}  // namespace brivel
