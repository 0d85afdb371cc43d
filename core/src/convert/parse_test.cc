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

}  // namespace
}  // namespace brivel
