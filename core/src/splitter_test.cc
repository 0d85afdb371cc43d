#include "splitter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace brivel {
namespace {

// One line per chunk: "from-to [h2=A|h3=B] <lang>: content".
std::string describe(const MarkdownChunk& chunk) {
  std::string out;
  if (chunk.loc) out += std::to_string(chunk.loc->from) + "-" + std::to_string(chunk.loc->to);
  if (chunk.headers) {
    out += " [";
    for (size_t i = 0; i < chunk.headers->size(); ++i) {
      if (i) out += "|";
      out += (*chunk.headers)[i].first + "=" + (*chunk.headers)[i].second;
    }
    out += "]";
  }
  if (chunk.code) out += " <" + *chunk.code + ">";
  return out + ": " + chunk.content;
}

std::vector<std::string> split(std::string_view text, const SplitterOptions& options = {}) {
  std::vector<MarkdownChunk> chunks;
  const SplitStatus status = split_markdown_text(text, options, chunks);
  EXPECT_TRUE(status.ok()) << *status.error;
  std::vector<std::string> out;
  for (const auto& chunk : chunks) out.push_back(describe(chunk));
  return out;
}

SplitterOptions sized(uint32_t size, uint32_t overlap) {
  SplitterOptions options;
  options.chunkSize = size;
  options.chunkOverlap = overlap;
  return options;
}

SplitterOptions split_on(std::vector<uint8_t> tags) {
  SplitterOptions options;
  options.headersToSplitOn = std::move(tags);
  return options;
}

SplitterOptions keep_headers() {
  SplitterOptions options;
  options.stripHeaders = false;
  return options;
}

SplitterOptions each_line(SplitterOptions options = {}) {
  options.returnEachLine = true;
  return options;
}

struct Case {
  const char* name;
  std::string text;
  SplitterOptions options;
  std::vector<std::string> expected;
};

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(split(c.text, c.options), c.expected) << c.name;
}

TEST(splitter, RefusesOverlapNotSmallerThanSize) {
  struct Sizes {
    uint32_t size, overlap;
    bool ok;
  };
  for (const auto& s : {Sizes{100, 100, false}, Sizes{100, 200, false}, Sizes{0, 0, false}, Sizes{201, 200, true},
                        Sizes{1, 0, true}}) {
    std::vector<MarkdownChunk> chunks(1);  // untouched on failure, cleared on success
    const SplitStatus status = split_markdown_text("", sized(s.size, s.overlap), chunks);
    EXPECT_EQ(status.ok(), s.ok) << s.size << "/" << s.overlap;
    if (!s.ok) {
      EXPECT_EQ(*status.error, "chunk_overlap must be less than chunk_size");
      EXPECT_EQ(chunks.size(), 1u);
    } else {
      EXPECT_TRUE(chunks.empty());
    }
  }
}

TEST(splitter, BlankTextsAndByteOrderMark) {
  run_cases({
      {"empty", "", {}, {}},
      {"white space only", " \n\t\n\xE3\x80\x80\n", {}, {}},
      {"mark only", "\xEF\xBB\xBF", {}, {}},
      {"mark, then white space", "\xEF\xBB\xBF \n  ", {}, {}},
      // Without the leading mark skipped, the first heading would not start
      // the line and the second would not cut.
      {"leading mark skipped", "\xEF\xBB\xBF## A\na\n## B\nb", {}, {"1-3 [h2=A]: a", "3-4 [h2=B]: b"}},
      {"later mark is text", "a\xEF\xBB\xBF", {}, {"1-1: a\xEF\xBB\xBF"}},
      {"mark after white space is text", " \xEF\xBB\xBF" "a", {}, {"1-1: \xEF\xBB\xBF" "a"}},
      {"leading Unicode white space removed before lines count", "\xC2\xA0\n\n## A\nx\n## A\ny",
       {}, {"1-3 [h2=A]: x", "3-4 [h2=A]: y"}},
  });
}

TEST(splitter, HeadingsInForceAndCuts) {
  run_cases({
      {"repeated level cuts", "## A\na\n## B\nb", {}, {"1-3 [h2=A]: a", "3-4 [h2=B]: b"}},
      {"h1 not split on, first h2 does not cut", "# T\nintro\n## A\na\n## B\nb",
       {}, {"1-5 [h1=T|h2=A]: intro\na", "5-6 [h1=T|h2=B]: b"}},
      {"cut at the second h3, not the first", "## A\n### B\nx\n### D\ny",
       {}, {"1-4 [h2=A|h3=B]: x", "4-5 [h2=A|h3=D]: y"}},
      {"deeper headings dropped after a cut", "## A\n### B\nx\n## C\ny",
       {}, {"1-4 [h2=A|h3=B]: x", "4-5 [h2=C]: y"}},
      // The stack keeps insertion order; level 2 first appears after level 3
      // and does not cut, the second h3 does.
      {"stack order and levels seen", "### B\nx\n## A\ny\n### C\nz",
       {}, {"1-5 [h3=B|h2=A]: x\ny", "5-6 [h2=A|h3=C]: z"}},
      {"no levels to split on: replaced in place", "## A\n### B\n## C\nx", split_on({}), {"1-4 [h2=C|h3=B]: x"}},
      {"h1 only", "# A\n## S\na\n## T\nb\n# B\nc",
       split_on({7}), {"1-6 [h1=A|h2=T]: a\nb", "6-7 [h1=B]: c"}},
      {"h1 replaced without a cut by default", "# A\na\n# B\nb", {}, {"1-4 [h1=B]: a\nb"}},
      {"unknown tag ids ignored", "## A\na\n## B\nb", split_on({2, 13, 255}), {"1-4 [h2=B]: a\nb"}},
      {"headings kept in content", "## A\na\n## B\nb  \n",
       keep_headers(), {"1-3 [h2=A]: ## A\na", "3-5 [h2=B]: ## B\nb"}},
      {"a slice of heading lines only is skipped", "## A\n## B\nb", {}, {"1-2 [h2=B]: b"}},
  });
}

TEST(splitter, HeadingLineTest) {
  run_cases({
      {"marks removed from the text", "# **Bold** `x`\ny", {}, {"1-2 [h1=Bold x]: y"}},
      {"closing hashes stay", "## A ##\nx", {}, {"1-2 [h2=A ##]: x"}},
      {"seven hashes", "####### x\ny", {}, {"1-2: ####### x\ny"}},
      {"no space", "#x\ny", {}, {"1-2: #x\ny"}},
      {"tab instead of space", "#\tx\ny", {}, {"1-2: #\tx\ny"}},
      {"nothing after the space", "y\n# ", {}, {"1-2: y\n#"}},
      {"leading spaces", "y\n  # x", {}, {"1-2: y\n  # x"}},
      {"six hashes", "###### x\ny", {}, {"1-2 [h6=x]: y"}},
  });
}

TEST(splitter, ThematicBreaksAndFrontMatter) {
  run_cases({
      {"three kinds of rule", "a\n---\nb\n***\nc\n___\nd", {}, {"1-2: a", "2-4: ---\nb", "4-6: ***\nc", "6-7: ___\nd"}},
      {"not rules", "a\n----\nb\n--- \nc\n-- -", {}, {"1-6: a\n----\nb\n--- \nc\n-- -"}},
      {"rule first: empty slice skipped", "---\nbody", {}, {"1-2: ---\nbody"}},
      {"front matter does not cut", "---\ntitle: x\n---\nbody", {}, {"1-4: ---\ntitle: x\n---\nbody"}},
      {"first delimiter trimmed", "--- \ntitle: x\n---\nbody", {}, {"1-4: --- \ntitle: x\n---\nbody"}},
      {"later rule cuts", "---\na: 1\n---\nx\n---\ny", {}, {"1-5: ---\na: 1\n---\nx", "5-6: ---\ny"}},
      {"lines inside are scanned", "---\n## A\n---\nx", {}, {"1-4 [h2=A]: ---\n---\nx"}},
  });
}

TEST(splitter, FencedBlocks) {
  run_cases({
      {"heading inside a fence: no cut, not recorded, still stripped", "## A\na\n```\n## B\n```\n## C\nc",
       {}, {"1-6 [h2=A]: a\n```\n```", "6-7 [h2=C]: c"}},
      {"kept with stripHeaders off", "## A\n```\n## B\n```", keep_headers(), {"1-4 [h2=A]: ## A\n```\n## B\n```"}},
      {"rule inside a fence", "a\n```\n---\n```", {}, {"1-4: a\n```\n---\n```"}},
      {"first language until the next chunk", "## A\n```js\nx\n```\n```python\ny\n```\n## A\nz",
       {}, {"1-8 [h2=A] <js>: ```js\nx\n```\n```python\ny\n```", "8-9 [h2=A]: z"}},
      {"language after the emission", "## A\n```js\nx\n```\n## A\nz\n``` rb \nv\n```",
       {}, {"1-5 [h2=A] <js>: ```js\nx\n```", "5-9 [h2=A] <rb>: z\n``` rb \nv\n```"}},
      {"unnamed fence leaves the slot free", "```\nx\n```\n```py\ny\n```", {}, {"1-6 <py>: ```\nx\n```\n```py\ny\n```"}},
      {"unclosed fence", "```\n## A\nx\n## A\ny", {}, {"1-5: ```\nx\ny"}},
      {"two backquotes are no fence", "``\n## A\nx", {}, {"1-3 [h2=A]: ``\nx"}},
  });
}

TEST(splitter, OneLinePerChunk) {
  run_cases({
      {"pieces numbered from the parent", "## A\na\n\nb\n## A\nc",
       each_line(), {"1-1 [h2=A]: a", "3-3 [h2=A]: b", "5-5 [h2=A]: c"}},
      {"pieces not trimmed", "a  \n \n  b", each_line(), {"1-1: a  ", "3-3:   b"}},
      {"code copied to every piece", "```js\nx\n```", each_line(), {"1-1 <js>: ```js", "2-2 <js>: x", "3-3 <js>: ```"}},
      {"no size cut", "aaaa bbbb\ncccc dddd", each_line(sized(5, 1)), {"1-1: aaaa bbbb", "2-2: cccc dddd"}},
  });
}

TEST(splitter, SizeCuts) {
  const std::string a600(600, 'a'), b600(600, 'b');
  run_cases({
      {"blank line between two long lines", a600 + "\n\n" + b600,
       {}, {"1-3: " + a600, "3-5: " + std::string(198, 'a') + "\n\n" + b600}},
      {"one long line is one chunk", std::string(3000, 'x'), {}, {"1-1: " + std::string(3000, 'x')}},
      // A blank line far back beats the spaces near the window end; a line
      // is cut once, so the rest stays in one chunk.
      {"separators in order", "aaa\n\nbbb ccc ddd eee fff ggg hhh",
       sized(20, 0), {"1-3: aaa", "3-3: bbb ccc ddd eee fff ggg hhh"}},
      {"closing fence before a line feed", "```\nx\n```\nyy\nzzzzzzzzzzzzzzz",
       sized(14, 0), {"1-4: ```\nx\n```", "4-5: yy\nzzzzzzzzzzzzzzz"}},
      // Every separator in the window lies inside the open block, so the cut
      // falls at the end of the line.
      {"fence open across the window", "intro text\n```\nline one\n\nline two\nline three\n```\nafter",
       sized(30, 0), {"1-6: intro text\n```\nline one\n\nline two", "6-8: line three\n```\nafter"}},
      // The blank line and line feed before offset 10 end at the last chunk,
      // so the second cut takes the space after it.
      {"cuts lie after the last chunk", "aaaaaaaa\n\nbb bbbbb\ncccccccc",
       sized(10, 5), {"1-3: aaaaaaaa", "3-5: aaa\n\nbb", "5-8: bb bbbbb\ncccccccc"}},
      {"no overlap", "aaaa bbbb cccc\ndddd eeee ffff",
       sized(6, 0), {"1-1: aaaa", "1-1: bbbb", "1-2: cccc\ndddd eeee ffff"}},
      {"overlap keeps leading white space without stripping", "aaaaaaa \nbbbbbbbbbbb",
       [] { auto o = sized(10, 2); o.stripHeaders = false; return o; }(), {"1-2: aaaaaaa", "2-3:  \nbbbbbbbbbbb"}},
      {"overlap trimmed with stripping", "aaaaaaa \nbbbbbbbbbbb", sized(10, 2), {"1-2: aaaaaaa", "2-3: bbbbbbbbbbb"}},
      // Without the check on these lines nothing would be cut at all.
      {"size check inside a fenced block", "```\nline one\nline two\nline three\n```",
       sized(20, 0), {"1-4: ```\nline one\nline two", "4-5: line three\n```"}},
      {"size check on a front-matter delimiter", "---\nkey: a b c d e f\n---",
       sized(22, 0), {"1-3: ---\nkey: a b c d e f", "3-3: ---"}},
      // The cut after the spaces leaves nothing new but white space after
      // the first chunk: that slice is skipped, not emitted as "aaa".
      {"no chunk of overlap alone", "aaaaaaaaaaaa\n            \nb", sized(10, 4), {"1-2: aaaaaaaaaaaa", "2-3: b"}},
      // Skipped slices of heading lines leave the chunk start on the rule
      // line, after the line feed that would be the cut: the line end is.
      {"a cut not after the chunk start", "## A\n## A\n***\nb", sized(2, 0), {"1-2 [h2=A]: ***", "2-2 [h2=A]: b"}},
      {"rule right after a size cut at the line end", std::string(20, 'x') + "\n---\ny",
       sized(10, 3), {"1-2: " + std::string(20, 'x'), "2-3: ---\ny"}},
  });
}

TEST(splitter, MultiByteTextAtWindowEndsAndOverlapStarts) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const std::string e_acute = "\xC3\xA9";   // two bytes
  run_cases({
      // Overlap of 5 from offset 13 lands on the last byte of the third
      // euro sign and moves forward to the fourth.
      {"overlap start inside a character", euro + euro + euro + euro + "\nab cd",
       sized(12, 5), {"1-2: " + euro + euro + euro + euro, "2-3: " + euro + "\nab cd"}},
      {"overlap start on a boundary", euro + euro + euro + euro + "\nab cd",
       sized(12, 4), {"1-2: " + euro + euro + euro + euro, "2-3: " + euro + "\nab cd"}},
      // The window end (offset 9) falls inside the acute e.
      {"window end inside a character", "aaaa bbb" + e_acute + "\ncc",
       sized(9, 0), {"1-1: aaaa", "1-2: bbb" + e_acute + "\ncc"}},
      {"ideographic spaces are not separators", "aa" + std::string("\xE3\x80\x80") + "bbbbbbbbbb",
       sized(6, 2), {"1-1: aa\xE3\x80\x80" "bbbbbbbbbb"}},
  });
}

// ---------------------------------------------------------------------------
// The running search against the literal one: the last occurrence of each
// separator before the window end searched over the whole text, and the
// fence marks counted from the start of the text for every candidate.

size_t literal_cut(std::string_view text, size_t window_end, size_t last_chunk_end) {
  static constexpr std::string_view kSeparators[] = {"\n\n", "```\n", "\n", " "};
  window_end = std::min(window_end, text.size());
  for (std::string_view separator : kSeparators) {
    const size_t at = text.substr(0, window_end).rfind(separator);
    if (at == std::string_view::npos) continue;
    const size_t cut = at + separator.size();
    size_t marks = 0;
    for (size_t i = 0; i < cut;) {
      if (i + 3 <= cut && text.substr(i, 3) == "```") {
        ++marks;
        i += 3;
      } else {
        ++i;
      }
    }
    if (marks % 2 == 1 || cut <= last_chunk_end) continue;
    return cut;
  }
  return SeparatorSearch::kNoCut;
}

std::string random_markdown(std::mt19937& rng, size_t pieces) {
  static const char* const kPieces[] = {
      "word", "x",  " ",     "  ",   "\n",    "\n\n", "\n\n\n", "```",    "```js\n", "\n```\n", "````",  "``````",
      "``",   "`",  "# H\n", "## A", "\n## B", "---",  "\n***\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E",
      "\xE3\x80\x80", "\t", "\r\n", "````\n", "\n```"};
  std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
  std::string out;
  for (size_t i = 0; i < pieces; ++i) out += kPieces[pick(rng)];
  return out;
}

// The line starts of `text` (0, then the offset after each line feed) that
// are 0 or not below `from`, as the splitter keeps them.
std::vector<size_t> line_starts_from(std::string_view text, size_t from) {
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && i + 1 >= from) starts.push_back(i + 1);
  }
  return starts;
}

TEST(splitter, RunningSearchMatchesLiteralSearch) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_markdown(rng, 5 + round % 120 + (round % 2) * 300);
    SeparatorSearch search(text);
    // The same queries with the line starts given: all of them, or those
    // from a little before the last chunk end on.
    SeparatorSearch by_lines(text);
    size_t window = 0;
    // Small steps, and steps long enough for the search's 64-byte blocks.
    std::uniform_int_distribution<size_t> step(0, round % 2 == 0 ? 12 : 200);
    // Window ends that never decrease, as in the splitter, with every kind
    // of last chunk end; now and then a smaller one, which restarts.
    for (int query = 0; query < 80 && window <= text.size(); ++query) {
      window += step(rng);
      size_t asked = window;
      if (query % 17 == 16) asked = window / 2;
      std::uniform_int_distribution<size_t> last(0, asked);
      const size_t last_end = last(rng);
      const size_t expected = literal_cut(text, asked, last_end);
      ASSERT_EQ(search.find_cut(asked, last_end), expected)
          << "round " << round << " window " << asked << " last " << last_end << " text [" << text << "]";
      const std::vector<size_t> starts = line_starts_from(text, query % 3 == 0 ? 0 : last_end - std::min<size_t>(last_end, query % 5));
      ASSERT_EQ(by_lines.find_cut(asked, last_end, starts), expected)
          << "by lines: round " << round << " window " << asked << " last " << last_end << " text [" << text << "]";
    }
  }
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > s.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Over generated texts and sizes: no chunk begins or ends inside a
// character, line numbers never go back, and no chunk is white space.
TEST(splitter, GeneratedTextsKeepCharactersAndLineOrder) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const std::string text = random_markdown(rng, 20 + round * 3);
    const uint32_t size = 8 + static_cast<uint32_t>(round % 60);
    SplitterOptions options = sized(size, static_cast<uint32_t>(round % size));
    options.stripHeaders = round % 3 != 0;
    std::vector<MarkdownChunk> chunks;
    ASSERT_TRUE(split_markdown_text(text, options, chunks).ok());
    uint32_t last_from = 1;
    for (const auto& chunk : chunks) {
      ASSERT_TRUE(valid_utf8(chunk.content)) << "round " << round << " [" << chunk.content << "]";
      ASSERT_FALSE(chunk.content.empty());
      ASSERT_TRUE(chunk.loc.has_value());
      EXPECT_LE(last_from, chunk.loc->from);
      EXPECT_LE(chunk.loc->from, chunk.loc->to);
      last_from = chunk.loc->from;
    }
  }
}

// Chunks as the sink receives them: a content flagged as a slice of the
// text is one (and is the content the collecting interface copies), a
// heading text with an offset stands at that offset, and a code language
// is a slice of the text. A heading line at the start of a chunk leaves
// the content a slice; one between kept lines makes it built.
struct ViewRecorder final : ChunkSink {
  std::string_view text;
  std::vector<std::string> contents;
  std::vector<bool> in_text;
  void chunk(const ChunkView& view) override {
    const auto inside = [&](std::string_view part) {
      return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
    };
    if (view.content_in_text) {
      EXPECT_TRUE(inside(view.content)) << view.content;
    }
    for (const HeadingInForce& heading : view.headers) {
      if (heading.offset != HeadingInForce::kNotInText) {
        EXPECT_EQ(text.substr(heading.offset, heading.text.size()), heading.text);
      }
    }
    if (view.code) {
      EXPECT_TRUE(inside(*view.code)) << *view.code;
    }
    contents.emplace_back(view.content);
    in_text.push_back(view.content_in_text);
  }
};

TEST(splitter, ChunkViewsPointIntoTheText) {
  std::mt19937 rng(31);
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_markdown(rng, 20 + round);
    SplitterOptions options = sized(16 + static_cast<uint32_t>(round % 90), static_cast<uint32_t>(round % 16));
    options.stripHeaders = round % 4 != 0;
    options.returnEachLine = round % 7 == 0;
    ViewRecorder recorder;
    recorder.text = text;
    ASSERT_TRUE(split_markdown_text(text, options, recorder).ok());
    std::vector<MarkdownChunk> chunks;
    ASSERT_TRUE(split_markdown_text(text, options, chunks).ok());
    ASSERT_EQ(recorder.contents.size(), chunks.size()) << text;
    for (size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(recorder.contents[i], chunks[i].content) << text;
  }
  struct Where {
    const char* text;
    std::vector<bool> in_text;
  };
  for (const auto& c : {Where{"## A\na\n## A\nb", {true, true}}, Where{"a\n## A\nb", {false}},
                        Where{"a\n## A\n\n## B\n", {true}}, Where{"## A\n### B\n```\n## C\n```\nx", {false}}}) {
    ViewRecorder recorder;
    recorder.text = c.text;
    ASSERT_TRUE(split_markdown_text(c.text, {}, recorder).ok());
    EXPECT_EQ(recorder.in_text, c.in_text) << c.text;
  }
}

// The work of the search grows with the text, not with its square: feeding
// it window ends as the splitter does (one per line, a chunk's size back
// from the line end) over a text twice as long reads twice as many bytes.
TEST(splitter, SearchWorkIsLinear) {
  std::mt19937 rng(99);
  const std::string base = random_markdown(rng, 20000);
  auto work = [](const std::string& text) {
    SeparatorSearch search(text);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      end = end == std::string::npos ? text.size() : end + 1;
      search.find_cut(end > 1000 ? end - 500 : end, 0);
      start = end;
    }
    return search.bytes_scanned();
  };
  const double once = static_cast<double>(work(base));
  const double twice = static_cast<double>(work(base + base));
  EXPECT_GT(once, 0.9 * static_cast<double>(base.size()) - 1000);
  EXPECT_NEAR(twice / once, 2.0, 0.1);
}

}  // namespace
}  // namespace brivel
