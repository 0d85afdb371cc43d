#include "convert/parse.h"

#include <gtest/gtest.h>

#include "convert/mod.h"
#include "scan.h"
#include "test_support.h"

namespace brivel {
namespace {

using testing::stream_markdown;
using testing::to_markdown;
using testing::trim_end;

// The open elements after scanning `html` (no finish), outermost first.
std::string open_after(std::string_view html, const ConvertOptions& options = {}) {
  auto state = create_state(options, 1024);
  scan_chunk(*state, html);
  std::string names;
  for (size_t i = 0; i < state->elements.elementStack.size(); ++i) {
    if (i) names += '>';
    names += frame_name(state->elements.elementStack[i]);
  }
  return names;
}

TEST(ElementEvents, ImpliedClosesAndEndTags) {
  struct Case {
    const char* html;
    const char* open;
  } cases[] = {
      {"<p>a<p>b", "p"},
      {"<ul><li>a<li>b", "ul>li"},
      {"<ul><li>a<li>b</ul>", ""},
      {"<ul><li><ul><li>x", "ul>li>ul>li"},
      {"<table><tr><td>a<td>b", "table>tr>td"},
      {"<table><tr><td>a<td>b</table>", ""},
      {"<table><thead><tr><th>a<tbody><tr><td>b", "table>tbody>tr>td"},
      {"<a href=x>1<a href=y>2", "a"},
      {"<a href=x><div><a>", "a>div>a"},
      {"<a><b><span><a>", "a"},
      {"<h1>a<h2>b", "h2"},
      {"<h1><b>a<h2>b", "h1>b>h2"},
      {"<div><span>x</p>y</span></div>", ""},
      {"<my-box><b>x</foo>", ""},
      {"<div><my-box><b>x</foo>", "div"},
      {"<head><title>T</title><div>x", "div"},
      {"<head><meta><link><div>", "div"},
      {"<html><head><x-y>", "html>x-y"},
      {"<br>x", ""},
      {"<img src=a>x", ""},
      {"<div/>x", ""},
      {"<div / >x", "div"},
      {"<dl><dt>a<dd>b<dt>c", "dl>dt"},
      {"<p><button><p>", "p>button>p"},
      {"<div><p>a<ul><li>b", "div>ul>li"},
      {"<div>x</>", "div"},
      {"<div><span></div>", ""},
      {"<section><div></section>", ""},
      {"<div><x-a><x-b></x-c>", "div>x-a"},
      {"<div></span>", ""},  // a stray end tag with no match closes everything
  };
  for (const Case& c : cases) EXPECT_EQ(open_after(c.html), c.open) << c.html;
}

TEST(ElementEvents, AliasedTagsResolveThroughOverrides) {
  ConvertOptions options;
  options.plugins.emplace();
  TagOverride note;
  note.name = "my-note";
  note.aliasKnown = true;
  note.aliasTag = kBlockquote;
  options.plugins->tagOverrides = std::vector<TagOverride>{note};
  EXPECT_EQ(open_after("<my-note><p>x", options), "my-note>p");
  EXPECT_EQ(open_after("<my-note><p>x</my-note>", options), "");
  // An end tag known only through the alias closes only an element of that name.
  EXPECT_EQ(open_after("<blockquote><p>x</my-note>", options), "");
  EXPECT_EQ(open_after("<div><my-note><blockquote>x</my-note>", options), "div");
}

TEST(ElementEvents, TagCountsSaturate) {
  std::string html;
  for (int i = 0; i < 300; ++i) html += "<span>";
  auto state = create_state({}, 1024);
  scan_chunk(*state, html);
  EXPECT_EQ(state->elements.tagCounts[kSpan], 255);
  std::string closes;
  for (int i = 0; i < 300; ++i) closes += "</span>";
  scan_chunk(*state, closes);
  EXPECT_EQ(state->elements.tagCounts[kSpan], 0);
  EXPECT_TRUE(state->elements.elementStack.empty());
}

TEST(ElementEvents, FrameNameIsLowerCased) {
  EXPECT_EQ(open_after("<My-Widget>"), "my-widget");
}

// Text handling: leading white space, white space between blocks, and
// what reaches the output.
TEST(TextEvents, WhiteSpaceRules) {
  struct Case {
    const char* html;
    const char* markdown;
  } cases[] = {
      {"<p>  x</p>", "x"},
      {"a <b>b</b> c", "a **b** c"},
      {"<p> </p>", ""},
      {"  <span>  </span>  ", ""},
      {"<pre>\n  code</pre>", "```\n  code\n```"},
      {"<div>a</div>   <div>b</div>", "a\n\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_markdown(c.html), c.markdown) << c.html;
}

// A backquote in a code block is escaped only where it could close the
// fence: at the start of a code line, after at most three spaces.
TEST(TextEvents, BackquotesInsidePre) {
  struct Case {
    const char* html;
    const char* markdown;
  } cases[] = {
      {"<pre>```\nx</pre>", "```\n\\```\nx\n```"},
      {"<pre>x = `a`</pre>", "```\nx = `a`\n```"},
      {"<pre>a\n   `b</pre>", "```\na\n   \\`b\n```"},
      {"<pre>a\n    `b</pre>", "```\na\n    `b\n```"},
      {"<pre><span>a\n</span><span>`b</span></pre>", "```\na\n\\`b\n```"},
      {"<p><code>a`b</code></p>", "`a\\`b`"},
      // Only what is written counts: dropped white space leaves the line
      // empty, markup before the backquote fills it.
      {"<pre>    <code>```</code></pre>", "```\n\\```\n```"},
      {"<pre><b>```</b></pre>", "```\n**```**\n```"},
      {"<pre>x\n<i>`</i></pre>", "```\nx\n_`_\n```"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_markdown(c.html), c.markdown) << c.html;
    EXPECT_EQ(trim_end(stream_markdown(c.html, 1)), c.markdown) << "one byte at a time: " << c.html;
  }
}

// Without plugins a meta, a link or an input outside a list item is not
// pushed at all; what its open and close would leave behind is set
// directly: its parent's child count (list numbers, cell separators), the
// text anchor (leading white space), whether inline markup came last (the
// space before text), and the scanner's modes. Where a pending trim, code
// fence or task checkbox makes it do more, it takes the full path.
TEST(ElementEvents, UnseenVoidElements) {
  struct Case {
    const char* html;
    const char* markdown;
  } cases[] = {
      {"<ol><meta><li>a</li><link><li>b</li></ol>", "2. a\n4. b"},
      {"<table><tr><th>h</th><th>i</th></tr><tr><td>a</td><link><td>b</td></tr></table>",
       "| h | i |\n| --- | --- |\n| a | b |"},
      {"<div><meta>  text</div>", "text"},
      {"<meta>  x <b>y</b>", "x **y**"},
      {"<html><meta>  <b>x</b> y", "**x** y"},
      {"<p><b>a</b><link>b</p>", "**a**b"},
      {"<p><b>a</b><meta>b</p>", "**a** b"},
      {"<p>a <meta> b</p>", "a  b"},
      {"<pre><meta>code</pre>", "```\ncode\n```"},
      {"<pre><link><code class=\"language-js\">x</code></pre>", "```\nx\n```"},
      {"<ul><li><input type=checkbox checked> a</li><li><b>x</b><input type=checkbox>y</li></ul>",
       "- [x] a\n- **x**[ ] y"},
      {"<p>x<input type=text>y <input> z</p>", "xy  z"},
      {"<head><input><title>t</title></head><body>a</body>", "a"},
      {"<script>a<meta>b</script><p>c</p>", "c"},
      {"<h1>a<meta>b</h1><p>q<link></p>", "# a b\n\nq"},
      {"<blockquote><meta>q<link>r</blockquote>", "> qr"},
      {"<a href=\"u\">x<meta>y</a> z", "[x y](u) z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_markdown(c.html), c.markdown) << c.html;
    for (size_t chunk : {1, 3, 7}) {
      EXPECT_EQ(trim_end(stream_markdown(c.html, chunk)), c.markdown) << chunk << "-byte chunks: " << c.html;
    }
  }
  // The text anchor as a full open and close leaves it (the output seldom
  // shows it: block spacing trims the same white space again).
  struct Anchor {
    const char* html;
    bool has;
    size_t anchor;
  } anchors[] = {
      {"<div><p><meta>", true, 1},
      {"<meta>", false, 0},
      {"<span><meta>", true, 0},
      {"<div><span><link>", true, 0},
      {"<div><p><meta><span>", true, 1},
  };
  for (const Anchor& a : anchors) {
    auto state = create_state({}, 1024);
    scan_chunk(*state, a.html);
    EXPECT_EQ(state->elements.hasTextAnchor, a.has) << a.html;
    EXPECT_EQ(state->elements.textAnchor, a.anchor) << a.html;
  }
}

}  // namespace
}  // namespace brivel
