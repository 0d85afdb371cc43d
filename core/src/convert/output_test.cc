// Rendering through the drivers: every case is converted in one piece and
// as a stream cut into chunks of several sizes; the stream must give the
// same Markdown except for trailing white space.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "convert/links.h"
#include "convert/output.h"
#include "test_support.h"

namespace brivel {
namespace {

using testing::stream_markdown;
using testing::to_markdown;
using testing::trim_end;

// `markdown` is compared exactly with the one-shot result, so it must not end in white space: the
// stream result is trimmed before the same comparison and could not match otherwise.
struct Case {
  std::string html;
  std::string markdown;
};

// The stream output of `html` cut at pseudo-random points (pieces of 1 to
// 12 bytes, never cutting a character).
std::string stream_random_cuts(std::string_view html, uint32_t seed, const ConvertOptions& options) {
  auto stream = create_stream(options);
  std::string out;
  size_t pos = 0;
  while (pos < html.size()) {
    seed = seed * 1664525u + 1013904223u;
    size_t end = std::min(html.size(), pos + 1 + (seed >> 16) % 12);
    while (end < html.size() && (static_cast<unsigned char>(html[end]) & 0xC0) == 0x80) ++end;
    out += feed_chunk(*stream, html.substr(pos, end - pos));
    pos = end;
  }
  out += finish_stream(*stream);
  return out;
}

// Checks each case one-shot and through streams of several chunk sizes and
// of random cuts.
void check(const std::vector<Case>& cases, const ConvertOptions& options = {}) {
  for (const Case& c : cases) {
    SCOPED_TRACE("html: " + c.html);
    EXPECT_EQ(to_markdown(c.html, options), c.markdown);
    for (size_t chunk : {1, 2, 3, 7, 64}) {
      SCOPED_TRACE("chunk size " + std::to_string(chunk));
      EXPECT_EQ(trim_end(stream_markdown(c.html, chunk, options)), c.markdown);
    }
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE("random cuts " + std::to_string(seed));
      EXPECT_EQ(trim_end(stream_random_cuts(c.html, seed, options)), c.markdown);
    }
  }
}

// Takes a plain function pointer, so only lambdas without captures can be passed.
ConvertOptions with_clean(void (*set)(CleanOptions&)) {
  ConvertOptions options;
  // The clean options must exist before `set` receives a reference to them.
  options.clean.emplace();
  set(*options.clean);
  return options;
}

// `clean_urls` sets the top-level `cleanUrls` switch, not `clean.urls`. CleanUrlsAndBlankLines
// expects the same Markdown from either.
ConvertOptions with_origin(std::string origin, bool clean_urls = false) {
  ConvertOptions options;
  options.origin = std::move(origin);
  options.cleanUrls = clean_urls;
  return options;
}

// The width counts characters, not bytes, and includes list and quote prefixes. A width of 0
// leaves lines unwrapped.
ConvertOptions with_wrap(uint32_t width) {
  ConvertOptions options;
  options.wrapWidth = width;
  return options;
}

ConvertOptions with_overrides(std::vector<TagOverride> overrides) {
  ConvertOptions options;
  options.plugins.emplace();
  options.plugins->tagOverrides = std::move(overrides);
  return options;
}

// An empty `enter` or `exit` replaces nothing. The spacing fields are left alone too, so a "li"
// given only an opening "* " still starts each item on its own line.
TagOverride markup_override(std::string name, std::optional<std::string> enter, std::optional<std::string> exit) {
  TagOverride o;
  o.name = std::move(name);
  o.enter = std::move(enter);
  o.exit = std::move(exit);
  return o;
}

// ---------------------------------------------------------------------------
// The rule of every tag.

TEST(Output, TagTable) {
  for (TagId tag : {kHtml, kPath, kObject, kCaption}) EXPECT_FALSE(tag_handler(tag).present) << int(tag);
  const TagHandler& li = tag_handler(kLi);
  EXPECT_TRUE(li.spacingSet);
  EXPECT_EQ(li.spacing[0], 1);
  EXPECT_EQ(li.spacing[1], 0);
  const TagHandler& img = tag_handler(kImg);
  EXPECT_TRUE(img.isSelfClosing && img.collapsesInnerWhiteSpace && img.isInline && img.needsAttributes);
  EXPECT_FALSE(img.rawText || img.dropsText);
  const TagHandler& tr = tag_handler(kTr);
  EXPECT_TRUE(tr.dropsText && !tr.isInline && tr.spacing[0] == 0 && tr.spacing[1] == 1);
  EXPECT_TRUE(tag_handler(kTemplate).rawText && tag_handler(kTemplate).dropsText);
  EXPECT_TRUE(tag_handler(kTitle).rawText && tag_handler(kTitle).collapsesInnerWhiteSpace &&
              tag_handler(kTitle).dropsText);
  EXPECT_TRUE(tag_handler(kButton).isInline && tag_handler(kButton).spacing[0] == 2);
}

TEST(Output, InlineMarkup) {
  check({
      {"<h3>Title</h3>", "### Title"},
      {"<h6>x</h6>", "###### x"},
      {"<b><b>x</b></b>", "**x**"},
      {"<strong><strong>x</strong></strong>", "****x****"},
      {"<b><strong>x</strong></b>", "****x****"},
      {"<strong><b>x</b></strong>", "****x****"},
      {"<i><i>x</i></i>", "_x_"},
      {"<p><em>a</em> <i>b</i> <cite>c</cite> <dfn>d</dfn> <q>e</q> <del>f</del></p>",
       "_a_ _b_ *c* **d** \"e\" ~~f~~"},
      {"<p>x<sub>2</sub> <sup>3</sup> <ins>i</ins> <mark>m</mark> <u>u</u></p>",
       "x<sub>2</sub> <sup>3</sup> <ins>i</ins> <mark>m</mark> <u>u</u>"},
      {"<p><kbd>Ctrl</kbd>+<samp>out</samp> <var>v</var></p>", "`Ctrl`+`out` `v`"},
      {"<p>a<small>b</small><abbr>c</abbr><time>d</time></p>", "abcd"},
      {"<p><s>a</s> <my-tag>b</my-tag>c</p>", "~~a~~ bc"},
      {"<p>was<S>10</S> <strike>9</strike> <sx>8</sx></p>", "was ~~10~~ ~~9~~ 8"},
      {"<address>A</address><figure><img src=f><figcaption>cap</figcaption></figure>",
       "<address>A</address>\n\n![](f)\n\n_cap_"},
      {"<figure><img src=a.png alt=A>\n <figcaption>\n Cap <b>x</b> </figcaption></figure><p>y</p>",
       "![A](a.png)\n\n_Cap **x**_\n\ny"},
      {"<figure><figcaption>Cap</figcaption><img src=a.png></figure>", "_Cap_\n\n![](a.png)"},
      {"<dl><dt>T</dt><dd>D</dd></dl>", "<dl><dt>T</dt>\n<dd>D</dd>\n</dl>"},
      {"<p>x<code>a</code>y</p>", "x`a`y"},
      {"<img alt=\"A\" src=\"/i.png\"> <img src=\"/j.png\">", "![A](/i.png) ![](/j.png)"},
      {"<a>text</a>", "text"},
      {"<p>x <b>y</b> z</p>", "x **y** z"},
      {"x<b>y</b>z", "x**y**z"},
      {"<p>word<a href=\"/u\">link</a> and<del>gone</del></p>", "word [link](/u) and ~~gone~~"},
      {"<p>word<img src=\"/i\" alt=\"\"></p>", "word![](/i)"},
      // A space between elements outside every element separates them;
      // block spacing still removes it.
      {"<b>a</b> <i>b</i>", "**a** _b_"},
      {"<b>a</b>\n  <a href=\"/x\">b</a>", "**a** [b](/x)"},
      {"<div>x</div> <div>y</div>", "x\n\ny"},
      {"<b>a</b> <p>y</p>", "**a**\n\ny"},
      {" <b>a</b>", "**a**"},
      {"<b>a</b><i>b</i>", "**a**_b_"},
  });
}

TEST(Output, BlockSpacing) {
  // Line feeds asked for by one block's close and the next block's open are merged, not added: "a"
  // and "b" end up two line feeds apart, not four.
  check({
      {"<p>x</p>", "x"},
      {"<p>a</p><p>b</p>", "a\n\nb"},
      {"<p>a</p><hr><p>b</p>", "a\n\n---\n\nb"},
      // The markup's own line feeds get the spacing on top.
      {"<details><summary>T</summary>x</details>", "<details>\n\n<summary>T</summary>\n\n\n\nx</details>"},
      // A single space right after a line feed is dropped.
      {"<div>a<p>b</p> <b>c</b></div>", "a\n\nb\n\n**c**"},
      // Spaces before a block's newlines are removed.
      {"<p>a </p><p>b</p>", "a\n\nb"},
  });
}

TEST(Output, Lists) {
  std::string ten = "<ol>";
  for (int i = 1; i <= 10; ++i) ten += "<li>" + std::to_string(i) + "<ul><li>n</li></ul></li>";
  ten += "</ol>";
  std::string ten_md;
  for (int i = 1; i <= 10; ++i) {
    if (i > 1) ten_md += "\n";
    ten_md += std::to_string(i) + ". " + std::to_string(i) + "\n" + std::string(i < 10 ? 3 : 4, ' ') + "- n";
  }
  check({
      {"<ul><li>a</li><li>b</li></ul>", "- a\n- b"},
      {"<ul><li>a<ul><li>c</li></ul></li><li>b</li></ul>", "- a\n  - c\n- b"},
      {"<ol><li>a</li><li>b</li></ol>", "1. a\n2. b"},
      {ten, ten_md},
      // The number is the item's position among all children.
      {"<ol><p>x</p><li>a</li></ol>", "x\n\n2. a"},
      {"<div><li>a</li></div>", "- a"},
      {"<ol><li>a<ul><li>b<ol><li>c</li></ol></li></ul></li></ol>", "1. a\n   - b\n     1. c"},
      {"<ul><li><p>a</p><p>b</p></li></ul>", "- a\n\n  b"},
      {"<ul><li><div>a</div><div>b</div></li></ul>", "- a b"},
      {"<ul><li>a</li>\n  <li>b</li></ul>", "- a\n- b"},
      // Checkboxes in items make task lists; elsewhere they write nothing.
      {"<ul><li><input type=checkbox checked> done</li><li> <input TYPE=CheckBox> todo</li></ul>",
       "- [x] done\n- [ ] todo"},
      {"<ul><li><label><input type=\"checkbox\" checked=\"\">x</label></li></ul>", "- [x] x"},
      {"<ul><li><input type=checkbox></li><li>y</li></ul>", "- [ ]\n- y"},
      {"<ul><li><input type=text value=a>b</li></ul><p><input type=checkbox>c</p>", "- b\n\nc"},
  });
}

TEST(Output, BlockQuotes) {
  check({
      {"<blockquote>q</blockquote><p>after</p>", "> q\n\nafter"},
      {"<blockquote><p>a</p><p>b</p></blockquote>", "> a\n>\n> b"},
      {"<blockquote>a<blockquote><p>b</p><p>c</p></blockquote></blockquote>", "> a\n> > b\n> >\n> > c"},
      {"<blockquote><ul><li>a</li><li>b</li></ul></blockquote>", "> - a\n> - b"},
      {"<ul><li>a<blockquote>q</blockquote></li></ul>", "- a\n  > q"},
  });
}

// Inside a quote blocks keep their spacing, and every line that gets
// content starts with the prefix of the containers open, written with the
// line's first byte; blank lines take the prefix of the containers open on
// both sides of them.
TEST(Output, BlockQuotesHoldBlocks) {
  check({
      {"<blockquote><div>a</div><div>b</div></blockquote>", "> a\n>\n> b"},
      {"<blockquote><p>a</p><blockquote><p>b</p></blockquote><p>c</p></blockquote>", "> a\n>\n> > b\n>\n> c"},
      {"<blockquote><p>a</p><hr><p>b</p></blockquote>", "> a\n>\n> ---\n>\n> b"},
      {"<blockquote><h2>T</h2>x</blockquote>", "> ## T\n>\n> x"},
      {"<blockquote>a<br>b</blockquote>", "> a\n> b"},
      {"<blockquote><a href=/x>a<br></a>b</blockquote>", "> [a](/x)\n> b"},
      {"<blockquote><table><tr><th>A</th></tr><tr><td>1</td></tr></table></blockquote>",
       "> | A |\n> | --- |\n> | 1 |"},
      {"<blockquote><ul><li>a<ul><li>b</li></ul></li><li><p>c</p><p>d</p></li></ul></blockquote>",
       "> - a\n>   - b\n> - c\n>\n>   d"},
      {"<ul><li>a<blockquote><p>q</p><p>r</p></blockquote></li><li>b</li></ul>", "- a\n  > q\n  >\n  > r\n- b"},
      {"<ul><li><blockquote><ul><li>x</li></ul></blockquote></li></ul>", "-\n  > - x"},
      // Between two sibling quotes the blank line is empty; at the start of
      // a quote blocks write no newlines; an empty quote leaves nothing.
      {"<blockquote>a</blockquote><blockquote>b</blockquote>", "> a\n\n> b"},
      {"<p>x</p><blockquote><blockquote><p>y</p></blockquote></blockquote>", "x\n\n> > y"},
      {"<p>x</p><blockquote> </blockquote><p>y</p>", "x\n\ny"},
      // Nothing changes outside quotes.
      {"<div>a</div><div>b</div>", "a\n\nb"},
      {"<ul><li><div>a</div><div>b</div></li></ul>", "- a b"},
  });
}

// Code in a quote stays in the quote, every code line prefixed.
TEST(Output, CodeInQuotes) {
  check({
      {"<blockquote><p>a</p><pre>b\nc</pre></blockquote>", "> a\n>\n> ```\n> b\n> c\n> ```"},
      {"<blockquote><p>x</p><pre><code class=\"language-js\">a\n\n  b</code></pre>after</blockquote>",
       "> x\n>\n> ```js\n> a\n>\n>   b\n> ```\n>\n> after"},
      {"<blockquote><pre>x</pre></blockquote>y", "> ```\n> x\n> ```\n\ny"},
      {"<ul><li>a<blockquote><pre>x\ny</pre></blockquote></li></ul>", "- a\n  > ```\n  > x\n  > y\n  > ```"},
      // Code shows a backslash as it is: '>' is escaped only outside it.
      {"<blockquote><p><code>a > b</code> c > d</p></blockquote>", "> `a > b` c \\> d"},
      {"<blockquote><pre>> x\n>> y</pre></blockquote>", "> ```\n> > x\n> >> y\n> ```"},
  });
}

// Code in a list item stays in the item: the fence on the marker's line
// when the code comes first, no blank line before the next item.
TEST(Output, CodeInListItems) {
  check({
      {"<ul><li><pre>x</pre></li><li>y</li></ul>", "- ```\n  x\n  ```\n- y"},
      {"<ol><li><pre><code class=\"language-js\">a\nb</code></pre></li></ol>", "1. ```js\n   a\n   b\n   ```"},
      {"<ul><li> <p><pre>x</pre></p></li></ul>", "- ```\n  x\n  ```"},
      {"<ul><li>Run:<pre>x</pre></li><li>y</li></ul>", "- Run:\n\n  ```\n  x\n  ```\n- y"},
      {"<ul><li><pre>x</pre><p>more</p></li></ul><p>z</p>", "- ```\n  x\n  ```\n\n  more\n\nz"},
  });
}

TEST(Output, CodeBlocks) {
  check({
      {"<pre>  x</pre>", "```\n  x\n```"},
      {"<pre>\n  code</pre>", "```\n  code\n```"},
      {"<pre> </pre><p>a</p>", "a"},
      {"<pre><code class=\"lang language-python x\">print(1)</code></pre>", "```python\nprint(1)\n```"},
      {"<pre><code class=\"language-\">x</code></pre>", "```\nx\n```"},
      {"<pre class=\"language-js\">a()</pre>", "```js\na()\n```"},
      // Other ways to name the language, in their order.
      {"<pre class=\"prettyprint lang-rb\">a</pre>", "```rb\na\n```"},
      {"<pre class=lang-c><code class=language-cpp>a</code></pre>", "```cpp\na\n```"},
      {"<pre class=lang-c><code data-lang=go>a</code></pre>", "```c\na\n```"},
      {"<pre data-language=sh><code>a</code></pre>", "```sh\na\n```"},
      {"<pre data-lang=\"C#\">a</pre>", "```C#\na\n```"},
      {"<div class=\"highlight highlight-source-js\"><pre>a</pre></div>", "```js\na\n```"},
      {"<div class=\"highlight-source-js\"><pre data-lang=ts><code>a</code></pre></div>", "```ts\na\n```"},
      {"<div class=\"highlight-source-js\"><div><pre>a</pre></div></div>", "```\na\n```"},
      {"<pre class=\"langx language\" lang=py>a</pre>", "```\na\n```"},
      {"<pre><code>a\n</code></pre>", "```\na\n```"},
      {"<p>a</p><pre><b>x</b> y</pre><p>b</p>", "a\n\n```\n**x** y\n```\n\nb"},
      {"<ul><li><pre>a\nb</pre></li></ul>", "- ```\n  a\n  b\n  ```"},
      {"<p>use <code>x</code>:</p>", "use `x`:"},
      {"<ul><li>run<code>x</code></li></ul>", "- run `x`"},
  });
}

// ---------------------------------------------------------------------------
// Decisions on the writer's behaviour.

TEST(Output, OwnCollapseFlagKeepsOwnSpacing) {
  // Collapsing acts on what is inside an element, not on the element's own spacing: a heading is
  // still followed by a blank line, while the blocks within it are joined by a space.
  check({
      {"<h1>T</h1>text", "# T\n\ntext"},
      {"<h2>A</h2><h2>B</h2>", "## A\n\n## B"},
      {"<dt>T</dt>x", "<dt>T</dt>\nx"},
      // Inside a heading the blocks collapse.
      {"<h2><div>a</div><div>b</div></h2>", "## a b"},
  });
}

TEST(Output, DroppedTextWithoutPlugins) {
  check({
      // The page title is metadata, wherever it stands; text around it stays.
      {"<html><head><title>Page</title></head><body><h1>Page</h1></body></html>", "# Page"},
      {"<title>T</title>x", "x"},
      {"<p>a <svg><title>Icon</title></svg>b</p>", "a b"},
      {"<p>title</p>", "title"},
      {"<p>a</p><script>var x;</script><style>p{}</style><template>t</template><noscript>n</noscript>"
       "<datalist>d</datalist><p>b</p>",
       "a\n\nb"},
      {"<table><thead>x<tr><th>H</th></tr></thead><tbody>z<tr><td>1</td></tr></tbody><tfoot>w</tfoot></table>",
       "| H |\n| --- |\n| 1 |"},
  });
}

TEST(Output, ClosingFenceOfPre) {
  check({
      {"<pre>x</pre>after", "```\nx\n```\n\nafter"},
      {"<ul><li><pre>x</pre>after</li></ul>", "- ```\n  x\n  ```\n\n  after"},
      {"<ul><li>Run:<pre><code class=\"language-sh\">npm i\nnpm t</code></pre>Done</li></ul>",
       "- Run:\n\n  ```sh\n  npm i\n  npm t\n  ```\n\n  Done"},
  });
}

TEST(Output, SpacingPresentForEveryTag) {
  // `object` has no handler, as TagTable checks, yet it is set apart like a block. An unknown
  // element adds nothing itself: inside a paragraph its text runs on, and between paragraphs the
  // neighbours supply the blank lines.
  check({
      {"<p>a</p><object>o</object><p>b</p>", "a\n\no\n\nb"},
      {"<html><body><p>x</p></body></html>", "x"},
      {"<p>a<my-el>b</my-el>c</p>", "abc"},
      {"<p>a</p><my-el>b</my-el><p>c</p>", "a\n\nb\n\nc"},
  });
}

TEST(Output, LineBreakStaysABreak) {
  check({
      {"a<br>b", "a\nb"},
      {"<p>a<br> b</p>", "a\nb"},
      {"<h1>a<br>b</h1>", "# a b"},
      {"<table><tr><td>a<br>b</td></tr></table>", "| a<br>b |\n| --- |"},
      {"<pre>a<br>b</pre>", "```\na\nb\n```"},
      // No white space before the break.
      {"a <br>b", "a\nb"},
      {"<p><b>a </b><br>b</p>", "**a**\nb"},
      {"a&nbsp;\t<br><br>b", "a\n\nb"},
      {"<pre>a <br>b</pre>", "```\na \nb\n```"},
      {"<table><tr><td>a <br>b</td></tr></table>", "| a <br>b |\n| --- |"},
  });
}

TEST(Output, ClosingMarkupNeverSwallowsASpace) {
  // Markdown does not close emphasis on a marker that follows white space, so "**Note: **" would
  // show its asterisks. The space is therefore written behind the marker, behind both markers when
  // two elements close together, and once only if the next text brings its own. A code span
  // holding nothing but white space keeps it inside.
  check({
      {"<b>Note: </b>text", "**Note:** text"},
      {"<p><b>Note: </b> text</p>", "**Note:** text"},
      {"<p><code>a </code>b</p>", "`a` b"},
      {"<b>x&nbsp;</b>y", "**x** y"},
      {"<b>Title<br></b>Text", "**Title**\nText"},
      {"x<code>&nbsp;</code>y", "x` `y"},
      {"<p><i><b>a </b></i>b</p>", "_**a**_ b"},
      {"<p><a href=\"/x\">Note: </a>text</p>", "[Note:](/x) text"},
      // An inline element without closing markup keeps the space too.
      {"<p>a <span>b </span>c</p>", "a b c"},
      // The moved space still goes at the end of a cell.
      {"<table><tr><td><b>a </b></td><td>b</td></tr></table>", "| **a** | b |\n| --- | --- |"},
      {"<div><span><p>Para text</p></span>More</div>", "Para text\n\nMore"},
  });
}

TEST(Output, ImageCountsAsText) {
  // An image counts as content: the space after it is kept, and a link around it does not fall
  // back to its title or aria-label for text. In the second case the title is written as a title
  // instead.
  check({
      {"<div><img src=i> b</div>", "![](i) b"},
      {"<a href=\"/x\" title=\"T\"><img src=\"i\"></a>", "[![](i)](/x \"T\")"},
      {"<a href=\"/x\" aria-label=\"Menu\"><img src=\"i\" alt=\"logo\"></a>", "[![logo](i)](/x)"},
  });
}

TEST(Output, HighlightedCodeKeepsItsLines) {
  // White space at the end of a `span` is code here, so the line feed must survive the close
  // instead of being merged or moved. Losing it would join two lines of code.
  check({
      {"<pre><span>a\n</span><span>b</span></pre>", "```\na\nb\n```"},
      {"<pre><code><span class=k>if</span> x:\n  <span>y</span>\n</code></pre>", "```\nif x:\n  y\n```"},
  });
}

// Text that starts a line and would open a block gets a backslash before
// its marker; nothing else is escaped.
TEST(Output, BlockMarkersInTextAreEscaped) {
  check({
      {"<p># not a heading</p>", "\\# not a heading"},
      {"<p>###### x</p><p>####### y</p><p>#tag</p>", "\\###### x\n\n####### y\n\n#tag"},
      {"<p>1. x</p><p>2) y</p><p>2024 was</p><p>1.5 x</p>", "1\\. x\n\n2\\) y\n\n2024 was\n\n1.5 x"},
      {"<p>- a</p><p>+ b</p><p>* c</p><p>-x</p>", "\\- a\n\n\\+ b\n\n\\* c\n\n-x"},
      {"<p>> q</p>", "\\> q"},
      {"<p>```js</p><p>~~~</p><p>``x</p>", "\\`\\`\\`js\n\n\\~\\~\\~\n\n``x"},
      {"<p>a</p><p>===</p><p>- - -</p><p>***</p><p>__</p><p>-- x</p>",
       "a\n\n\\===\n\n\\- - -\n\n\\***\n\n__\n\n-- x"},
      // The run is the text up to the next tag.
      {"<p>#<b>x</b></p><p>1.<i>x</i></p>", "\\#**x**\n\n1\\._x_"},
      // At every start of a line: after a break, in items and quotes.
      {"a<br># b", "a\n\\# b"},
      {"<ul><li># x</li><li>1. y</li></ul>", "- \\# x\n- 1\\. y"},
      {"<ol><li><p>a</p><p>- b</p></li></ol>", "1. a\n\n   \\- b"},
      {"<blockquote><p># x</p><p>> y</p></blockquote>", "> \\# x\n>\n> \\> y"},
      // Not at the start of a line, and not in code, headings or cells.
      {"<p>a # b 1. c</p><p><b>x</b># y</p>", "a # b 1. c\n\n**x**# y"},
      {"<pre># x</pre><p><code># y</code></p>", "```\n# x\n```\n\n`# y`"},
      {"<h2># x</h2><table><tr><td># y</td></tr></table>", "## # x\n\n| # y |\n| --- |"},
      {"<ul><li><input type=checkbox># x</li></ul>", "- [ ] # x"},
      // A line never starts with the spaces of a text run.
      {"<div>a<p>b</p> # c</div>", "a\n\nb\n\n\\# c"},
  });
  check({{"<p>aaaa # bbbb 1. x</p>", "aaaa\n\\#\nbbbb\n1\\. x"}}, with_wrap(5));
}

// ---------------------------------------------------------------------------
// Tables.

TEST(Output, Tables) {
  // The first row sets the number of delimiter cells, even when it holds only `td`. Later rows are
  // neither padded nor cut. `align` is matched without regard to case, and unknown values give a
  // plain "---". A nested table or list is written as HTML because a cell must stay on one line,
  // and the inner rows must not disturb the outer table's own count.
  check({
      {"<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></table>",
       "| A | B |\n| --- | --- |\n| 1 | 2 |"},
      {"<table><tr><th align=\"center\">A</th><th align=\"Right\">B</th><th>C</th><th align=\"justify\">D</th>"
       "<th align=left>E</th></tr></table>",
       "| A | B | C | D | E |\n| :---: | ---: | --- | --- | :--- |"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr><tr><td>d</td><td>e</td><td>f</td></tr></table>",
       "| a | b |\n| --- | --- |\n| c |\n| d | e | f |"},
      {"<table><thead><tr><th>H</th></tr></thead><tbody><tr><td>1</td></tr></tbody>"
       "<tfoot><tr><td>f</td></tr></tfoot></table>",
       "| H |\n| --- |\n| 1 |\n| f |"},
      {"<table><tr><td>a<table><tr><td>x</td><td>y</td></tr></table></td></tr></table>",
       "| a<table><tr><td>x</td><td>y</td></tr></table> |\n| --- |"},
      {"<table><tr><th>A</th><th><table><tr><td>x</td></tr></table></th></tr><tr><td>1</td><td>2</td></tr></table>",
       "| A | <table><tr><td>x</td></tr></table> |\n| --- | --- |\n| 1 | 2 |"},
      {"<table><tr><td><p>a</p><p>b</p></td><td><ul><li>x</li></ul></td></tr></table>",
       "| a b | <ul><li>x</li></ul> |\n| --- | --- |"},
      {"<table><tr><td>a|b</td><td>a </td><td> c</td></tr></table>", "| a\\|b | a | c |\n| --- | --- | --- |"},
      {"<table><tr><td>a</td></tr></table><table><tr><td>b</td></tr></table>", "| a |\n| --- |\n\n| b |\n| --- |"},
      // Implied ends of rows and cells.
      {"<table><tr><th>A<th>B<tr><td>1<td>2</table>", "| A | B |\n| --- | --- |\n| 1 | 2 |"},
  });
}

// Code in a cell has no fence: its line feeds are line breaks of the cell.
TEST(Output, CodeInCells) {
  check({
      {"<table><tr><td><pre>x\ny|z</pre></td></tr></table>", "| x<br>y\\|z |\n| --- |"},
      {"<table><tr><td><pre><code class=language-js>a\n\nb\n</code></pre></td><td>c</td></tr></table>",
       "| a<br><br>b | c |\n| --- | --- |"},
      {"<table><tr><td>a <code>b</code></td></tr></table>", "| a `b` |\n| --- |"},
      {"<table><tr><td>x</td></tr></table><pre>a\nb</pre>", "| x |\n| --- |\n\n```\na\nb\n```"},
  });
}

// A table in a list item stays a table; what follows it starts after a
// blank line.
TEST(Output, TablesInListItems) {
  check({
      {"<ul><li><table><tr><th>A</th></tr><tr><td>1</td></tr></table></li></ul>", "- | A |\n  | --- |\n  | 1 |"},
      {"<ul><li>x<table><tr><th>A</th></tr><tr><td>1</td></tr></table>y</li><li>z</li></ul>",
       "- x\n\n  | A |\n  | --- |\n  | 1 |\n\n  y\n- z"},
      {"<blockquote><ul><li><table><tr><td>A</td><td>B</td></tr></table></li></ul></blockquote>",
       "> - | A | B |\n>   | --- | --- |"},
  });
}

// What follows a closed quote starts after a blank line.
TEST(Output, AfterAQuote) {
  check({
      {"<blockquote>q</blockquote>after", "> q\n\nafter"},
      {"<blockquote>q</blockquote><b>after</b>", "> q\n\n**after**"},
      {"<ul><li><blockquote>q</blockquote>after</li></ul>", "-\n  > q\n\n  after"},
      {"<ul><li>a<blockquote>q</blockquote></li><li>b</li></ul>", "- a\n  > q\n- b"},
      {"<ul><li><blockquote>a</blockquote><blockquote>b</blockquote></li></ul>", "-\n  > a\n\n  > b"},
      {"<blockquote><blockquote>q</blockquote>r</blockquote>", "> > q\n>\n> r"},
      {"<h2><blockquote>q</blockquote>r</h2>", "## q r"},
  });
}

// ---------------------------------------------------------------------------
// Links, images and URLs.

TEST(Output, Links) {
  // A title equal to the link text is dropped, compared before its quotes are escaped. Text equal
  // to the URL gives the "<…>" form, unless there is a title or the URL contains a space. An empty
  // link takes its text from the title, then from aria-label, but a title that is present and
  // empty still stops the search. Headings inside a link stay as HTML tags, and a link left open
  // is closed at the end of the input.
  check({
      {"<a href=\"/x\">Docs</a>", "[Docs](/x)"},
      {"<a href=\"/x\" title=\"Docs\">Docs</a>", "[Docs](/x)"},
      {"<a href=\"/x\" title=\"Home\">Docs</a>", "[Docs](/x \"Home\")"},
      {"<a href=\"/x\" title='say \"hi\"'>t</a>", "[t](/x \"say \\\"hi\\\"\")"},
      {"<a href=\"/x\" title='\"'>\"</a>", "[\"](/x)"},
      {"<a href=\"https://e.com/a\">https://e.com/a</a>", "<https://e.com/a>"},
      {"<a href=\"mailto:me@e.com\">mailto:me@e.com</a>", "<mailto:me@e.com>"},
      {"<a href=\"https://e.com/a\" title=\"t\">https://e.com/a</a>", "[https://e.com/a](https://e.com/a \"t\")"},
      {"<a href=\"https://e.com/a b\">https://e.com/a b</a>", "[https://e.com/a b](https://e.com/a b)"},
      {"<p>see <a href=\"https://x.io\">https://x.io</a> now</p>", "see <https://x.io> now"},
      {"<a href=\"/x\" title=\"Close\"></a>", "[Close](/x)"},
      {"<a href=\"/x\" aria-label=\"Menu\"></a>", "[Menu](/x)"},
      {"<a href=\"/x\" title=\"\" aria-label=\"Menu\"></a>", "[](/x)"},
      {"<p>a <a href=\"/x\" title=\"T\"></a> b</p>", "a [T](/x) b"},
      {"<a href=\"\">t</a>", "[t]()"},
      {"<a href=\"javascript:alert(1)\">x</a>", "[x](javascript:alert(1))"},
      {"<a href=\"/x\">[1]</a>", "[\\[1\\]](/x)"},
      {"<a href=\"/x\"><h3>Title</h3></a>", "[<h3>Title</h3>](/x)"},
      {"<a href=\"/x\"><h2>T</h2><p>d</p></a>", "[<h2>T</h2>d](/x)"},
      {"<p><a href=\"/x\">abc", "[abc](/x)"},
      // Links nest when a block stands between them.
      {"<a href=\"/a\"><div><a href=\"/b\">x</a>y</div></a>", "[[x](/b)y](/a)"},
  });
}

// A link's href and title are found once, at its open, among its first
// attributes; later ones are looked up at the close. A name given twice
// keeps its last value.
TEST(Output, LinkAttributesInAnyPlace) {
  std::string many;
  for (int i = 0; i < 16; ++i) many += " data-" + std::to_string(i) + "=\"v\"";
  check({
      {"<a title=\"T\" href=\"/x\">t</a>", "[t](/x \"T\")"},
      {"<a href=\"/x\" href=\"/y\" title=\"A\" title=\"B\">t</a>", "[t](/y \"B\")"},
      {"<a title=\"T\">t</a>", "t"},
      {"<a" + many + " href=\"/x\" title=\"T\">t</a>", "[t](/x \"T\")"},
      {"<a href=\"/x\"" + many + " title=\"T\">t</a>", "[t](/x \"T\")"},
      {"<a title=\"T\"" + many + " href=\"/x\">t</a>", "[t](/x \"T\")"},
      {"<a" + many + ">t</a>", "t"},
      {"<p><a" + many + " href=\"/x\" title=\"T\"></a></p>", "[T](/x)"},
  });
  check({{"<a" + many + " href=\"#\">t</a>", "t"}, {"<a href=\"#\"" + many + ">t</a>", "t"}},
        with_clean([](CleanOptions& c) { c.emptyLinks = true; }));
}

TEST(Output, UrlsAgainstAnOrigin) {
  // The origin ends in a slash, and joining must not double it. A leading "./" is removed, "../"
  // is kept, and fragments and URLs with their own scheme are left alone. Cleaning removes the
  // `utm_source` parameter but keeps `id=3` and the fragment.
  check(
      {
          {"<a href=\"/a\">t</a>", "[t](https://o.org/a)"},
          {"<a href=\"a/b\">t</a>", "[t](https://o.org/a/b)"},
          {"<a href=\"./a\">t</a>", "[t](https://o.org/a)"},
          {"<a href=\"../a\">t</a>", "[t](https://o.org/../a)"},
          {"<a href=\"//cdn.x/y\">t</a>", "[t](https://cdn.x/y)"},
          {"<a href=\"#top\">t</a>", "[t](#top)"},
          {"<a href=\"mailto:x\">t</a>", "[t](mailto:x)"},
          {"<img src=\"a.png\">", "![](https://o.org/a.png)"},
          {"<a href=\"/p?utm_source=x&amp;id=3#s\">t</a>", "[t](https://o.org/p?id=3#s)"},
      },
      with_origin("https://o.org/", true));
  // Without an origin relative URLs stay as they are, but "//" still gains "https:". Query
  // parameters are kept because `cleanUrls` is off.
  check({
      {"<a href=\"/a\">t</a>", "[t](/a)"},
      {"<a href=\"//cdn.x/y\">t</a>", "[t](https://cdn.x/y)"},
      {"<a href=\"/p?utm_source=x\">t</a>", "[t](/p?utm_source=x)"},
  });
}

// ---------------------------------------------------------------------------
// Clean options.

TEST(Output, CleanEmptyLinksAndImages) {
  check(
      {
          {"<a href=\"#\">Top</a>", "Top"},
          {"<p>x <a href=\"javascript:void(0)\">Go</a> y</p>", "x Go y"},
          {"<a href=\"#top\">Top</a>", "[Top](#top)"},
          {"<a href=\"javascrip\">J</a>", "[J](javascrip)"},
          // A link inside a dropped one (a block between them) keeps its
          // own state; a close that wrote no "[" writes no "](…)".
          {"<a href=\"#\"><blockquote><a>", ""},
          {"<a href=\"#\"><blockquote><a>x", "> x"},
          {"<a href=\"#\"><div><a href=\"/y\">y</a></div>t</a>", "[y](/y) t"},
      },
      with_clean([](CleanOptions& c) { c.emptyLinks = true; }));
  check(
      {
          {"<img src=\"a.png\"><img src=\"a.png\" alt=\"\"><img src=\"a.png\" alt=\"x\">", "![x](a.png)"},
      },
      with_clean([](CleanOptions& c) { c.emptyImages = true; }));
}

TEST(Output, CleanLinkText) {
  // A link holding only white space disappears with its markup, but the title fallback runs first
  // and counts as text, so `[T](/x)` stays.
  check(
      {
          {"<a href=\"/x\"> </a>", ""},
          {"<a href=\"/x\"></a>", ""},
          {"<p>a <a href=\"/x\" title=\"T\"></a></p>", "a [T](/x)"},
          // Only the link's own "[" is ever removed.
          {"<p>[<a id=\"a1\"></a>1]</p>", "[1]"},
          {"<a href=\"/a\"><div><a href=\"/b\"> </a>t</div></a>", "[t](/a)"},
      },
      with_clean([](CleanOptions& c) { c.emptyLinkText = true; }));
  // Only the place differs between these two cases: the same fragment link is unwrapped in a
  // heading and kept in a paragraph.
  check(
      {
          {"<h2><a href=\"#intro\">Intro</a></h2>", "## Intro"},
          {"<p><a href=\"#intro\">Intro</a></p>", "[Intro](#intro)"},
      },
      with_clean([](CleanOptions& c) { c.selfLinkHeadings = true; }));
  check(
      {
          {"<a href=\"/docs\">/docs</a>", "/docs"},
          {"<p>x <a href=\"/docs\">docs</a></p>", "x [docs](/docs)"},
          {"<p>x <a name=\"n\">y</a> z</p>", "x y z"},
      },
      with_clean([](CleanOptions& c) { c.redundantLinks = true; }));
  ConvertOptions origin = with_clean([](CleanOptions& c) { c.redundantLinks = true; });
  origin.origin = "https://o.org";
  check({{"<a href=\"/docs\">/docs</a>", "[/docs](https://o.org/docs)"}}, origin);
}

TEST(Output, CleanUrlsAndBlankLines) {
  const std::string html = "<p>a</p>\n\n<p><a href=\"/p?utm_source=x&amp;id=3\">t</a></p>";
  // Blank-line cleaning alone must leave the query untouched.
  check({{html, "a\n\n[t](/p?utm_source=x&id=3)"}},
        with_clean([](CleanOptions& c) { c.blankLines = true; }));
  check({{html, "a\n\n[t](/p?id=3)"}}, with_clean([](CleanOptions& c) { c.urls = true; }));
  ConvertOptions clean_urls;
  clean_urls.cleanUrls = true;
  check({{html, "a\n\n[t](/p?id=3)"}}, clean_urls);
}

TEST(Output, Fragments) {
  const ConvertOptions options = with_clean([](CleanOptions& c) { c.fragments = true; });
  // A link is unwrapped only if some heading yields its anchor name. The heading may come later,
  // which is why the pass needs the finished output. A link with a title stays, as does a bare
  // "#". The case starting with `&nbsp;` makes the leading trim remove bytes, so remembered
  // positions must be shifted by that amount.
  const std::vector<Case> cases = {
      {"<h2>Get Started</h2><p><a href=\"#get-started\">see</a></p>", "## Get Started\n\nsee"},
      {"<p><a href=\"#missing\">x</a></p>", "[x](#missing)"},
      {"<p><a href=\"#later\">go</a> <a href=\"#later\" title=\"t\">to</a></p><h2>Later</h2>",
       "go [to](#later \"t\")\n\n## Later"},
      {"<h2>\xC3\x9Cn\xC3\xAF" "code Title</h2><a href=\"#ncode-title\">u</a>", "## \xC3\x9Cn\xC3\xAF" "code Title\n\nu"},
      {"&nbsp;<a href=\"#x\">go</a><h1>X</h1>", "go\n\n# X"},
      {"<h1>A</h1><h1>A</h1><a href=\"#a\">1</a><a href=\"#\">2</a>", "# A\n\n# A\n\n1 [2](#)"},
  };
  // `check` cannot be used here, because it would expect the stream to give the same Markdown.
  for (const Case& c : cases) EXPECT_EQ(to_markdown(c.html, options), c.markdown) << c.html;
  // Streams do not run the pass.
  EXPECT_EQ(trim_end(stream_markdown(cases[0].html, 5, options)), "## Get Started\n\n[see](#get-started)");
}

TEST(Output, HeadingAnchorNames) {
  // The input is the heading's Markdown, not its plain text. A link contributes its text only, and
  // an underscore is dropped outside a link but kept inside one. Runs of spaces and hyphens become
  // one hyphen, with none at either end. Unclosed brackets must not be taken for a link.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hello, **World** \xE2\x80\x94 part 2 [API](/a)!", "hello-world-part-2-api"},
      {"  Get   Started  ", "get-started"},
      {"-a - b-", "a-b"},
      {"snake_case [x_y](/a) [not a link", "snakecase-x_y-not-a-link"},
      {"[[[[", ""},
      {"`code` ~~x~~", "code-x"},
  };
  for (const auto& [text, name] : cases) {
    // The name is returned through `out`, so each case gets a fresh string and cannot see the
    // previous result.
    std::string out;
    heading_anchor_name(text, out);
    EXPECT_EQ(out, name) << text;
  }
}

// ---------------------------------------------------------------------------
// Line wrapping.

TEST(Output, Wrapping) {
  // Only the twelfth item is long enough to wrap at 12: "12. aaaa" takes 8 columns and " bbbb"
  // would make 13. Its second line is indented by the four characters of "12. ".
  std::string twelve = "<ol>";
  for (int i = 1; i < 12; ++i) twelve += "<li>x</li>";
  twelve += "<li>aaaa bbbb</li></ol>";
  std::string twelve_md;
  for (int i = 1; i < 12; ++i) twelve_md += std::to_string(i) + ". x\n";
  twelve_md += "12. aaaa\n    bbbb";
  // The limit is inclusive: 9 + 1 + 10 characters fill 20 and stay on one line, while one more
  // breaks it. Markers count, so "aaaa **bbbb** cccc" is 18 wide. A word longer than the width
  // gets its own line and is not split. The Cyrillic line holds 19 characters in 35 bytes.
  // Headings, fences and code spans are not wrapped.
  check({{"<p>aaaa bbbb cccc dddd eeee</p>", "aaaa bbbb cccc dddd\neeee"},
         {"<p>aaaaaaaaa bbbbbbbbbb c</p>", "aaaaaaaaa bbbbbbbbbb\nc"},
         {"<p>aaaaaaaaa bbbbbbbbbbb</p>", "aaaaaaaaa\nbbbbbbbbbbb"},
         {"<p>short " + std::string(50, 'x') + " y</p>", "short\n" + std::string(50, 'x') + "\ny"},
         {"<p>" + std::string(50, 'x') + "</p>", std::string(50, 'x')},
         {"<p>aaaa <b>bbbb</b> cccc dddd eeee</p>", "aaaa **bbbb** cccc\ndddd eeee"},
         // Characters, not bytes.
         {"<p>\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3 \xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3 \xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3 "
          "\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3 \xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3</p>",
          "\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3 \xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3 \xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3 "
          "\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3\n\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3"},
         {"<h2>aaaa bbbb cccc dddd eeee</h2><pre>aaaa bbbb cccc dddd eeee</pre>",
          "## aaaa bbbb cccc dddd eeee\n\n```\naaaa bbbb cccc dddd eeee\n```"},
         {"<p><code>aaaa bbbb cccc dddd eeee</code></p>", "`aaaa bbbb cccc dddd eeee`"}},
        with_wrap(20));
  // Prefixes use up the width and are repeated on each new line: "> aaaa bbbb" is 11 wide, so
  // "cccc" moves down. A table row cannot be broken without ending the row, so it stays whole, and
  // wrapping resumes after the table.
  check({{"<blockquote>aaaa bbbb cccc dddd eeee</blockquote>", "> aaaa bbbb\n> cccc dddd\n> eeee"},
         {"<blockquote>x<blockquote>aaa bbb ccc</blockquote></blockquote>", "> x\n> > aaa bbb\n> > ccc"},
         {"<table><tr><td>aaaa bbbb cccc dddd</td></tr></table><p><b>x</b></p>", "| aaaa bbbb cccc dddd |\n| --- |\n\n**x**"},
         {"<table><tr><td><p>aaaa bbbb cccc dddd</p></td></tr></table>", "| aaaa bbbb cccc dddd |\n| --- |"},
         {"<ul><li>aaaa bbbb cccc</li></ul>", "- aaaa bbbb\n  cccc"},
         {twelve, twelve_md}},
        with_wrap(12));
  check({{"<p>aaaa bbbb cccc dddd eeee</p>", "aaaa bbbb cccc dddd eeee"}}, with_wrap(0));
}

// ---------------------------------------------------------------------------
// Tag overrides replace markup, inline flag and spacing, not bookkeeping.

TEST(Output, OverridesReplaceMarkupAndSpacing) {
  TagOverride spacing;
  spacing.name = "p";
  spacing.spacingSet = true;
  spacing.spacing[0] = 1;
  spacing.spacing[1] = 0;
  TagOverride box;
  box.name = "my-box";
  box.spacingSet = true;
  box.spacing[0] = 2;
  box.spacing[1] = 2;
  TagOverride note;
  note.name = "my-note";
  note.aliasKnown = true;
  note.aliasTag = kBlockquote;
  check(
      {
          {"<p><strong>a</strong> <b>c</b></p>", "__a__ **c**"},
          {"<p>a</p><p>b</p>", "a\nb"},
          {"x<my-box>b</my-box>c", "x\n\nb\n\nc"},
          {"<my-note>n</my-note>", "> n"},
          // A quote whose markup an override replaced prefixes no lines.
          {"<blockquote><div>a</div><div>b</div></blockquote>", "Q\n\na\n\nb"},
          {"<p>a<span>b</span></p>", "aXb"},
          {"<ul><li>a</li><li>b</li></ul>", "* a\n* b"},
          {"<a href=\"/x\">t</a>", "<a>t</a>"},
      },
      with_overrides({markup_override("strong", "__", "__"), spacing, box, note, markup_override("span", "X", {}),
                      markup_override("li", "* ", std::nullopt), markup_override("a", "<a>", "</a>"),
                      markup_override("blockquote", "Q ", std::nullopt)}));
}

// ---------------------------------------------------------------------------
// Plugins: a closing half is written only with its opening half.

TEST(Output, NoClosingHalfWithoutOpeningHalf) {
  ConvertOptions options;
  options.plugins.emplace();
  options.plugins->isolateMain = true;
  // Everything before the `h1` is left out here. If a skipped element still wrote its closing
  // half, stray "**" or "</sub>" would appear in front of the heading.
  check({{"<div><b>lead</b> <sub>x</sub></div><h1>T</h1><p>body</p>", "# T\n\nbody"},
         // A skipped link takes no title as its text either.
         {"<div><a href=\"/x\" title=\"Menu\"></a></div><h1>T</h1>", "# T"}},
        options);
}

// ---------------------------------------------------------------------------
// Documents where several rules meet.

TEST(Output, MixedDocuments) {
  check({
      {"<ol><li><p>Intro</p><blockquote><p>q1</p><p>q2</p></blockquote><p>after</p></li><li>two</li></ol>",
       "1. Intro\n   > q1\n   >\n   > q2\n\n   after\n2. two"},
      {"<h1>Guide</h1><p>Read the <a href=\"/d\" title=\"Docs\">docs</a> or <a href=\"https://x.io\">https://x.io</a>."
       "</p><ul><li>Install:<pre><code class=\"language-sh\">npm i</code></pre></li><li><b>Run</b> it</li></ul>"
       "<table><tr><th align=right>N</th><th>V</th></tr><tr><td>1</td><td><code>a|b</code></td></tr></table>",
       "# Guide\n\nRead the [docs](/d \"Docs\") or <https://x.io>.\n\n- Install:\n\n  ```sh\n  npm i\n  ```\n"
       "- **Run** it\n\n| N | V |\n| ---: | --- |\n| 1 | `a\\|b` |"},
  });
}

// ---------------------------------------------------------------------------
// Hostile input: positions stay inside the output whatever happens.

TEST(Output, HostileInputStaysInBounds) {
  // `fragments` is left off at first because streams do not run that pass, and the comparison with
  // the one-shot result below would fail.
  ConvertOptions all = with_clean([](CleanOptions& c) {
    c.emptyLinks = c.redundantLinks = c.selfLinkHeadings = c.emptyImages = c.emptyLinkText = true;
  });
  // None of these elements is closed in the input, so all 200 levels are closed at its end, with
  // links and headings inside one another.
  std::string nested;
  for (int i = 0; i < 200; ++i) nested += "<a href=\"#h\"><div><h1> <a href=\"/x\">";
  nested += "text";
  std::string empty_nested;
  for (int i = 0; i < 200; ++i) empty_nested += "<a href=\"/" + std::to_string(i) + "\"><p><a href=\"#\"> </a>";
  // Each quote in the title and each bracket in the text needs a backslash, so the output grows
  // well beyond the input.
  const std::string long_href = "<a href=\"/" + std::string(100000, 'a') + "\" title=\"" + std::string(50000, '"') +
                                "\">" + std::string(1000, '[') + "</a>";
  // Thousands of opening brackets before a "](" that has no end push the search for links inside a
  // heading to its worst case.
  const std::string brackets = "<h2>" + std::string(20000, '[') + "](" + "</h2><a href=\"#x\">x</a>";
  for (const std::string& html : {nested, empty_nested, long_href, brackets}) {
    const std::string md = to_markdown(html, all);
    EXPECT_EQ(trim_end(stream_markdown(html, 97, all)), md);
    ConvertOptions with_fragments = all;
    with_fragments.clean->fragments = true;
    // The result is ignored: the run only has to finish without reading or writing outside the
    // output.
    to_markdown(html, with_fragments);
  }
  // Long streams drop output they have returned; links and headings that
  // open after that still find their own "[".
  std::string page;
  for (int i = 0; i < 3000; ++i) page += "<p>paragraph number " + std::to_string(i) + " of the page</p>";
  // The link must be unwrapped at its close, 3000 words after its "[" was written, so the stream
  // has to hold back its output from that bracket on.
  std::string long_link = "<h2><a href=\"#s\">";
  for (int i = 0; i < 3000; ++i) long_link += "word" + std::to_string(i) + " ";
  long_link += "</a></h2>";
  for (const std::string& tail :
       {std::string("<a href=\"/o\"><div><a href=\"/i\">x</a> <b>y&nbsp;</b></div></a><a href=\"/e\"> </a>"),
        long_link, std::string("<a href=\"https://x.io\">https://x.io</a>")}) {
    // The page in front makes the stream drop output before the tail opens its links, so their
    // marks refer to a document offset beyond the dropped part. The page behind shows that
    // positions still hold afterwards.
    const std::string html = page + tail + page;
    EXPECT_EQ(trim_end(stream_markdown(html, 509, all)), to_markdown(html, all));
  }

  // One long line of many runs under a wide wrapping width.
  std::string many = "<p>";
  for (int i = 0; i < 20000; ++i) many += "x<i>y</i> ";
  many += "</p>";
  // Each round writes the five characters "x_y_ ", and the final space is trimmed, giving 99,999.
  // The line is shorter than the width, so its column has to be known across tens of thousands of
  // runs, which would take quadratic time if each one rescanned the line.
  EXPECT_EQ(to_markdown(many, with_wrap(1000000)).size(), 20000 * 5 - 1);
}

}  // namespace
}  // namespace brivel
