#include "convert/main_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "convert/mod.h"
#include "test_support.h"

namespace brivel {
namespace {

ConvertOptions main_content(ConvertOptions options = {}) {
  if (!options.plugins) options.plugins.emplace();
  options.plugins->mainContent = true;
  return options;
}

// The chosen Markdown; a stream must return all of it from finish, and the
// same at any chunk size.
std::string md(std::string_view html, const ConvertOptions& options = main_content()) {
  const std::string whole = testing::to_markdown(html, options);
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{64}}) {
    auto stream = create_stream(options);
    for (size_t pos = 0; pos < html.size(); pos += chunk) {
      EXPECT_EQ(feed_chunk(*stream, html.substr(pos, chunk)), "") << "chunk " << chunk << " at " << pos;
    }
    EXPECT_EQ(finish_stream(*stream), whole) << "chunk " << chunk;
    EXPECT_EQ(finish_stream(*stream), "") << "a second finish";
  }
  return whole;
}

// Paragraphs long enough to count, with commas as running text has.
const std::string kP1 =
    "<p>The council met on Tuesday, after weeks of delay, and agreed the budget for the coming year.</p>";
const std::string kP2 =
    "<p>Residents, who had filled the hall, asked about the library, the pool and the roads.</p>";
const std::string kP3 = "<p>A second meeting, set for March, will hear the plans for the old market, in full.</p>";
const std::string kP1Md =
    "The council met on Tuesday, after weeks of delay, and agreed the budget for the coming year.";
const std::string kP2Md = "Residents, who had filled the hall, asked about the library, the pool and the roads.";
const std::string kP3Md = "A second meeting, set for March, will hear the plans for the old market, in full.";

const std::string kNav =
    "<nav><ul><li><a href='/'>Home</a></li><li><a href='/news'>News</a></li><li><a href='/sport'>Sport</a></li>"
    "</ul></nav>";
const std::string kSidebar =
    "<div class='sidebar'><h3>Popular</h3><ul><li><a href='/a'>A story that many read today</a></li>"
    "<li><a href='/b'>Another story, also read</a></li></ul></div>";
const std::string kFooter = "<footer><p>Copyright 2026, the town paper, all rights reserved, no reuse.</p></footer>";

TEST(main_content, ArticleWithoutNavigationSidebarAndFooter) {
  const std::string html = "<html><head><title>Budget</title></head><body>" + kNav + "<div id='wrap'><article>" +
                           kP1 + kP2 + kP3 + "</article>" + kSidebar + "</div>" + kFooter + "</body></html>";
  EXPECT_EQ(md(html), kP1Md + "\n\n" + kP2Md + "\n\n" + kP3Md);
  // The plain conversion keeps all of it.
  EXPECT_NE(testing::to_markdown(html).find("Popular"), std::string::npos);
}

TEST(main_content, HeadingAndBylineInTheArticleHeaderStay) {
  const std::string html =
      "<body>" + kNav +
      "<article><header><h1>Budget agreed</h1><p class='byline'>By A. Writer</p>"
      "<div class='share-bar'><a href='/s/fb'>Facebook</a> <a href='/s/x'>X</a> <a href='/s/m'>Mail</a></div>"
      "</header><div class='story-body'>" +
      kP1 + kP2 + kP3 + "</div></article>" + kFooter + "</body>";
  EXPECT_EQ(md(html), "# Budget agreed\n\nBy A. Writer\n\n" + kP1Md + "\n\n" + kP2Md + "\n\n" + kP3Md);
  // A byline that is mostly a link stays when the link is to its author.
  const std::string linked = "<body>" + kNav + "<article><header><h1>Budget agreed</h1><div>By <a rel='author' "
                             "href='/a'>A. Writer</a></div><div><a href='/s/fb'>Facebook</a> <a href='/s/x'>X</a>"
                             "</div></header><div class='story-body'>" + kP1 + kP2 + kP3 + "</div></article></body>";
  EXPECT_EQ(md(linked), "# Budget agreed\n\nBy [A. Writer](/a)\n\n" + kP1Md + "\n\n" + kP2Md + "\n\n" + kP3Md);
}

TEST(main_content, SiblingBlocksOfTheContentJoinIt) {
  // Two long blocks side by side under one parent: both are the article.
  const std::string two = "<body>" + kNav + "<div><section>" + kP1 + kP2 + "</section><section>" + kP3 + kP1 +
                          "</section></div>" + kFooter + "</body>";
  EXPECT_EQ(md(two), kP1Md + "\n\n" + kP2Md + "\n\n" + kP3Md + "\n\n" + kP1Md);
  // A comment thread beside the article does not, however long.
  const std::string comments = "<body><div><article>" + kP1 + kP2 + "</article><div id='comments'>" + kP3 + kP3 +
                               kP3 + "</div></div></body>";
  EXPECT_EQ(md(comments), kP1Md + "\n\n" + kP2Md);
}

TEST(main_content, InALayoutTableTheCellsOfTheContentRowJoinByTheirText) {
  // The side column's notes sit in a table of their own, too deep for the
  // scores to reach: it joins by its share of text, not mostly links. The
  // menu column (all links) and a thin one do not.
  const std::string side =
      "<table><tr><td><b>Today</b> the market opens at nine and closes at four, <a href='/m'>the map</a></td></tr>"
      "<tr><td><b>Weather</b> dry and mild for the whole of the week, with a little wind</td></tr>"
      "<tr><td><b>Events</b> a band plays in the square on Friday night, <a href='/e'>details</a></td></tr></table>";
  const std::string html = "<body><table><tr><td><a href='/'>Home</a><br><a href='/n'>News</a><br>"
                           "<a href='/s'>Sport</a></td><td>" + kP1 + kP2 + kP3 + "</td><td>x</td><td>" + side +
                           "</td></tr></table></body>";
  // A cell's paragraphs stand on its one line, a table nested in it is
  // written as HTML; the cell's own "|" goes.
  EXPECT_EQ(md(html), kP1Md + " " + kP2Md + " " + kP3Md +
                          "\n\n<table><tr><td>**Today** the market opens at nine and closes at four, [the map](/m)"
                          "</td></tr><tr><td>**Weather** dry and mild for the whole of the week, with a little wind"
                          "</td></tr><tr><td>**Events** a band plays in the square on Friday night, [details](/e)"
                          "</td></tr></table>");
  // Cells beside the content outside a table layout do not join so: a
  // division beside the article needs its own score.
  const std::string divs = "<body><div><div>" + kP1 + kP2 + kP3 + "</div><div>" + side + "</div></div></body>";
  EXPECT_EQ(md(divs), kP1Md + "\n\n" + kP2Md + "\n\n" + kP3Md);
}

TEST(main_content, NoParagraphToGoByGivesTheWholePage) {
  const std::string html = "<html><head><title>Links</title></head><body>" + kNav +
                           "<div><a href='/x'>Short</a> <a href='/y'>Links</a></div></body></html>";
  EXPECT_EQ(md(html), "- [Home](/)\n- [News](/news)\n- [Sport](/sport)\n\n[Short](/x) [Links](/y)");
  EXPECT_EQ(md(""), "");
}

TEST(main_content, BoilerplateInsideTheArticleIsCutFiguresTablesAndCodeStay) {
  const std::string html =
      "<body><article>" + kP1 +
      "<div class='share'><a href='/s/1'>Share</a> <a href='/s/2'>Tweet</a></div>"
      "<figure><img src='/m.png' alt='Map'><figcaption>The market</figcaption></figure>" +
      kP2 +
      "<table><tr><th>Item</th><th>Cost</th></tr><tr><td>Pool</td><td>10</td></tr></table>"
      "<pre><code>total = 10</code></pre>"
      "<div class='related'><h3>Related</h3><ul><li><a href='/r1'>Older budget story</a></li>"
      "<li><a href='/r2'>Another older story</a></li></ul></div>" +
      kP3 + "<form><input name='q'><button>Subscribe</button></form></article></body>";
  EXPECT_EQ(md(html), kP1Md + "\n\n![Map](/m.png)\n\n_The market_\n\n" + kP2Md +
                          "\n\n| Item | Cost |\n| --- | --- |\n| Pool | 10 |\n\n```\ntotal = 10\n```\n\n" + kP3Md);
}

TEST(main_content, ADivisionOfRunningTextIsAParagraphWhateverItsClassSays) {
  // "media" and "meta" in a class cut a container, not a caption or a
  // note that holds no block and is not mostly links.
  const std::string html =
      "<body><article>" + kP1 +
      "<div class='media-container'><div class='image'><img src='/m.png'></div></div>"
      "<div class='media-caption'>The old market, seen from the river, in 1910</div>" +
      kP2 + "<div class='meta-links'><a href='/t/1'>Budget</a> <a href='/t/2'>Council</a></div>" + kP3 +
      "</article></body>";
  EXPECT_EQ(md(html), kP1Md + "\n\nThe old market, seen from the river, in 1910\n\n" + kP2Md + "\n\n" + kP3Md);
}

TEST(main_content, AHeadingLeftLastWithoutItsSectionGoesToo) {
  const std::string related =
      "<div class='related-links'><a href='/1'>One older story</a> <a href='/2'>Another</a></div>";
  EXPECT_EQ(md("<body><article>" + kP1 + "<h2>Plans</h2>" + kP2 + kP3 + "<h2>More stories</h2>" + related +
               "</article></body>"),
            kP1Md + "\n\n## Plans\n\n" + kP2Md + "\n\n" + kP3Md);
  // Not when its section stays.
  EXPECT_EQ(md("<body><article>" + kP1 + kP2 + "<h2>Plans</h2>" + related + kP3 + "</article></body>"),
            kP1Md + "\n\n" + kP2Md + "\n\n## Plans\n\n" + kP3Md);
}

TEST(main_content, CutsNeverTearAListQuoteOrCodeBlock) {
  // Boilerplate that sits inside a list item, a quote or a code block has
  // no block boundary of its own: it stays, and the Markdown stays whole.
  const std::string html = "<body><article>" + kP1 +
                           "<ul><li>First point<div class='share'><a href='/s'>Share</a></div></li>"
                           "<li>Second point</li></ul>"
                           "<blockquote><div class='share'><a href='/q'>Share</a></div>Quoted words</blockquote>" +
                           kP2 + kP3 + "</article></body>";
  EXPECT_EQ(md(html), kP1Md + "\n\n- First point [Share](/s)\n- Second point\n\n> [Share](/q)\n>\n> Quoted words\n\n" +
                          kP2Md + "\n\n" + kP3Md);
}

TEST(main_content, FrontMatterStillComesFromTheHead) {
  PluginOptions plugins;
  plugins.frontmatter.emplace();
  ConvertOptions options;
  options.plugins = plugins;
  const std::string html = "<html><head><title>Budget</title><meta name='author' content='A. Writer'></head><body>" +
                           kNav + "<article>" + kP1 + kP2 + "</article>" + kFooter + "</body></html>";
  const ConversionResult result = convert_document(html, main_content(options));
  EXPECT_EQ(result.markdown, "---\ntitle: Budget\nmeta:\n  author: \"A. Writer\"\n---\n\n" + kP1Md + "\n\n" + kP2Md);
  ASSERT_TRUE(result.frontmatter);
  EXPECT_EQ(result.frontmatter->size(), 2u);
  EXPECT_EQ(md(html, main_content(options)), result.markdown);
  // A second head inside the article writes the block again, with all
  // collected so far: it comes first, once.
  const std::string twice = "<html><head><title>A</title></head><body><article>" + kP1 + kP2 +
                            "<head><title>B</title></head>" + kP3 + "</article></body></html>";
  EXPECT_EQ(md(twice, main_content(options)), "---\ntitle: B\n---\n\n" + kP1Md + "\n\n" + kP2Md + "\n\n" + kP3Md);
}

TEST(main_content, ExtractionSeesTheWholePage) {
  PluginOptions plugins;
  plugins.extraction = std::vector<std::string>{"a"};
  ConvertOptions options;
  options.plugins = plugins;
  const std::string html = "<body>" + kNav + "<article>" + kP1 + kP2 + "</article></body>";
  const ConversionResult result = convert_document(html, main_content(options));
  EXPECT_EQ(result.markdown, kP1Md + "\n\n" + kP2Md);
  ASSERT_TRUE(result.extracted);
  EXPECT_EQ(result.extracted->size(), 3u);
}

TEST(main_content, ReplacesIsolation) {
  PluginOptions plugins;
  plugins.isolateMain = true;
  ConvertOptions options;
  options.plugins = plugins;
  // Isolation alone would keep the sidebar inside main and drop the
  // article's first paragraph before the heading.
  const std::string html = "<body><main><div>" + kP1 + "<h2>Plans</h2>" + kP2 + kP3 + "</div>" + kSidebar +
                           "</main></body>";
  EXPECT_EQ(md(html, main_content(options)), kP1Md + "\n\n## Plans\n\n" + kP2Md + "\n\n" + kP3Md);
}

TEST(main_content, FragmentLinksAreSettledInTheChosenMarkdown) {
  ConvertOptions options;
  options.clean.emplace().fragments = true;
  const std::string html = "<body>" + kNav +
                           "<article><p><a href='#plans'>Plans</a>, below, and more text to count.</p>" +
                           kP1 + "<h2 id='plans'>Plans</h2>" + kP2 + "<p><a href='#elsewhere'>Elsewhere</a>, kept as "
                           "a link, with text enough.</p></article></body>";
  EXPECT_EQ(md(html, main_content(options)),
            "Plans, below, and more text to count.\n\n" + kP1Md + "\n\n## Plans\n\n" + kP2Md +
                "\n\n[Elsewhere](#elsewhere), kept as a link, with text enough.");
}

TEST(main_content, HiddenAndUnlikelyBlocksDoNotCount) {
  // A long hidden block and a long comment thread lose to a shorter article.
  const std::string html = "<body><div hidden>" + kP1 + kP2 + kP3 + kP1 + "</div><div class='comment-list'>" + kP1 +
                           kP2 + kP3 + kP1 + "</div><div class='post'>" + kP2 + kP3 + "</div></body>";
  EXPECT_EQ(md(html), kP2Md + "\n\n" + kP3Md);
}

TEST(main_content, TextAnInlineElementHidesIsCutOut) {
  // A formula's hidden markup beside its picture, a collapsed note: the
  // sentence closes up around them, and a space before one stays when no
  // space follows it. aria-hidden hides from screen readers only: the
  // picture stays.
  const std::string html =
      "<body><article>" + kP1 +
      "<p>The matrix <span style='display: none'><math><mi>A</mi></math></span><img src='/a.svg' alt='A' "
      "aria-hidden='true'> is Hermitian<span hidden> (see the note)</span>, and so, being square, is its "
      "transpose.</p>" +
      kP2 + "</article></body>";
  EXPECT_EQ(md(html), kP1Md + "\n\nThe matrix ![A](/a.svg) is Hermitian, and so, being square, is its transpose.\n\n" +
                          kP2Md);
  // A formula shown in MathML keeps what it shows, not its annotation.
  const std::string math = "<body><article>" + kP1 +
                           "<p>The value <math><semantics><mi>x</mi><annotation encoding='application/x-tex'>"
                           "x^{2}</annotation></semantics></math> grows, and grows, and grows again.</p>" +
                           kP2 + "</article></body>";
  EXPECT_EQ(md(math), kP1Md + "\n\nThe value x grows, and grows, and grows again.\n\n" + kP2Md);
  // Inside a hidden block, and beside the filter, nothing changes.
  PluginOptions plugins;
  plugins.filter.emplace().exclude = std::vector<std::string>{"nav"};
  ConvertOptions options;
  options.plugins = plugins;
  EXPECT_EQ(md(html, main_content(options)), md(html));
}

TEST(main_content, ParagraphsLeftOutsideEveryBlockStillMakeTheContent) {
  // The stray end tag closes every open element; the paragraphs after it
  // stand outside any block.
  const std::string html = "<body>" + kNav + "<div><div></input>" + kP1 + kP2 + kP3 + "</div></div>" + kSidebar +
                           "</body>";
  EXPECT_EQ(md(html), kP1Md + "\n\n" + kP2Md + "\n\n" + kP3Md);
}

TEST(main_content, PastTheRecordBoundTheWholePageComesAsItIs) {
  // An article, then empty blocks. Short of the bound the article is
  // chosen; past it the records are let go at once, none is made again,
  // and the page comes whole, as the plain conversion writes it.
  const auto page = [](size_t blocks) {
    std::string html = "<body>" + kNav + "<article>" + kP1 + kP2 + "</article>";
    html.reserve(html.size() + blocks * 11 + 7);
    for (size_t i = 0; i < blocks; ++i) html += "<div></div>";
    return html + "</body>";
  };
  EXPECT_EQ(testing::to_markdown(page(kMaxContentRecords - 100), main_content()), kP1Md + "\n\n" + kP2Md);
  const std::string over = page(kMaxContentRecords);
  const std::string plain = testing::to_markdown(over);
  EXPECT_EQ(testing::to_markdown(over, main_content()), plain);

  auto stream = create_stream(main_content());
  const MainContentState& m = stream->state->plugins.mainContent;
  size_t most = 0;
  bool let_go = false;
  for (size_t pos = 0; pos < over.size(); pos += 65536) {
    EXPECT_EQ(feed_chunk(*stream, std::string_view(over).substr(pos, 65536)), "");
    most = std::max(most, m.blocks.capacity());
    if (m.overflow) {
      let_go = true;
      EXPECT_EQ(m.blocks.capacity(), 0u) << "at " << pos;
    }
  }
  EXPECT_TRUE(let_go);
  EXPECT_LE(most, kMaxContentRecords);
  EXPECT_EQ(finish_stream(*stream), plain);
}

// Whether no character is split: every lead byte has its continuation
// bytes and no continuation byte stands alone.
bool whole_characters(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

TEST(main_content, CorpusPagesChooseSomethingAndStreamsAgree) {
  PluginOptions plugins;
  plugins.frontmatter.emplace();
  ConvertOptions with_matter;
  with_matter.plugins = plugins;
  for (const auto& [name, html] : testing::corpus_pages()) {
    const ConvertOptions options = main_content();
    const std::string whole = testing::to_markdown(html, options);
    EXPECT_LE(whole.size(), testing::to_markdown(html).size() + 64) << name;
    EXPECT_TRUE(whole_characters(whole)) << name;
    EXPECT_EQ(testing::stream_markdown(html, 4096, options), whole) << name;
    // The front matter block stays whole, first.
    const std::string matter = testing::to_markdown(html, main_content(with_matter));
    if (matter.rfind("---\n", 0) == 0) {
      const size_t close = matter.find("\n---", 3);
      ASSERT_NE(close, std::string::npos) << name;
      EXPECT_TRUE(close + 4 == matter.size() || matter.compare(close + 4, 2, "\n\n") == 0) << name;
    }
  }
}

// A table whose own markup a plugin skipped still starts a new header row.
TEST(tables, SkippedTableMarkupStillStartsItsHeaderRow) {
  PluginOptions plugins;
  plugins.filter.emplace().include = std::vector<std::string>{"tr"};
  ConvertOptions options;
  options.plugins = plugins;
  EXPECT_EQ(testing::to_markdown("<table><tr><th>a</th></tr><tr><td>b</td></tr></table>"
                                 "<table><tr><th>c</th></tr><tr><td>d</td></tr></table>",
                                 options),
            "| a |\n| --- |\n| b |\n| c |\n| --- |\n| d |");
}

}  // namespace
}  // namespace brivel
