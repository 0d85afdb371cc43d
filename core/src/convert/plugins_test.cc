#include "convert/plugins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "convert/mod.h"
#include "test_support.h"

namespace brivel {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Options other than the plugins keep their defaults, so a difference in output comes from the
// plugins under test.
ConvertOptions with(PluginOptions plugins) {
  ConvertOptions options;
  options.plugins = std::move(plugins);
  return options;
}

// For tests that look at the Markdown alone. Tests that also need records or front matter call
// convert_document and read the whole result.
std::string md(std::string_view html, PluginOptions plugins) {
  return testing::to_markdown(html, with(std::move(plugins)));
}

// The filter object is created even when both lists are empty, and its presence alone turns on the
// hidden-content test; filter({}) is therefore the way to test hiding without selectors. An empty
// list is left unset here, so a test for a list that is present but empty must set it itself. An
// unset process_children leaves the choice to the converter.
PluginOptions filter(std::vector<std::string> include, std::vector<std::string> exclude = {},
                     std::optional<bool> process_children = {}) {
  PluginOptions plugins;
  FilterOptions& f = plugins.filter.emplace();
  if (!include.empty()) f.include = std::move(include);
  if (!exclude.empty()) f.exclude = std::move(exclude);
  f.processChildren = process_children;
  return plugins;
}

// Sets no filter, so hidden elements are converted as ordinary ones unless the test adds a filter
// object.
PluginOptions extraction(std::vector<std::string> selectors) {
  PluginOptions plugins;
  plugins.extraction = std::move(selectors);
  return plugins;
}

// The plugin is on even without arguments. An empty field list is left unset, while meta_fields is
// passed through as given, so a test can tell an absent list from an empty one.
PluginOptions frontmatter(Fields additional = {}, std::optional<std::vector<std::string>> meta_fields = {}) {
  PluginOptions plugins;
  FrontmatterOptions& f = plugins.frontmatter.emplace();
  if (!additional.empty()) f.additionalFields = std::move(additional);
  f.metaFields = std::move(meta_fields);
  return plugins;
}

// Sets no filter either, so what is missing from the output was dropped by isolation and not by
// the hidden-content test.
PluginOptions isolate() {
  PluginOptions plugins;
  plugins.isolateMain = true;
  return plugins;
}

// Hiding in these tests comes from class names alone: without a filter object, style and hidden
// attributes have no effect.
PluginOptions tailwind() {
  PluginOptions plugins;
  plugins.tailwind = true;
  return plugins;
}

// One line per record: selector | tagName | textContent | name=value,...
std::vector<std::string> records(const ConversionResult& result) {
  // An absent record list gives the same empty vector as an empty one would. A test that cares
  // about the difference must look at result.extracted itself.
  std::vector<std::string> lines;
  if (!result.extracted) return lines;
  for (const auto& e : *result.extracted) {
    // Each part is copied into an owned string, so the lines stay valid after the result is gone.
    std::string line = std::string(e.selector) + "|" + std::string(e.tagName) + "|" + std::string(e.textContent) + "|";
    for (size_t i = 0; i < e.attributes.size(); ++i) {
      if (i) line += ",";
      // An attribute without a value shows as its name and a bare equals sign, for example
      // "data-x=", the same as one with an empty value.
      line += std::string(e.attributes[i].first) + "=" + std::string(e.attributes[i].second);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The temporary result lives until records() has returned, and the lines own their text, so
// nothing returned here refers to the destroyed result.
std::vector<std::string> extract(std::string_view html, PluginOptions plugins) {
  return records(convert_document(html, with(std::move(plugins))));
}

// ---------------------------------------------------------------------------
// Hidden content and the filter.

TEST(plugins_hidden, AttributesDecideUnderAnyFilterObject) {
  struct Case {
    const char* attributes;
    bool hidden;
  };
  // The style test is a plain byte search with at most one space after the colon: "display: none"
  // hides, while two spaces, a space before the colon or upper case do not. The attribute name may
  // be in any case. For the hidden attribute the value matters just for "until-found", compared
  // without regard to case but in full, so a trailing space makes the element hidden again.
  const Case cases[] = {
      {R"(style="display:none")", true},
      {R"(style="x;display:none;y")", true},
      {R"(style="color:red; visibility: hidden")", true},
      {R"(style="position:absolute")", true},
      {R"(style="position: fixed")", true},
      {R"(STYLE="display: none")", true},
      {R"(style="DISPLAY:NONE")", false},
      {R"(style="display : none")", false},
      {R"(style="position:relative")", false},
      // Found anywhere, inside longer words too, with one space at most.
      {R"(style="xdisplay:nonex")", true},
      {R"(style="a:b;c: d;position:fixedly")", true},
      {R"(style="display:  none")", false},
      {R"(style=":none;display:")", false},
      {"hidden", true},
      {R"(hidden="")", true},
      {R"(hidden="false")", true},
      {R"(Hidden="yes")", true},
      {R"(hidden="until-found")", false},
      {R"(hidden="UNTIL-FOUND")", false},
      {R"(hidden="until-found ")", true},
  };
  for (const auto& c : cases) {
    // The div holds a nested paragraph, an inline element and the text "d" after the nested close,
    // so a hidden case proves that the whole subtree goes. The last paragraph proves that output
    // resumes after the close.
    const std::string html = std::string("<p>a</p><div ") + c.attributes + "><p>b<b>c</b></p>d</div><p>e</p>";
    EXPECT_EQ(md(html, filter({})), c.hidden ? "a\n\ne" : "a\n\nb**c**\n\nd\n\ne") << c.attributes;
  }
  // Without a filter object hidden elements are ordinary elements.
  EXPECT_EQ(md(R"(<p>a</p><div style="display:none" hidden>b</div>)", tailwind()), "a\n\nb");
  // Here no plugin is set at all, as against the line above, where another plugin is on but the
  // filter is not.
  EXPECT_EQ(testing::to_markdown(R"(<p hidden>a</p>)"), "a");
}

TEST(plugins_hidden, SubtreeEndsAtTheCloseOfTheOuterHiddenElement) {
  // The inner hidden element does not restart the subtree, so its close
  // does not end it.
  EXPECT_EQ(md("<div hidden><p hidden>x</p><p>y</p></div><p>z</p>", filter({})), "z");
  // The sibling after the hidden div is written although their common parent is still open: hiding
  // ends with the hidden element, not with its container.
  EXPECT_EQ(md("<section><div hidden>x</div><p>y</p></section>", filter({})), "y");
}

TEST(plugins_filter, IncludeKeepsMatchesAndTheirContent) {
  // "intro" and "tail" are direct text of body, and "lead" is direct text of the article, so the
  // expectations tell text that follows its own parent's decision from text in child elements.
  const std::string page =
      "<html><head><title>T</title></head><body>intro<p>out</p>"
      "<article>lead<h2>In</h2><p>text <b>bold</b></p></article>tail</body></html>";
  EXPECT_EQ(md(page, filter({"article"})), "lead\n\n## In\n\ntext **bold**");
  // Without processChildren only the elements that match themselves stay.
  EXPECT_EQ(md(page, filter({"article"}, {}, false)), "lead");
  // The paragraph matches nothing and is dropped, yet the b inside it is still tested and kept. It
  // joins "lead" without a blank line because the dropped paragraph writes no block spacing.
  EXPECT_EQ(md(page, filter({"article", "b"}, {}, false)), "lead**bold**");
  // An empty include list is no include test.
  EXPECT_EQ(md("<p>a</p><div>b</div>", filter({})), "a\n\nb");
  PluginOptions empty_include = filter({});
  // The helper never produces this state: an include list that is present and holds no selector.
  // If it counted as a test that nothing can pass, the output would be empty.
  empty_include.filter->include.emplace();
  EXPECT_EQ(md("<p>a</p><div>b</div>", empty_include), "a\n\nb");
}

TEST(plugins_filter, ExcludeWinsOverIncludeForTheWholeSubtree) {
  // The class is one token among two, and the span shows that inline children are dropped like
  // block ones.
  EXPECT_EQ(md(R"(<p>a</p><div class="ad x"><p>b</p><span>c</span></div><p>d</p>)", filter({}, {".ad"})),
            "a\n\nd");
  // Turning processChildren off narrows what an include keeps but does not free the children of an
  // excluded element.
  EXPECT_EQ(md(R"(<p>a</p><div class="ad"><p>b</p></div>)", filter({}, {".ad"}, false)), "a");
  // Matching include and exclude at once: removed; include inside an
  // excluded element: removed.
  EXPECT_EQ(md(R"(<article class="ad">x</article><nav><article>y</article></nav><article>z</article>)",
               filter({"article"}, {".ad", "nav"})),
            "z");
}

TEST(plugins_filter, ElementsLeftOutsideADroppedOneByImpliedClosesKeepTheirOwnTests) {
  // Inside an excluded or hidden element nothing is read from the
  // attributes of its descendants; an element whose opening first closes
  // that element (an implied close, or the end of head) is tested on its own.
  const PluginOptions plugins = filter({}, {".ad"});
  // When the second item is opened, the top of the stack is still the excluded first one, which is
  // about to be closed by it. If the second were judged as lying inside the first, its own class
  // would go unread and "b" could be written after the close.
  EXPECT_EQ(md(R"(<ul><li class="ad">a<li class="ad">b<li>c</ul>)", plugins), "- c");
  // The same with a hidden element on the stack: the second paragraph ends the hidden one and is
  // dropped for its own class, and the third, which has neither, is kept.
  EXPECT_EQ(md(R"(<p hidden>a<p class="ad">b<p>c)", plugins), "c");
  EXPECT_EQ(md(R"(<p class="ad">a<span class="x">b</span><p style="display:none">c<p>d)", plugins), "d");
  // The paragraph ends the excluded head. It is then dropped for its own class, while "y" shows
  // that the exclusion of head does not reach past head's end.
  EXPECT_EQ(md(R"(<html><head class="ad"><title>t</title><p class="ad">x</p><p>y</p>)", plugins), "y");
  // A record can still be made of an element inside an excluded one.
  PluginOptions extracting = plugins;
  // Added to a copy, so the filter under test stays as it was and the selector of the record is
  // the single difference.
  extracting.extraction = std::vector<std::string>{".k"};
  const ConversionResult result = convert_document(R"(<div class="ad"><span class="k">s</span></div>t)", with(extracting));
  EXPECT_EQ(result.markdown, "t");
  EXPECT_EQ(records(result), (std::vector<std::string>{".k|span|s|class=k"}));
}

TEST(plugins_filter, AttributesSpelledAnyWayReachTheTests) {
  // Under a filter most elements' attributes are never parsed; these are.
  const PluginOptions plugins = filter({}, {".ad", "#comments", "[aria-hidden=true]"});
  // The reference &#97; decodes to "a", which makes the class "ad"; the other dropped paragraphs
  // use upper-case names, unquoted values or a style. The last one is a near miss in three ways:
  // "adx" is a longer token, and "AD", "Comments" and "TRUE" differ in case from the selectors, so
  // values are compared exactly even though attribute names are not.
  EXPECT_EQ(md(R"(<p class="&#97;d">a</p><p ID=comments>b</p><p ARIA-HIDDEN=true>c</p><p class="x ad">d</p>)"
               R"(<p Style="position: fixed">e</p><p class="adx AD" id="Comments" aria-hidden=TRUE>f</p>)",
               plugins),
            "f");
}

TEST(plugins_filter, ClassTokensAreSeparatedByAnyWhiteSpace) {
  struct Case {
    const char* classes;
    bool excluded;
  };
  // Tokens are split at Unicode white space as well as at ASCII, while a letter of several bytes
  // such as U+00E9 belongs to the token it touches. The literal with U+00A0 is written in two
  // pieces because "a" and "d" are hexadecimal digits and would otherwise be read as part of the
  // escape.
  const Case cases[] = {
      {"x\tad", true},
      {"\nsidebar\r", true},
      {"x\xC2\xA0" "ad", true},         // U+00A0
      {"x\xE3\x80\x80sidebar", true},  // U+3000
      {"\xC3\xA9 ad", true},
      {"ad\xC3\xA9", false},
      {"adx side-bar", false},
      {"", false},
      {" \t ", false},
  };
  for (const auto& c : cases) {
    for (const char* tag : {"div", "a"}) {  // attributes screened, and parsed for the tag's rule
      const std::string html = std::string("<p>a</p><") + tag + " class=\"" + c.classes + "\">b</" + tag + "><p>c</p>";
      EXPECT_EQ(md(html, filter({}, {".ad", ".sidebar"})), c.excluded ? "a\n\nc" : "a\n\nb\n\nc") << html;
    }
  }
}

TEST(plugins_filter, TextOutsideEveryElementIsNotFiltered) {
  // The leading text has no parent element that could have failed the include test, so it is
  // written although it matches no selector; the div's text has such a parent and is dropped.
  EXPECT_EQ(md("lead<p>x</p><div>y</div>", filter({"p"})), "lead\n\nx");
}

TEST(plugins_filter, SuppressedElementsWriteNoOverrideMarkup) {
  PluginOptions plugins = filter({}, {".x"});
  TagOverride strong;
  strong.name = "strong";
  strong.enter = "<<";
  strong.exit = ">>";
  plugins.tagOverrides = std::vector<TagOverride>{strong};
  // Both elements fall under the same override. The suppressed one must lose its markers together
  // with its text, or the output would end in an empty "<<>>".
  EXPECT_EQ(md(R"(<p><strong>a</strong> <strong class="x">b</strong></p>)", plugins), "<<a>>");
}

// ---------------------------------------------------------------------------
// Extraction.

TEST(plugins_extraction, RecordsCompleteInCloseOrder) {
  // Record text has the outer white space trimmed and carries no Markdown: the i element adds its
  // words but no emphasis marks.
  EXPECT_EQ(extract("<h2>One</h2><p>x</p><h2> Two <i>and</i> more </h2>", extraction({"h2"})),
            (std::vector<std::string>{"h2|h2|One|", "h2|h2|Two and more|"}));
  // The article opens first but closes last, so its record comes last. Its text is the runs of
  // both paragraphs joined with nothing between them.
  EXPECT_EQ(extract("<article><p>One</p><p>Two</p></article>", extraction({"article", "p"})),
            (std::vector<std::string>{"p|p|One|", "p|p|Two|", "article|article|OneTwo|"}));
  // Left open at the end of the input: innermost first.
  EXPECT_EQ(extract("<div id=d><p>x<span>y", extraction({"div", "span", "p"})),
            (std::vector<std::string>{"span|span|y|", "p|p|xy|", "div|div|xy|id=d"}));
}

TEST(plugins_extraction, SeveralRecordsOfOneElementFollowTheSwapRemoveWalk) {
  // The order is not that of the selectors. The pending records are p, .x, #y; finishing p moves
  // the last one, #y, into its place, so #y is next and .x is left for the end.
  EXPECT_EQ(extract(R"(<p class="x" id="y">t</p>)", extraction({"p", ".x", "#y"})),
            (std::vector<std::string>{"p|p|t|class=x,id=y", "#y|p|t|class=x,id=y", ".x|p|t|class=x,id=y"}));
}

TEST(plugins_extraction, CopiesTheParsedAttributeListAndTheSourceText) {
  // One entry per name: the last value, in the place of the first.
  EXPECT_EQ(extract(R"(<a href="/a" CLASS="c &amp; d" HREF="/b" data-x>t</a>)", extraction({" a[href] "})),
            (std::vector<std::string>{" a[href] |a|t|href=/b,class=c & d,data-x="}));
  // The void elements have no content, so their records are complete at once, with empty text and
  // ahead of the paragraph's. The image's alt text does not count as text of the paragraph.
  EXPECT_EQ(extract(R"(<p>a<br class="k">b<img src="/i.png" alt="A"></p>)", extraction({"br", "img", "p"})),
            (std::vector<std::string>{"br|br||class=k", "img|img||src=/i.png,alt=A", "p|p|ab|"}));
}

TEST(plugins_extraction, ValuesWithReferencesReachTheRecordAndTheElementDecoded) {
  // A value decoded for the record list serves the element's own list too:
  // the link's target, and the filter's attribute test (records are made of
  // excluded elements as well).
  PluginOptions plugins = filter({}, {"[data-k=\"x&y\"]"});
  // The record selector matches both links, the filter just the first, so one link exercises the
  // decoded value in the attribute test and the other in the rendered target.
  plugins.extraction = std::vector<std::string>{"a"};
  const ConversionResult result = convert_document(
      R"(<a href="/p?a=1&amp;b=2" data-k="x&amp;y">t</a> <a href="/q?a=1&amp;b=2" data-k="x&amp;z">u</a>)",
      with(plugins));
  EXPECT_EQ(result.markdown, "[u](/q?a=1&b=2)");
  // These two checks must stop the test, because the lines below dereference the optional and
  // index into the list.
  ASSERT_TRUE(result.extracted.has_value());
  ASSERT_EQ(result.extracted->size(), 2u);
  EXPECT_EQ((*result.extracted)[0].attributes.find("href"), std::optional<std::string_view>("/p?a=1&b=2"));
  EXPECT_EQ((*result.extracted)[1].attributes.find("data-k"), std::optional<std::string_view>("x&z"));
}

TEST(plugins_extraction, LinkRecordsTakeTheListTheLinkWasRenderedFrom) {
  // The link's frame holds its whole list: one record takes it over once
  // the link is written, the others of the same element copy it.
  const ConversionResult result = convert_document(
      R"(<p><a href="/x" title="T" class="k">one <a href=/y>two</a><b><a href="/z">3</a></b></p>)",
      with(extraction({"a", "a[href]", ".k"})));
  // The second link starts inside the first, which ends it, so "one" and "two" become neighbours
  // instead of nested links; the space after "one" moves out of the link text.
  EXPECT_EQ(result.markdown, R"([one](/x "T") [two](/y)**[3](/z)**)");
  // The first element has three records and finishes them as a, .k, a[href], by the same order as
  // in the test of several records above. The other two links lack the class and have two records
  // each, and each record still shows the full list.
  EXPECT_EQ(records(result),
            (std::vector<std::string>{"a|a|one|href=/x,title=T,class=k", ".k|a|one|href=/x,title=T,class=k",
                                      "a[href]|a|one|href=/x,title=T,class=k", "a|a|two|href=/y",
                                      "a[href]|a|two|href=/y", "a|a|3|href=/z", "a[href]|a|3|href=/z"}));
}

TEST(plugins_extraction, WholeListsOnlyWhereASelectorCanMatch) {
  // The image keeps what its rule reads, the records their whole lists.
  const ConversionResult result =
      convert_document(R"(<div data-id=7 class=k><img src="/i.png" alt="A" class=k><a href="/x" class=k>t</a></div>)",
                       with(extraction({"a", "[data-id]"})));
  EXPECT_EQ(result.markdown, "![A](/i.png) [t](/x)");
  // The link closes before the div that holds it, so its record is first. The image makes no
  // record, and its class must not turn up in either of the two lists.
  EXPECT_EQ(records(result), (std::vector<std::string>{"a|a|t|href=/x,class=k", "[data-id]|div|t|data-id=7,class=k"}));
}

TEST(plugins_extraction, ListsOfElementsWithoutARecordAreDropped) {
  // The middle paragraph matches nothing, so its attributes are thrown away; the third record
  // shows that nothing of them leaks into the list that follows.
  EXPECT_EQ(extract("<p class=a>one<p class=b>two<p class=a id=x>three", extraction({"p.a"})),
            (std::vector<std::string>{"p.a|p|one|class=a", "p.a|p|three|class=a,id=x"}));
  // Opening the second item closes the first, whose text then follows the
  // second item's attributes in the record list.
  EXPECT_EQ(extract(R"(<ul><li class="a">first<li class="b">second</ul>)", extraction({"li.a"})),
            (std::vector<std::string>{"li.a|li|first|class=a"}));
  // The same page without text in the first item: its record must end up with empty text and must
  // not pick up anything from the second item.
  EXPECT_EQ(extract(R"(<ul><li class="a"><li class="b">second</ul>)", extraction({"li.a"})),
            (std::vector<std::string>{"li.a|li||class=a"}));
}

// Names are told apart by their bytes: short ones whole, longer ones by
// their ends and then in full.
TEST(plugins_extraction, AttributeNamesThatShareLengthAndEndsStayApart) {
  // The two data names have twelve bytes and the same beginning and end, "abcd" and "abdd" differ
  // in one inner byte, and "ab" and "ba" hold the same bytes in another order. A comparison that
  // took any pair for equal would merge two entries. The repeated data-aa-tail is a true
  // duplicate, so 7 replaces 1 in the first place.
  EXPECT_EQ(extract(R"(<p data-aa-tail=1 data-bb-tail=2 abcd=3 abdd=4 ab=5 ba=6 data-aa-tail=7>x</p>)", extraction({"p"})),
            (std::vector<std::string>{"p|p|x|data-aa-tail=7,data-bb-tail=2,abcd=3,abdd=4,ab=5,ba=6"}));
  // Enough names to grow the table several times over.
  std::string html = "<p";
  std::string expected = "p|p|x|";
  // Odd numbers get a long name and even ones a short name, so both kinds are looked up while the
  // table grows. The names are all different, so the record must list 300 entries in source order.
  for (int i = 0; i < 300; ++i) {
    const std::string name = "n" + std::to_string(i) + (i % 2 ? "-long-attribute" : "");
    html += " " + name + "=" + std::to_string(i);
    expected += (i ? "," : "") + name + "=" + std::to_string(i);
  }
  html += ">x</p>";
  EXPECT_EQ(extract(html, extraction({"p"})), (std::vector<std::string>{expected}));
}

TEST(plugins_extraction, IgnoresEveryOtherPluginDecision) {
  PluginOptions plugins = filter({}, {".ad"});
  plugins.extraction = std::vector<std::string>{".ad", "[hidden]", "span"};
  // Each block is dropped from the Markdown for a different reason: an excluded class, the hidden
  // attribute, and a style on the parent of the span. Each still yields its record.
  const ConversionResult result = convert_document(
      R"(<p>keep</p><div class="ad">ad <b>text</b></div><p hidden>secret</p><p style="display:none"><span>deep</span></p>)",
      with(plugins));
  EXPECT_EQ(result.markdown, "keep");
  EXPECT_EQ(records(result),
            (std::vector<std::string>{".ad|div|ad text|class=ad", "[hidden]|p|secret|hidden=", "span|span|deep|"}));
  // Text that the tag's rule drops still reaches the records.
  EXPECT_EQ(extract("<div><script>var a;</script>x</div>", extraction({"div"})),
            (std::vector<std::string>{"div|div|var a;x|"}));
}

// Conversions in a row share the compiled selectors only while their
// selector options are equal.
TEST(plugins_setup, EachConversionUsesItsOwnSelectors) {
  // The three elements differ in what can remove them: class a, class b, or the hidden attribute,
  // which counts only under a filter object. Each option set in the table can thus be told by its
  // output.
  const std::string html = "<p class=\"a\">A</p><p class=\"b\">B</p><i hidden=\"\">C</i>";
  PluginOptions styled = filter({}, {".a"});
  styled.tailwind = true;
  PluginOptions hidden_b = extraction({"i", ".b"});
  hidden_b.filter.emplace();
  // The order of the cases matters, since neighbours differ in their selector options. "exclude
  // .b" and "include .b" use the same selector in different lists, and "no filter" differs from
  // "empty filter" in whether the hidden i is written.
  const struct {
    const char* label;
    PluginOptions plugins;
    const char* markdown;
  } cases[] = {
      {"exclude .a", filter({}, {".a"}), "B"},
      {"exclude .b", filter({}, {".b"}), "A"},
      {"exclude .a again", filter({}, {".a"}), "B"},
      {"include .b", filter({".b"}), "B"},
      {"no filter", extraction({"i"}), "A\n\nB\n\n_C_"},
      {"filter with tailwind", styled, "B"},
      {"empty filter", hidden_b, "A\n\nB"},
  };
  // The second round runs the first case right after the last one and repeats each set after
  // others have been in use, so selectors kept from an earlier conversion would show up as wrong
  // Markdown.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      EXPECT_EQ(md(html, c.plugins), c.markdown);
    }
  }
  EXPECT_EQ(records(convert_document(html, with(extraction({"i"})))), std::vector<std::string>{"i|i|C|hidden="});
  // The selector list names i first, but the paragraph closes first, so its record leads. The
  // hidden i is recorded although the filter object removes it from the Markdown.
  EXPECT_EQ(records(convert_document(html, with(hidden_b))),
            (std::vector<std::string>{".b|p|B|class=b", "i|i|C|hidden="}));
  EXPECT_EQ(records(convert_document(html, with(extraction({".a"})))), std::vector<std::string>{".a|p|A|class=a"});
}

TEST(plugins_extraction, NothingMatchedIsAbsent) {
  const ConversionResult result = convert_document("<p>x</p>", with(extraction({"h1", "div p", "section > p"})));
  EXPECT_FALSE(result.extracted.has_value());
  EXPECT_EQ(result.markdown, "x");
  EXPECT_FALSE(convert_document("<h1>x</h1>", with(filter({}))).extracted.has_value());
}

// ---------------------------------------------------------------------------
// Lists, combinators and `*`.

TEST(plugins_selectors, CombinatorsInTheFilter) {
  const std::string page =
      "<nav><a href=\"/\">Home</a> menu</nav>"
      "<article><p>One <a href=\"/x\">x</a></p><div><p>Deep</p></div><aside><p>Side</p></aside></article>"
      "<footer><p>Foot</p></footer>";
  EXPECT_EQ(md(page, filter({}, {"nav a", "footer"})), "menu\n\nOne [x](/x)\n\nDeep\n\nSide");
  EXPECT_EQ(md(page, filter({"article > p"})), "One [x](/x)");
  EXPECT_EQ(md(page, filter({"article p"}, {"aside p"})), "One [x](/x)\n\nDeep");
  EXPECT_EQ(md(page, filter({"nav, footer"})), "[Home](/) menu\n\nFoot");
  // `*` alone matches every element; under a combinator, any descendant.
  EXPECT_EQ(md(page, filter({}, {"*"})), "");
  EXPECT_EQ(md("<div><p>a</p></div><p>b</p>", filter({}, {"div *"})), "b");
  // The child combinator reads the parent only.
  EXPECT_EQ(md("<ul><li>a<ul><li>b</li></ul></li></ul>", filter({}, {"ul > li > ul"})), "- a");
  EXPECT_EQ(md("<div class=\"post\"><section><p>a</p></section></div><p>b</p>", filter({".post > section p"})),
            "a");
}

TEST(plugins_selectors, CombinatorsAndListsInExtraction) {
  // One record per entry, whichever alternatives match; the source text is
  // the entry's own.
  EXPECT_EQ(extract("<ul class=\"menu\"><li>a</li><li class=\"x\">b</li></ul><ol><li class=\"x\">c</li></ol>",
                    extraction({"ul li.x, ol > li", ".menu > *"})),
            (std::vector<std::string>{".menu > *|li|a|", "ul li.x, ol > li|li|b|class=x", ".menu > *|li|b|class=x",
                                      "ul li.x, ol > li|li|c|class=x"}));
  // Ancestors inside an excluded element are still tested for extraction,
  // attributes and all.
  EXPECT_EQ(extract("<div class=\"ad\"><section data-k=\"1\"><b>x</b></section></div>",
                    [] {
                      PluginOptions plugins = filter({}, {".ad"});
                      plugins.extraction = std::vector<std::string>{"[data-k] b"};
                      return plugins;
                    }()),
            (std::vector<std::string>{"[data-k] b|b|x|"}));
}

// An element opened under a thousand others costs the same tests as one at
// the top: each frame keeps what matched for it and its ancestors.
TEST(plugins_selectors, DeepNestingMatchesOncePerFrame) {
  std::string html;
  for (int i = 0; i < 3000; ++i) html += "<div class=\"d\">";
  html += "<p>x</p>";
  EXPECT_EQ(md(html, filter({".d .d > .d p"})), "x");
  EXPECT_EQ(md(html, filter({}, {"section div p"})), "x");
  EXPECT_EQ(extract(html, extraction({"div > p", "section p"})), (std::vector<std::string>{"div > p|p|x|"}));
}

// Combinators against a plain walk up the tree: random trees of elements
// outside the tag table (no implied closes), each with an id, random
// classes and a random selector of two to four compounds; the elements an
// extraction record is made of must be those the walk finds, and the
// filter must drop them with their content.
TEST(plugins_selectors, CombinatorsAgreeWithAWalkUpTheTree) {
  struct Node {
    int parent;
    std::string tag;
    std::string classes;
  };
  struct Compound {
    std::string tag;  // empty: any
    std::string klass;  // empty: none
    bool child = false;  // joined to the compound before it by '>'
  };
  std::mt19937 rng(17);
  const char* tags[] = {"x-a", "x-b", "x-c"};
  const char* classes[] = {"", "u", "v", "u v"};
  const auto matches = [](const Node& node, const Compound& c) {
    if (!c.tag.empty() && node.tag != c.tag) return false;
    if (c.klass.empty()) return true;
    for (size_t at = 0; at < node.classes.size(); at += 2) {
      if (node.classes.compare(at, 1, c.klass) == 0) return true;
    }
    return false;
  };
  // Whether the compounds up to `k` match with `n` as the subject of k.
  const std::function<bool(const std::vector<Node>&, const std::vector<Compound>&, int, int)> walk =
      [&](const std::vector<Node>& nodes, const std::vector<Compound>& sel, int n, int k) {
        if (!matches(nodes[n], sel[k])) return false;
        if (k == 0) return true;
        if (sel[k].child) return nodes[n].parent >= 0 && walk(nodes, sel, nodes[n].parent, k - 1);
        for (int a = nodes[n].parent; a >= 0; a = nodes[a].parent) {
          if (walk(nodes, sel, a, k - 1)) return true;
        }
        return false;
      };
  for (int round = 0; round < 300; ++round) {
    std::vector<Node> nodes;
    std::string html;
    std::vector<int> open;
    for (int i = 0; i < 60; ++i) {
      while (!open.empty() && rng() % 3 == 0) {
        html += "</" + nodes[open.back()].tag + ">";
        open.pop_back();
      }
      nodes.push_back({open.empty() ? -1 : open.back(), tags[rng() % 3], classes[rng() % 4]});
      html += "<" + nodes.back().tag + " id=\"" + std::to_string(i) + "\" class=\"" + nodes.back().classes + "\">t" +
              std::to_string(i) + " ";
      open.push_back(i);
    }
    std::vector<Compound> sel(2 + rng() % 3);
    std::string source;
    for (size_t k = 0; k < sel.size(); ++k) {
      Compound& c = sel[k];
      if (rng() % 3 != 0) c.tag = tags[rng() % 3];
      if (rng() % 2 == 0) c.klass = rng() % 2 ? "u" : "v";
      c.child = k > 0 && rng() % 2 == 0;
      if (k > 0) source += c.child ? " > " : " ";
      source += (c.tag.empty() ? "*" : c.tag) + (c.klass.empty() ? "" : "." + c.klass);
    }
    std::vector<std::string> expected;
    for (int n = 0; n < static_cast<int>(nodes.size()); ++n) {
      if (walk(nodes, sel, n, static_cast<int>(sel.size()) - 1)) expected.push_back(std::to_string(n));
    }
    std::vector<std::string> found;
    const ConversionResult result = convert_document(html, with(extraction({source})));
    if (result.extracted) {
      for (const auto& e : *result.extracted) found.emplace_back(e.attributes.front().second);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    ASSERT_EQ(found, expected) << source << " on " << html;
    // The filter asks the same question: the text of a matching element
    // and of everything inside it goes.
    std::vector<bool> dropped(nodes.size(), false);
    for (const std::string& id : expected) dropped[std::stoul(id)] = true;
    std::string kept;
    for (size_t n = 0; n < nodes.size(); ++n) {
      if (nodes[n].parent >= 0 && dropped[nodes[n].parent]) dropped[n] = true;
      if (!dropped[n]) kept += (kept.empty() ? "t" : " t") + std::to_string(n);
    }
    EXPECT_EQ(md(html, filter({}, {source})), kept) << source << " on " << html;
  }
}

// The cost of an element's tests does not grow with the number of elements
// open around it: many paragraphs under a deep stack of divs take about
// as long as under a shallow one (a walk over the ancestors would make the
// deep one take several times as long).
TEST(plugins_selectors, TestsDoNotGrowWithTheDepth) {
  const auto seconds = [](size_t depth) {
    std::string html;
    for (size_t i = 0; i < depth; ++i) html += "<div class=\"d\">";
    for (int i = 0; i < 20000; ++i) html += "<p class=\"x\">x</p>";
    PluginOptions plugins = filter({}, {"section .d p", "ul > li > p", "nav p.x"});
    plugins.extraction = std::vector<std::string>{"article p, aside > .x"};
    const ConvertOptions options = with(plugins);
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      const auto start = std::chrono::steady_clock::now();
      const ConversionResult result = convert_document(html, options);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      EXPECT_FALSE(result.markdown.empty());
    }
    return best;
  };
  const double shallow = seconds(100);
  const double deep = seconds(3000);
  EXPECT_LT(deep / shallow, 2.0) << shallow << " s, then " << deep << " s";
}

// ---------------------------------------------------------------------------
// Front matter.

TEST(plugins_frontmatter, BlockAtTheCloseOfHeadAndTheReturnedList) {
  const ConversionResult result = convert_document(
      "<html><head><title>My Page</title><meta name=\"description\" content=\"A page\"></head>"
      "<body><p>Hello</p></body></html>",
      with(frontmatter()));
  // The block quotes both values because they contain spaces, and nests the description under
  // "meta".
  EXPECT_EQ(result.markdown, "---\ntitle: \"My Page\"\nmeta:\n  description: \"A page\"\n---\n\nHello");
  // The returned list is flat and holds the plain values, without the quotes of the block.
  EXPECT_EQ(result.frontmatter, (Fields{{"title", "My Page"}, {"description", "A page"}}));
}

TEST(plugins_frontmatter, MetaCollection) {
  // Each meta tests one rule. A name is preferred to a property, so the second counts as
  // "viewport", which is not collected by default. Names are compared with case, so "Description"
  // is not "description". A missing content gives no entry while an empty one does, the later
  // "keywords" replaces the earlier, and a meta after the close of head is ignored.
  const std::string head =
      "<head><title>Home</title>"
      "<meta property=\"og:title\" content=\"OG\">"
      "<meta name=\"viewport\" property=\"author\" content=\"ignored: name wins\">"
      "<meta name=\"keywords\" content=\"a\">"
      "<meta name=\"Description\" content=\"upper\">"
      "<meta name=\"author\">"
      "<meta name=\"date\" content=\"\">"
      "<meta name=\"keywords\" content=\"b, c\">"
      "</head><meta name=\"author\" content=\"outside head\"><p>x</p>";
  ConversionResult result = convert_document(head, with(frontmatter()));
  // The key og:title is quoted because of its colon, by the same rule as values.
  EXPECT_EQ(result.markdown,
            "---\ntitle: Home\nmeta:\n  date: \n  keywords: \"b, c\"\n  \"og:title\": OG\n---\n\nx");
  // The list holds the entries in their sorted order.
  EXPECT_EQ(result.frontmatter, (Fields{{"title", "Home"}, {"date", ""}, {"keywords", "b, c"}, {"og:title", "OG"}}));

  // The option adds names to the default ones and does not replace them: date, keywords and
  // og:title are still collected. Sorting is by bytes, which puts the upper-case "Description"
  // before the lower-case names.
  result = convert_document(head, with(frontmatter({}, std::vector<std::string>{"Description", "viewport"})));
  EXPECT_EQ(result.frontmatter, (Fields{{"title", "Home"},
                                        {"Description", "upper"},
                                        {"date", ""},
                                        {"keywords", "b, c"},
                                        {"og:title", "OG"},
                                        {"viewport", "ignored: name wins"}}));
}

TEST(plugins_frontmatter, AdditionalFieldsSortedInTheBlockInOptionOrderInTheList) {
  // Only "title" and "description" exactly are skipped.
  const Fields additional = {
      {"zeta", "z"}, {"title", "X"}, {"description", "Y"}, {"Title", "T2"}, {"author", "Ann Lee"}, {"auth", "a"}};
  const ConversionResult result = convert_document(
      "<head><title>T</title><meta name=\"keywords\" content=\"k\"></head><p>x</p>",
      with(frontmatter(additional)));
  // The title comes first, then the additional fields, then the meta group. In byte order "Title"
  // precedes the lower-case keys and "auth" precedes "author".
  EXPECT_EQ(result.markdown,
            "---\ntitle: T\nTitle: T2\nauth: a\nauthor: \"Ann Lee\"\nzeta: z\nmeta:\n  keywords: k\n---\n\nx");
  // The list has another order than the block: title, collected meta entries, then the additional
  // fields as the caller gave them. The skipped "title" and "description" fields appear in
  // neither.
  EXPECT_EQ(result.frontmatter, (Fields{{"title", "T"},
                                        {"keywords", "k"},
                                        {"zeta", "z"},
                                        {"Title", "T2"},
                                        {"author", "Ann Lee"},
                                        {"auth", "a"}}));
  // A key that is also a collected meta name is listed twice, the field last.
  EXPECT_EQ(convert_document("<head><meta name=\"keywords\" content=\"m\"></head>",
                             with(frontmatter({{"keywords", "f"}})))
                .frontmatter,
            (Fields{{"keywords", "m"}, {"keywords", "f"}}));
}

TEST(plugins_frontmatter, YamlQuoting) {
  struct Case {
    const char* content;  // as written in the attribute
    const char* yaml;
  };
  // A space, a colon, a number sign or a line feed puts the value in quotes; a tab or a no-break
  // space does not.
  const Case cases[] = {
      {"plain", "plain"},
      {"say &quot;hi&quot;", "\"say \\\"hi\\\"\""},
      {"a&quot;b", "a\\\"b"},
      {"back\\slash", "back\\slash"},
      {"x:y", "\"x:y\""},
      {"#1", "\"#1\""},
      {"line&#10;feed", "\"line\nfeed\""},
      {"tab&#9;only", "tab\tonly"},
      {"no&#xA0;break", "no\xC2\xA0" "break"},  // only U+0020 counts as a space
  };
  for (const auto& c : cases) {
    // The page is nothing but a head, so the block is the entire output and ends without a blank
    // line after it.
    const std::string html = std::string("<head><meta name=\"author\" content=\"") + c.content + "\"></head>";
    EXPECT_EQ(md(html, frontmatter()), std::string("---\nmeta:\n  author: ") + c.yaml + "\n---") << c.content;
  }
}

TEST(plugins_frontmatter, TitleIsDecodedThenTrimmed) {
  // The reference &#x20; becomes a space only through decoding. Trimming first would leave that
  // space at the end of the title.
  const ConversionResult result =
      convert_document("<head><title> Tom &amp; Jerry&#x20;</title></head>", with(frontmatter()));
  EXPECT_EQ(result.markdown, "---\ntitle: \"Tom & Jerry\"\n---");
  EXPECT_EQ(result.frontmatter, (Fields{{"title", "Tom & Jerry"}}));
  // The last non-empty title wins; an empty one replaces nothing.
  EXPECT_EQ(convert_document("<head><title>A</title><title>B</title><title> </title></head>", with(frontmatter()))
                .frontmatter,
            (Fields{{"title", "B"}}));
}

TEST(plugins_frontmatter, HeadClosedImplicitlyOrAtTheEnd) {
  EXPECT_EQ(md("<head><title>T</title><div>x</div>", frontmatter()), "---\ntitle: T\n---\n\nx");
  EXPECT_EQ(md("<html><head><title>T</title>", frontmatter()), "---\ntitle: T\n---");
  // A title outside head is not captured, and never written; without head
  // no block is written.
  const ConversionResult result = convert_document("<title>T</title><p>x</p>", with(frontmatter({{"k", "v"}})));
  EXPECT_EQ(result.markdown, "x");
  EXPECT_EQ(result.frontmatter, (Fields{{"k", "v"}}));
  EXPECT_EQ(convert_document("<p>x</p>", with(frontmatter())).frontmatter, Fields{});
  EXPECT_FALSE(convert_document("<p>x</p>", with(filter({}))).frontmatter.has_value());
}

TEST(plugins_frontmatter, SecondHeadWritesEverythingCollectedSoFar) {
  // What the first head collected is kept, so the second block repeats the title and adds the
  // author. Each block is written where its head closes, not moved to the start of the output.
  EXPECT_EQ(md("<head><title>A</title></head><p>x</p><head><meta name=author content=B></head><p>y</p>",
               frontmatter()),
            "---\ntitle: A\n---\n\nx\n\n---\ntitle: A\nmeta:\n  author: B\n---\n\ny");
}

TEST(plugins_frontmatter, CollectsUnderFilterAndExtraction) {
  PluginOptions plugins = filter({"article"});
  plugins.frontmatter.emplace();
  plugins.extraction = std::vector<std::string>{"title", "meta"};
  // Neither head nor its children match the include selector, yet the title and meta are collected
  // and the block is written. The filter decides about content, not about front matter.
  const ConversionResult result = convert_document(
      "<head><title>T</title><meta name=author content=A></head><body><p>x</p><article>y</article></body>",
      with(plugins));
  EXPECT_EQ(result.markdown, "---\ntitle: T\nmeta:\n  author: A\n---\n\ny");
  EXPECT_EQ(result.frontmatter, (Fields{{"title", "T"}, {"author", "A"}}));
  // The captured title never reaches extraction records.
  EXPECT_EQ(records(result), (std::vector<std::string>{"title|title||", "meta|meta||name=author,content=A"}));
}

// ---------------------------------------------------------------------------
// Main-content isolation.

TEST(plugins_isolation, MainElementWins) {
  // The heading inside header comes before main but does not start the content. Once main has
  // closed, nothing more is written, whether it is a footer or an ordinary paragraph.
  EXPECT_EQ(md("<html><body><header><h1>Logo</h1><nav>links</nav></header>"
               "<main><h1>Title</h1><p>Body</p></main><footer>foot</footer><p>after</p></body></html>",
               isolate()),
            "# Title\n\nBody");
  // A main nested in the found main ends the content at its own close.
  EXPECT_EQ(md("<main><p>a</p><main><p>b</p></main><p>c</p></main>", isolate()), "a\n\nb");
  // A heading before main starts the content; main then takes over.
  EXPECT_EQ(md("<section><h1>Hero</h1><p>intro</p></section><main><p>m</p></main><p>after</p>", isolate()),
            "# Hero\n\nintro\n\nm");
}

TEST(plugins_isolation, MainDeeperThanFiftyIsNotMain) {
  // With 49 divs the main is still recognised and its close ends the content. With 50 it is an
  // ordinary element: the h1 inside it starts the content instead, and as no footer follows, the
  // paragraph after it is written too.
  for (int divs : {49, 50}) {
    std::string html;
    for (int i = 0; i < divs; ++i) html += "<div>";
    html += "<main><h1>T</h1></main><p>after</p>";
    EXPECT_EQ(md(html, isolate()), divs == 49 ? "# T" : "# T\n\nafter") << divs;
  }
}

TEST(plugins_isolation, FirstHeadingOutsideHeaderUntilANearbyFooter) {
  // The h1 in header is passed over and the one in the article starts the content. The footer ends
  // it for good, so the paragraph after the footer stays out.
  EXPECT_EQ(md("<body><header><h1>Logo</h1></header><article><h1>Story</h1><p>Text</p></article>"
               "<footer>foot</footer><p>late</p></body>",
               isolate()),
            "# Story\n\nText");
  // Text before the heading in the same container is dropped, text after it
  // is written (decided at the moment of the text).
  EXPECT_EQ(md("<div>before<h2>H</h2>after</div>", isolate()), "## H\n\nafter");
  // A footer seven levels below the heading is content; a shallower one ends it.
  EXPECT_EQ(md("<article><h1>A</h1><div><div><div><div><div><div><div><footer>deep</footer>"
               "</div></div></div></div></div></div></div><p>more</p></article><footer>end</footer><p>x</p>",
               isolate()),
            "# A\n\ndeep\n\nmore");
  // The heading is at depth 2 and the footer, inside the article and four divs, at depth 6. Four
  // levels is near enough for the footer to end the content, and its own text is dropped.
  EXPECT_EQ(md("<article><h1>A</h1><div><div><div><div><footer>near</footer></div></div></div></div></article>",
               isolate()),
            "# A");
}

TEST(plugins_isolation, NoMainAndNoHeadingLeavesOnlyTheHead) {
  PluginOptions plugins = isolate();
  plugins.frontmatter.emplace();
  // Front matter is added to show that isolation leaves the head alone: the body has nothing to
  // start the content and is dropped entirely, but the block is still written.
  const ConversionResult result = convert_document(
      "<html><head><title>T</title><meta name=author content=A></head><body><p>x</p><div>y</div></body></html>",
      with(plugins));
  EXPECT_EQ(result.markdown, "---\ntitle: T\nmeta:\n  author: A\n---");
  EXPECT_EQ(result.frontmatter, (Fields{{"title", "T"}, {"author", "A"}}));
  // The second element has a name of the page's own making, which must be dropped like a known
  // tag.
  EXPECT_EQ(md("<p>x</p><my-box>y</my-box>", isolate()), "");
}

TEST(plugins_isolation, NoClosingMarkupWithoutTheOpeningMarkup) {
  // The details opens before the heading: its "<details>" is skipped, so no
  // "</details>" is written at its close, while the text after the heading
  // is content.
  EXPECT_EQ(md("<details>before<h2>H</h2>after</details>", isolate()), "## H\n\nafter");
  // The sub opens and closes before the heading starts the content, so neither its tag nor its
  // text may appear.
  EXPECT_EQ(md("<p>x <sub>y</sub></p><h2>H</h2>", isolate()), "## H");
}

// ---------------------------------------------------------------------------
// Tailwind classes.

TEST(plugins_tailwind, ClassesGiveEmphasisOrHideTheElement) {
  struct Case {
    const char* classes;
    const char* markdown;
  };
  // Among classes without a prefix the later one wins, so "font-bold font-normal" is plain. A
  // breakpoint prefix outranks unprefixed classes in whatever order they are written, and a larger
  // breakpoint outranks a smaller one: xl:italic beats sm:not-italic. The same holds for hiding,
  // so "hidden lg:flex" is shown and "block md:hidden" is not. Other prefixes such as hover are
  // ignored, and class names are compared with case.
  const Case cases[] = {
      {"font-bold", "**Hello**"},
      {"font-bold italic line-through", "***~~Hello~~***"},
      {"italic font-semibold", "***Hello***"},
      {"underline", "~~Hello~~"},
      {"no-underline", "~~Hello~~"},
      {"font-bold font-normal", "Hello"},
      {"font-normal md:font-bold", "**Hello**"},
      {"md:font-bold font-normal", "**Hello**"},
      {"font-bold font-mono", "Hello"},
      {"hover:font-bold", "Hello"},
      {"xl:italic\tsm:not-italic", "*Hello*"},
      {"2xl:not-italic lg:italic", "Hello"},
      {"bold", "**Hello**"},
      {"hidden", ""},
      {"invisible", ""},
      {"md:invisible", ""},
      {"absolute", ""},
      {"fixed", ""},
      {"sticky", ""},
      {"hidden lg:flex", "Hello"},
      {"sm:hidden md:inline", "Hello"},
      {"block md:hidden", ""},
      {"absolute md:relative", "Hello"},
      {"md:static fixed", "Hello"},
      {"inline-block hidden", ""},
      {"Hidden FONT-BOLD", "Hello"},
  };
  for (const auto& c : cases) {
    const std::string html = std::string("<p>a</p><p class=\"") + c.classes + "\">Hello</p>";
    // A hidden paragraph must leave no blank line behind, so the output is then just the first
    // paragraph.
    const std::string expected = *c.markdown ? std::string("a\n\n") + c.markdown : "a";
    EXPECT_EQ(md(html, tailwind()), expected) << c.classes;
  }
  // Without tailwind the classes are ignored.
  EXPECT_EQ(md(R"(<p class="hidden font-bold">Hello</p>)", filter({})), "Hello");
}

TEST(plugins_tailwind, HiddenIsInheritedEmphasisIsNot) {
  // The inner class "block" would show the paragraph by itself, but it cannot undo the hiding of
  // its parent. Text directly in the parent is dropped as well.
  EXPECT_EQ(md(R"(<div class="hidden"><p class="block">x</p>y</div><p>z</p>)", tailwind()), "z");
  // The emphasis is put around text directly in the span, run by run. The link has no class of its
  // own, so its text stays plain and the bold is closed before it and opened again after it.
  EXPECT_EQ(md(R"(<p><span class="font-bold">a<a href="/u">link</a>b</span></p>)", tailwind()),
            "**a**[link](/u)**b**");
}

TEST(plugins_tailwind, MarkerRunsMeetingAtTheSeams) {
  // Wrapping gives four stars on each side, "****x****", and each group of four is reduced to two.
  // Without this the author's own marks and the added ones would pile up.
  EXPECT_EQ(md(R"(<span class="font-bold">**x**</span>)", tailwind()), "**x**");
  EXPECT_EQ(md(R"(<span class="line-through">~~x~~</span>)", tailwind()), "~~x~~");
  // Three "***": the second becomes a space.
  EXPECT_EQ(md(R"(<span class="font-bold italic">a***b</span>)", tailwind()), "***a b***");
  // Wrapping gives four groups of three stars. Just the second becomes a space; the third and
  // fourth stay.
  EXPECT_EQ(md(R"(<span class="font-bold italic">a***b***c</span>)", tailwind()), "***a b***c***");
  // "*****" holds "***" three times only when overlaps count; without
  // overlap it is one occurrence, so nothing is rewritten.
  EXPECT_EQ(md(R"(<span class="italic">a*******b</span>)", tailwind()), "*a*****b*");
}

TEST(plugins_tailwind, WrappedTextReachesExtraction) {
  PluginOptions plugins = tailwind();
  plugins.extraction = std::vector<std::string>{"div"};
  const ConversionResult result = convert_document(
      R"(<div><span class="italic">a</span><span class="hidden">b<b>c</b></span></div>)", with(plugins));
  EXPECT_EQ(result.markdown, "*a*");
  // The record receives the italic run with its stars, because wrapping happens before the append.
  // The hidden text is appended as well, without marks, although the Markdown omits it.
  EXPECT_EQ(records(result), (std::vector<std::string>{"div|div|*a*bc|"}));
}

TEST(plugins_tailwind, HiddenElementKeptByIsolationWritesNoLoneClosingTag) {
  PluginOptions plugins = tailwind();
  plugins.isolateMain = true;
  // The heading starts the content, so isolation itself would keep the sub. It is the class that
  // hides it, and with no opening tag written none may be written at its close.
  EXPECT_EQ(md(R"(<h1>T</h1><p>x<sub class="hidden">y</sub></p>)", plugins), "# T\n\nx");
}

// ---------------------------------------------------------------------------
// Tag overrides together with the other plugins.

TEST(plugins_overrides, AliasedElementsKeepTheirOwnNameForSelectors) {
  // Both names are given as selectors to show which one the element answers to: it is rendered as
  // a quote but matches, and is recorded, under the name written in the page.
  PluginOptions plugins = extraction({"my-note", "blockquote"});
  TagOverride note;
  note.name = "my-note";
  note.aliasKnown = true;
  note.aliasTag = kBlockquote;
  plugins.tagOverrides = std::vector<TagOverride>{note};
  const ConversionResult result = convert_document("<my-note>Hi</my-note>", with(plugins));
  EXPECT_EQ(result.markdown, "> Hi");
  EXPECT_EQ(records(result), (std::vector<std::string>{"my-note|my-note|Hi|"}));

  // The filter follows the same rule: excluding the written name removes the element although it
  // is rendered as another tag.
  plugins.filter.emplace().exclude = std::vector<std::string>{"my-note"};
  EXPECT_EQ(convert_document("<p>a</p><my-note>Hi</my-note>", with(plugins)).markdown, "a");
}

TEST(plugins_overrides, CdataContentIsNotExtracted) {
  PluginOptions plugins = extraction({"p"});
  TagOverride cdata;
  cdata.name = "#cdata-section";
  cdata.enter = "<<";
  cdata.exit = ">>";
  plugins.tagOverrides = std::vector<TagOverride>{cdata};
  // The reference inside the section stays undecoded in the Markdown, since such a section is
  // literal text. The paragraph's record joins "a" and "b" as if the section were not there.
  const ConversionResult result = convert_document("<p>a<![CDATA[x &amp; y]]>b</p>", with(plugins));
  EXPECT_EQ(result.markdown, "a<<x &amp; y>>b");
  EXPECT_EQ(records(result), (std::vector<std::string>{"p|p|ab|"}));
}

// ---------------------------------------------------------------------------
// All plugins together, and real pages.

PluginOptions everything() {
  // The selectors, the additional field and the override are chosen so that each plugin leaves a
  // trace in the small page below; the corpus test that uses these options relies on the "source"
  // field being present in each result.
  PluginOptions plugins = filter({}, {"nav", "footer", ".ad"});
  plugins.extraction = std::vector<std::string>{"h1", "h2", "a[href]"};
  plugins.frontmatter.emplace().additionalFields = Fields{{"source", "corpus"}};
  plugins.isolateMain = true;
  plugins.tailwind = true;
  TagOverride strong;
  strong.name = "strong";
  strong.enter = "__";
  strong.exit = "__";
  plugins.tagOverrides = std::vector<TagOverride>{strong};
  return plugins;
}

TEST(plugins_combined, SmallPageWithEveryPlugin) {
  const std::string page =
      "<html><head><title>Shop &amp; Co</title><meta name=description content=Cheap></head><body>"
      "<nav><a href=/home>Home</a></nav><main><h1>Deals</h1><div class=ad><a href=/buy>Buy</a></div>"
      "<p>Our <strong>best</strong> <span class=\"font-bold\">offers</span> <a href=/o>here</a>"
      "<span class=\"hidden\">secret</span></p></main><footer><a href=/legal>Legal</a></footer></body></html>";
  // The links in nav, in the excluded div and in footer are missing from the Markdown but present
  // in the records, in the order in which they close.
  const ConversionResult result = convert_document(page, with(everything()));
  // Within the block the additional field stands before the meta group. The strong element gets
  // the override's underscores, while the styled span gets the stars of the Tailwind step.
  EXPECT_EQ(result.markdown,
            "---\ntitle: \"Shop & Co\"\nsource: corpus\nmeta:\n  description: Cheap\n---\n\n"
            "# Deals\n\nOur __best__ **offers** [here](/o)");
  EXPECT_EQ(records(result), (std::vector<std::string>{"a[href]|a|Home|href=/home", "h1|h1|Deals|",
                                                       "a[href]|a|Buy|href=/buy", "a[href]|a|here|href=/o",
                                                       "a[href]|a|Legal|href=/legal"}));
  EXPECT_EQ(result.frontmatter, (Fields{{"title", "Shop & Co"}, {"description", "Cheap"}, {"source", "corpus"}}));
  // A stream of small chunks writes the same Markdown.
  EXPECT_EQ(testing::trim_end(testing::stream_markdown(page, 7, with(everything()))), result.markdown);
}

TEST(plugins_corpus, RealisticFilterAndExtraction) {
  const auto pages = testing::corpus_pages();
  // Without corpus files the test is reported as skipped; the share required at the end would have
  // no meaning for zero pages.
  if (pages.empty()) GTEST_SKIP() << "no corpus";
  PluginOptions plugins = filter({}, {"nav", "footer", ".ad"});
  plugins.extraction = std::vector<std::string>{"h1", "h2", "a[href]"};
  size_t pages_with_records = 0;
  for (const auto& [name, html] : pages) {
    const ConversionResult plain = convert_document(html, {});
    const ConversionResult result = convert_document(html, with(plugins));
    // The filter only takes content away, so the filtered text is not expected to be longer than
    // the plain conversion of the same page.
    EXPECT_LE(result.markdown.size(), plain.markdown.size()) << name;
    if (!result.extracted) continue;
    ++pages_with_records;
    for (const auto& e : *result.extracted) {
      if (e.selector == "a[href]") {
        EXPECT_EQ(e.tagName, "a") << name;
        EXPECT_TRUE(e.attributes.find("href").has_value()) << name;
      } else {
        // The remaining selectors are bare tag names, so the element's name has to equal the
        // selector.
        EXPECT_EQ(e.tagName, e.selector) << name;
      }
      // Trimming the text again must change nothing, which shows that records hold trimmed text
      // whatever white space the page used.
      EXPECT_EQ(e.textContent, trim_unicode(e.textContent)) << name;
    }
  }
  // The division is on integers and the comparison strict: of 10 pages all 10 must have a record,
  // of 20 pages at least 19.
  EXPECT_GT(pages_with_records, pages.size() * 9 / 10);
}

TEST(plugins_corpus, EveryPluginOnEveryPage) {
  const auto pages = testing::corpus_pages();
  if (pages.empty()) GTEST_SKIP() << "no corpus";
  size_t with_title = 0;
  size_t with_records = 0;
  for (const auto& [name, html] : pages) {
    const ConversionResult result = convert_document(html, with(everything()));
    // This one stops the test, because the lines after it dereference the optional.
    ASSERT_TRUE(result.frontmatter.has_value()) << name;
    EXPECT_FALSE(result.frontmatter->empty()) << name;  // at least the additional field
    // Additional fields come after the title and the meta entries, so the single one set here is
    // last on each page, however much the page's head supplied.
    EXPECT_EQ(result.frontmatter->back(), (std::pair<std::string, std::string>{"source", "corpus"})) << name;
    // A title, when one was found, leads the list. The block must then open the Markdown with the
    // same key, which ties the returned list to the written text.
    if (result.frontmatter->front().first == "title") {
      ++with_title;
      EXPECT_EQ(result.markdown.rfind("---\ntitle: ", 0), 0u) << name;
    }
    if (result.extracted) ++with_records;
  }
  // Not each page needs a title in its head, so half is enough here; the bound guards against the
  // title capture failing across the corpus.
  EXPECT_GT(with_title, pages.size() / 2);
  EXPECT_GT(with_records, pages.size() * 9 / 10);
}

}  // namespace
}  // namespace brivel
