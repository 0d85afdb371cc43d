#include "output.h"

#include <cstring>

#include <algorithm>
#include <charconv>
#include <initializer_list>

#include "../scan.h"
#include "../text.h"
#include "links.h"
#include "parse.h"
#include "plugins.h"

namespace brivel {

// ---------------------------------------------------------------------------
// The tag table.

namespace {

// Bits for the last argument of `set` below. They are combined with `|` and unpacked into the bool
// fields of a handler, so each needs a bit of its own.
constexpr uint8_t kSelfClosing = 1;
constexpr uint8_t kRawText = 2;
constexpr uint8_t kCollapses = 4;
constexpr uint8_t kInline = 8;
constexpr uint8_t kDropsText = 16;
constexpr uint8_t kNeedsAttributes = 32;

// List items nested deeper than this add no indentation of their own.
constexpr size_t kListIndentLevels = 100;

constexpr std::array<TagHandler, kTagCount> build_handlers() {
  std::array<TagHandler, kTagCount> table{};
  auto set = [&table](std::initializer_list<TagId> tags, uint8_t before, uint8_t after, uint8_t flags) {
    for (TagId tag : tags) {
      TagHandler& h = table[tag];
      h.present = true;
      h.isSelfClosing = (flags & kSelfClosing) != 0;
      h.rawText = (flags & kRawText) != 0;
      h.collapsesInnerWhiteSpace = (flags & kCollapses) != 0;
      h.isInline = (flags & kInline) != 0;
      h.spacingSet = true;
      h.spacing[0] = before;
      h.spacing[1] = after;
      h.dropsText = (flags & kDropsText) != 0;
      h.needsAttributes = (flags & kNeedsAttributes) != 0;
    }
  };
  set({kDetails, kSummary, kUl, kTable, kOl, kP, kDiv, kNav, kArticle, kSection, kFigure, kMain, kHeader}, 2, 2, 0);
  set({kH1, kH2, kH3, kH4, kH5, kH6}, 2, 2, kCollapses);
  set({kButton}, 2, 2, kCollapses | kInline);
  set({kPre}, 2, 2, kNeedsAttributes);
  set({kScript, kStyle}, 2, 2, kRawText | kDropsText);
  set({kHr}, 2, 2, kSelfClosing);
  set({kBlockquote}, 1, 1, 0);
  set({kLi}, 1, 0, 0);
  set({kDd}, 0, 1, 0);
  set({kDt}, 0, 1, kCollapses);
  set({kThead, kTr, kTfoot}, 0, 1, kDropsText);
  set({kForm, kBody, kCenter, kFooter, kSvg, kSelect, kFieldset, kLegend, kAudio, kVideo, kCanvas, kMap, kDialog,
       kMeter, kProgress, kAside, kDl},
      0, 0, 0);
  set({kHead, kTd, kAddress}, 0, 0, kCollapses);
  set({kStrong, kB,     kEm,   kI,    kDel, kSub, kSup, kIns, kSpan, kLabel, kKbd, kAbbr, kMark,
       kQ,      kSamp,  kSmall, kU,   kCite, kDfn, kVar, kTime, kBdo, kRuby, kRt,  kRp},
      0, 0, kCollapses | kInline);
  // A caption is a block of its own whose emphasis marks stay glued to its
  // text, as inline markup is.
  set({kFigcaption}, 2, 2, kCollapses | kInline);
  set({kCode, kA}, 0, 0, kCollapses | kInline | kNeedsAttributes);
  set({kTh}, 0, 0, kCollapses | kNeedsAttributes);
  set({kTbody, kNoscript}, 0, 0, kDropsText);
  set({kTextarea, kOption, kIframe, kNoframes, kXmp, kPlaintext}, 0, 0, kRawText);
  // The page title is metadata: front matter takes it, the Markdown never.
  set({kTitle}, 0, 0, kRawText | kCollapses | kDropsText);
  set({kTemplate, kDatalist}, 0, 0, kRawText | kDropsText);
  set({kCol, kEmbed, kParam, kSource, kTrack}, 0, 0, kSelfClosing);
  set({kBr, kLink, kArea, kBase, kInput, kKeygen, kWbr}, 0, 0, kSelfClosing | kCollapses | kInline);
  set({kImg}, 0, 0, kSelfClosing | kCollapses | kInline | kNeedsAttributes);
  set({kMeta}, 0, 0, kSelfClosing | kCollapses | kNeedsAttributes);
  // What the rules read: link_close, image_markup, class_language, the
  // column alignment, the link-text fallback, the front matter's meta and
  // task-list checkboxes.
  table[kA].attributeNames = {"href", "title", "aria-label"};
  table[kImg].attributeNames = {"src", "alt"};
  table[kPre].attributeNames = {"class", "data-lang", "data-language"};
  table[kCode].attributeNames = {"class", "data-lang", "data-language"};
  table[kTh].attributeNames = {"align"};
  table[kMeta].attributeNames = {"name", "property", "content"};
  table[kInput].needsAttributes = true;
  table[kInput].attributeNames = {"type", "checked"};
  return table;
}

constexpr std::array<TagHandler, kTagCount> kHandlers = build_handlers();

// The count and the four names are tested together: four missing handlers that include these four
// can be no others. A new tag without a handler raises the count to five and stops the build.
constexpr bool only_four_without_handler() {
  size_t missing = 0;
  for (const TagHandler& h : kHandlers) missing += h.present ? 0 : 1;
  return missing == 4 && !kHandlers[kHtml].present && !kHandlers[kPath].present && !kHandlers[kObject].present &&
         !kHandlers[kCaption].present;
}
static_assert(only_four_without_handler(), "every known tag but html, path, object and caption has a rule");

constexpr bool rules_name_what_they_read() {
  for (const TagHandler& h : kHandlers) {
    // Both sides are bools, so equality means a mismatch: either the flag is set and no name is
    // listed, or a name is listed and the flag is not set. Only the first name needs checking.
    if (h.needsAttributes == h.attributeNames[0].empty()) return false;
  }
  return true;
}
static_assert(rules_name_what_they_read(), "a rule that reads attributes names them");

}  // namespace

const std::array<TagHandler, kTagCount> kTagHandlers = kHandlers;

// ---------------------------------------------------------------------------
// Small context tests.

namespace {

unsigned trailing_line_feeds(const std::string& out);

constexpr std::string_view kFence = "```";

bool is_heading(TagId tag) { return tag >= kH1 && tag <= kH6; }
bool is_tag(const ElementFrame& f, TagId tag) { return f.known && f.tagId == tag; }
bool in_cell(const ConversionState& s) { return s.elements.count(kTh) != 0 || s.elements.count(kTd) != 0; }
bool in_nested_table(const ConversionState& s) { return s.elements.count(kTable) >= 2; }

bool heading_open(const ConversionState& s) {
  for (TagId t = kH1; t <= kH6; ++t) {
    if (s.elements.count(t) != 0) return true;
  }
  return false;
}

// The element directly below the top of the stack, or nullptr.
const ElementFrame* parent_of_top(const ConversionState& s) {
  const size_t n = s.elements.elementStack.size();
  return n >= 2 ? &s.elements.elementStack[n - 2] : nullptr;
}

// ASCII case-insensitive equality with a lower-case word.
bool equals_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(lower[i])) return false;
  }
  return true;
}

char last_byte(const std::string& out) { return out.empty() ? '\0' : out.back(); }
bool ends_with_line_feed(const std::string& out) { return !out.empty() && out.back() == '\n'; }
bool is_tab_lf_space(char c) { return c == '\t' || c == '\n' || c == ' '; }
// A set of ASCII characters, tested with a shift (the tests below run at
// every markup and text write).
class CharSet {
 public:
  constexpr explicit CharSet(std::string_view chars) {
    for (char c : chars) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 64) {
        low_ |= uint64_t{1} << u;
      } else if (u < 128) {
        high_ |= uint64_t{1} << (u - 64);
      }
    }
  }
  constexpr bool contains(char c) const {
    const auto u = static_cast<unsigned char>(c);
    if (u < 64) return ((low_ >> u) & 1) != 0;
    return u < 128 && ((high_ >> (u - 64)) & 1) != 0;
  }

 private:
  uint64_t low_ = 0;
  uint64_t high_ = 0;
};

constexpr CharSet kBeforeInlineCode("\t\n *>[_~");
constexpr CharSet kNoSpaceAfter("(*>[_`");
constexpr CharSet kNoSpaceBeforeMarkup("!)*,.:;<?]_`");
constexpr CharSet kNoSpaceBeforeText("!)*,.:;?]_`");

// Removes Unicode White_Space from the end of the output, but only inside
// its last `window` bytes. Returns the number of bytes removed and whether
// a line feed was among them.
size_t trim_trailing_space(ConversionState& s, size_t window, bool& had_line_feed) {
  const std::string& out = s.render.output;
  had_line_feed = false;
  // Mostly the output ends in a printable ASCII byte: nothing to trim.
  if (!out.empty() && static_cast<unsigned char>(out.back()) > 0x20 && static_cast<unsigned char>(out.back()) < 0x80)
    return 0;
  if (window > out.size()) window = out.size();
  const size_t floor = out.size() - window;
  size_t end = out.size();
  had_line_feed = false;
  while (end > floor) {
    const size_t w = unicode_space_before(out, end);
    if (w == 0 || end - w < floor) break;
    if (w == 1 && out[end - 1] == '\n') had_line_feed = true;
    end -= w;
  }
  const size_t removed = out.size() - end;
  if (removed) shrink_output(s, end);
  return removed;
}

// Removes the white space that ends the output, back to the last line
// feed at most.
void trim_before_break(ConversionState& s) {
  const std::string& out = s.render.output;
  size_t end = out.size();
  while (end > 0 && out[end - 1] != '\n') {
    const size_t w = unicode_space_before(out, end);
    if (w == 0) break;
    end -= w;
  }
  const size_t removed = out.size() - end;
  if (removed == 0) return;
  shrink_output(s, end);
  s.render.lastWriteLength -= std::min(removed, s.render.lastWriteLength);
}

void clear_after_write_flags(ConversionState& s) {
  s.render.movedTrailingSpace = false;
  s.render.afterLineBreak = false;
}

// ---------------------------------------------------------------------------
// Containers: list items and block quotes.

bool at_line_start(const std::string& out) { return out.empty() || out.back() == '\n'; }

// The indentation that list-item markup writes itself. Inside a quote the
// line prefix carries the items' indentation with the quote markers.
std::string_view item_indent(const ConversionState& s) {
  return s.render.quoteFrames.empty() ? std::string_view(s.render.listIndent) : std::string_view();
}

// Whether nothing has been written since the innermost list item's marker.
bool at_item_start(const ConversionState& s) {
  return !s.render.itemFrames.empty() && document_offset(s) == s.elements.elementStack[s.render.itemFrames.back()].outputMark;
}

// Whether nothing has been written since the innermost quote opened: blocks
// there write no newlines, as at the start of the output.
bool at_quote_start(const ConversionState& s) {
  return !s.render.quoteFrames.empty() && document_offset(s) == s.elements.elementStack[s.render.quoteFrames.back()].outputMark;
}

// The continuation prefix of the containers open now, outermost first: "> "
// per quote, the width of every list item.
void build_line_prefix(ConversionState& s) {
  std::string& prefix = s.render.linePrefix;
  auto& parts = s.render.linePrefixParts;
  prefix.clear();
  parts.clear();
  const auto& quotes = s.render.quoteFrames;
  const auto& items = s.render.itemFrames;
  const size_t item_count = std::min(items.size(), s.render.listIndentWidths.size());
  size_t q = 0;
  size_t i = 0;
  while (q < quotes.size() || i < item_count) {
    if (i == item_count || (q < quotes.size() && quotes[q] < items[i])) {
      prefix += "> ";
      parts.emplace_back(quotes[q++], static_cast<uint32_t>(prefix.size()));
    } else {
      prefix.append(s.render.listIndentWidths[i], ' ');
      parts.emplace_back(items[i++], static_cast<uint32_t>(prefix.size()));
    }
  }
  s.render.linePrefixValid = true;
}

// A quote or list item at stack index `index` opened or closed: the line
// prefix changes, and the containers open on both sides of a blank line
// written before now are those below it.
void container_changed(ConversionState& s, size_t index) {
  s.render.linePrefixValid = false;
  if (index < s.render.lineLowDepth) s.render.lineLowDepth = index;
}

// Starts a line inside a quote: the blank lines that end the output take the
// prefix of the containers open on both sides of them (trailing spaces
// removed), then the line's own prefix.
void write_line_prefix(ConversionState& s) {
  if (!s.render.linePrefixValid) build_line_prefix(s);
  std::string& out = s.render.output;
  size_t feeds = 0;
  while (feeds < out.size() && out[out.size() - 1 - feeds] == '\n') ++feeds;
  if (feeds >= 2) {
    size_t length = 0;
    for (const auto& [index, end] : s.render.linePrefixParts) {
      if (index >= s.render.lineLowDepth) break;
      length = end;
    }
    while (length > 0 && s.render.linePrefix[length - 1] == ' ') --length;
    if (length != 0) {
      const std::string_view blank(s.render.linePrefix.data(), length);
      shrink_output(s, out.size() - feeds);
      for (size_t k = 0; k + 1 < feeds; ++k) {
        out += '\n';
        out += blank;
      }
      out += '\n';
    }
  }
  out += s.render.linePrefix;
}

void put_quoted(ConversionState& s, std::string_view text) {
  std::string& out = s.render.output;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\n') {
      if (at_line_start(out)) write_line_prefix(s);
      s.render.lineLowDepth = s.elements.elementStack.size();
    }
    const size_t lf = text.find('\n', i);
    const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    out.append(text.data() + i, end - i);
    i = end;
  }
}

// Appends to the output; inside a quote every line gets its prefix.
inline void put(ConversionState& s, std::string_view text) {
  if (s.render.quoteFrames.empty()) {
    s.render.output += text;
  } else {
    put_quoted(s, text);
  }
}

// Removes the spaces that end the output: a line never ends in one before
// its line feed ("-" alone on a list item's marker line).
void strip_trailing_spaces(ConversionState& s) {
  const std::string& out = s.render.output;
  size_t end = out.size();
  while (end > 0 && out[end - 1] == ' ') --end;
  if (end != out.size()) shrink_output(s, end);
}

// After a quote (or, in a list item, a code block or table) closed, the
// next content starts after a blank line, indented inside a list item.
void blank_line_before_content(ConversionState& s) {
  s.render.blankLineBeforeContent = false;
  std::string& out = s.render.output;
  if (out.empty()) return;
  strip_trailing_spaces(s);
  if (out.empty()) return;
  const unsigned feeds = trailing_line_feeds(out);
  out.append(2 - feeds, '\n');
  if (s.elements.count(kLi) != 0 && !in_cell(s)) out += item_indent(s);
}

// ---------------------------------------------------------------------------
// Opening and closing markup of the built-in rules.


// The opening fence of a code block into `b`. Inside a list item it goes on
// the marker's line when the code is the item's first content, else after a
// blank line, indented; the code lines are indented too.
void opening_fence(const ConversionState& s, std::string& b, std::string_view language) {
  b.clear();
  const bool in_item = s.elements.count(kLi) != 0;
  if (in_item && !at_item_start(s) && !at_quote_start(s)) {
    b += "\n\n";
    b += item_indent(s);
  }
  b += kFence;
  b += language;
  b += '\n';
  if (in_item) b += item_indent(s);
}

// s and strike are outside the tag table (its numbers are public); they
// strike through like del.
bool is_strike_name(const ElementFrame& f) {
  const std::string_view name = f.name;
  return !f.known && (name == "s" || name == "strike");
}

std::string_view enter_markup(ConversionState& s, const ElementFrame& f) {
  if (!f.known) return is_strike_name(f) ? "~~" : std::string_view();
  static constexpr std::string_view kHeadingTags[6] = {"<h1>", "<h2>", "<h3>", "<h4>", "<h5>", "<h6>"};
  static constexpr std::string_view kHashes[6] = {"# ", "## ", "### ", "#### ", "##### ", "###### "};
  std::string& b = s.render.renderScratch;
  switch (f.tagId) {
    case kH1:
    case kH2:
    case kH3:
    case kH4:
    case kH5:
    case kH6:
      return s.elements.count(kA) != 0 ? kHeadingTags[f.tagId - kH1] : kHashes[f.tagId - kH1];
    case kHr: return "---";
    case kStrong:
    case kB: return s.elements.count(kB) > 1 ? std::string_view() : "**";
    case kEm:
    case kI: return s.elements.count(kI) > 1 ? std::string_view() : "_";
    case kDel: return "~~";
    case kSub: return "<sub>";
    case kSup: return "<sup>";
    case kIns: return "<ins>";
    case kMark: return "<mark>";
    case kU: return "<u>";
    case kAddress: return "<address>";
    case kDl: return "<dl>";
    case kDt: return "<dt>";
    case kDd: return "<dd>";
    case kDetails: return "<details>";
    case kSummary: return "<summary>";
    case kQ: return "\"";
    case kCite: return "*";
    case kDfn: return "**";
    case kFigcaption: return "_";
    case kKbd:
    case kSamp:
    case kVar: return "`";
    case kBr:
      // A line break stays a break; a heading is one line, and a table
      // cell can only hold it as HTML.
      if (in_cell(s)) return "<br>";
      if (heading_open(s) && s.elements.count(kPre) == 0) return " ";
      return "\n";
    case kInput: {
      // A checkbox in a list item makes it a task ("- [x] done").
      if (s.elements.count(kLi) == 0) return {};
      const std::string_view* type = find_attribute(f.attributes, "type");
      if (!type || !equals_lower(*type, "checkbox")) return {};
      return find_attribute(f.attributes, "checked") ? "[x] " : "[ ] ";
    }
    case kBlockquote:
      // The quote markers are line prefixes (put); inside a list item,
      // where blocks write no newlines, the quote starts its own line, and
      // after a blank one when it follows another quote.
      if (s.elements.count(kLi) == 0 || in_cell(s)) return {};
      return s.render.blankLineBeforeContent ? "\n\n" : "\n";
    case kP: {
      // Inside a list item blocks write no newlines: a paragraph after
      // other content starts after a blank line, indented.
      const char last = last_byte(s.render.output);
      if (s.elements.count(kLi) != 0 && !in_cell(s) && !s.render.output.empty() && last != '\n' && last != ' ') {
        b.assign("\n\n");
        b += item_indent(s);
        return b;
      }
      return {};
    }
    case kCode: {
      if (s.elements.count(kPre) != 0) {
        if (s.render.preFenceOpen) return {};
        const ElementFrame* parent = parent_of_top(s);
        const ElementFrame* pre = parent && is_tag(*parent, kPre) ? parent : nullptr;
        if (in_cell(s)) return {};
        const std::string_view language = code_language(s, &f, pre);
        opening_fence(s, b, language);
        return b;
      }
      if (s.elements.count(kLi) != 0 && !s.render.output.empty() && !kBeforeInlineCode.contains(s.render.output.back()))
        return " `";
      return "`";
    }
    case kUl: return in_cell(s) ? "<ul>" : std::string_view();
    case kOl: return in_cell(s) ? "<ol>" : std::string_view();
    case kLi: {
      if (in_cell(s)) return "<li>";
      b.assign(item_indent(s));
      const ElementFrame* parent = parent_of_top(s);
      if (parent && is_tag(*parent, kOl)) {
        char digits[16];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, uint64_t{f.siblingIndex} + 1);
        (void)ec;
        b.append(digits, end);
        b += ". ";
      } else {
        b += "- ";
      }
      return b;
    }
    case kA: return link_href(f) ? "[" : std::string_view();
    case kTable:
      if (in_cell(s)) return "<table>";
      // Inside a list item, where blocks write no newlines, a table after
      // the item's text starts after a blank line.
      return s.elements.count(kLi) != 0 && !at_item_start(s) && !at_quote_start(s) && !s.render.output.empty() ? "\n\n"
                                                                                             : std::string_view();
    case kThead: return in_cell(s) ? "<thead>" : std::string_view();
    case kTr:
      if (in_cell(s)) return "<tr>";
      if (s.elements.count(kLi) != 0 && !at_item_start(s)) {
        // Each row on its own line, indented.
        b.clear();
        if (!at_line_start(s.render.output)) b += '\n';
        b += item_indent(s);
        b += "| ";
        return b;
      }
      return "| ";
    case kTh:
    case kTd:
      if (in_nested_table(s)) return f.tagId == kTh ? "<th>" : "<td>";
      return f.siblingIndex != 0 ? " | " : std::string_view();
    case kCenter: return in_nested_table(s) ? "<center>" : std::string_view();
    default: return {};
  }
}

// The closing fence of a code block, indented inside a list item, where
// more text of the item comes after a blank line and the next item right
// after it.
std::string_view closing_fence(ConversionState& s) {
  if (in_cell(s)) return {};
  if (s.elements.count(kLi) == 0) return "\n```";
  std::string& b = s.render.renderScratch;
  b.clear();
  b.push_back('\n');
  b += item_indent(s);
  b += kFence;
  b += '\n';
  s.render.blankLineBeforeContent = true;
  return b;
}

// The separator row that follows the first row of a table.
std::string_view header_separator(ConversionState& s) {
  std::string& b = s.render.renderScratch;
  b.assign(" |\n");
  if (s.elements.count(kLi) != 0) b += item_indent(s);
  b += '|';
  const size_t columns = std::max(s.render.columnIndex, s.render.columnAlignments.size());
  for (size_t k = 0; k < columns; ++k) {
    const uint8_t align = k < s.render.columnAlignments.size() ? s.render.columnAlignments[k] : 0;
    switch (align) {
      case 1: b += " :--- |"; break;
      case 2: b += " :---: |"; break;
      case 3: b += " ---: |"; break;
      default: b += " --- |"; break;
    }
  }
  return b;
}

// Closing markup of the built-in rules; `f` has left the stack, the
// counters still include it. The first row of a table marks the header
// row as done when it writes the separator.
std::string_view exit_markup(ConversionState& s, const ElementFrame& f) {
  if (!f.known) return is_strike_name(f) ? "~~" : std::string_view();
  static constexpr std::string_view kHeadingTags[6] = {"</h1>", "</h2>", "</h3>", "</h4>", "</h5>", "</h6>"};
  switch (f.tagId) {
    case kH1:
    case kH2:
    case kH3:
    case kH4:
    case kH5:
    case kH6: return s.elements.count(kA) != 0 ? kHeadingTags[f.tagId - kH1] : std::string_view();
    case kStrong:
    case kB: return s.elements.count(kB) >= 2 ? std::string_view() : "**";
    case kEm:
    case kI: return s.elements.count(kI) >= 2 ? std::string_view() : "_";
    case kDel: return "~~";
    case kSub: return "</sub>";
    case kSup: return "</sup>";
    case kIns: return "</ins>";
    case kMark: return "</mark>";
    case kU: return "</u>";
    case kAddress: return "</address>";
    case kDl: return "</dl>";
    case kDt: return "</dt>";
    case kDd: return "</dd>";
    case kDetails: return "</details>\n\n";
    case kSummary: return "</summary>\n\n";
    case kQ: return "\"";
    case kCite: return "*";
    case kDfn: return "**";
    case kFigcaption: return "_";
    case kKbd:
    case kSamp:
    case kVar: return "`";
    case kCode:
      if (s.elements.count(kPre) != 0) return s.render.preFenceOpen ? std::string_view() : closing_fence(s);
      return "`";
    case kPre: return s.render.preFenceOpen ? closing_fence(s) : std::string_view();
    case kUl: return in_cell(s) ? "</ul>" : std::string_view();
    case kOl: return in_cell(s) ? "</ol>" : std::string_view();
    case kLi: return in_cell(s) ? "</li>" : std::string_view();
    case kTable: return in_cell(s) ? "</table>" : std::string_view();
    case kThead: return in_cell(s) ? "</thead>" : std::string_view();
    case kTr:
      if (in_cell(s) || in_nested_table(s)) return "</tr>";
      if (!s.render.headerRowDone) {
        s.render.headerRowDone = true;
        return header_separator(s);
      }
      return " |";
    case kTh:
    case kTd:
      if (in_nested_table(s)) return f.tagId == kTh ? "</th>" : "</td>";
      return {};
    case kCenter: return in_nested_table(s) ? "</center>" : std::string_view();
    default: return {};
  }
}

// ---------------------------------------------------------------------------
// Block spacing.

struct Spacing {
  unsigned before = 0;
  unsigned after = 0;
};

// Newlines wanted before the opening and after the closing markup in the
// element's current context. `by_name` is the override found for the
// element's own name (or nullptr).
[[gnu::always_inline]] inline Spacing block_spacing(const ConversionState& s, const ElementFrame& f,
                                                    const TagOverride* by_name) {
  const Spacing none;
  // Without overrides an element whose rule wants no newlines gets none,
  // whatever its context.
  if (!s.switches.tagOverridesPresent && f.spacingSet && f.spacing[0] == 0 && f.spacing[1] == 0) return none;
  // Inside a list item blocks write no newlines of their own; inside a
  // quote they keep them (every line gets the quote's prefix).
  if (!f.known) {
    if (s.elements.count(kLi) != 0 || s.render.collapseDepth != 0 || s.render.spanCollapseDepth != 0) return none;
    if (by_name && by_name->spacingSet) return {by_name->spacing[0], by_name->spacing[1]};
    return {f.spacing[0], f.spacing[1]};
  }
  const TagId tag = f.tagId;
  if (tag != kLi && s.elements.count(kLi) != 0) return none;
  if (s.render.collapseDepth != 0) return none;
  if (s.render.spanCollapseDepth != 0 && !is_heading(tag) && tag != kP && tag != kDiv) return none;
  Spacing pair = f.spacingSet ? Spacing{f.spacing[0], f.spacing[1]} : Spacing{2, 2};
  if (by_name && by_name->spacingSet) pair = {by_name->spacing[0], by_name->spacing[1]};
  if (s.switches.tagOverridesPresent) {
    const TagOverride* by_tag = find_override_by_tag(s, tag);
    if (by_tag && by_tag->spacingSet) pair = {by_tag->spacing[0], by_tag->spacing[1]};
  }
  return pair;
}

// Number of line feeds that end the output, counting at most two.
unsigned trailing_line_feeds(const std::string& out) {
  const size_t n = out.size();
  if (n >= 2 && out[n - 1] == '\n' && out[n - 2] == '\n') return 2;
  return (n >= 1 && out[n - 1] == '\n') ? 1 : 0;
}

bool is_code_like(const ElementFrame* e) {
  return e && e->known && (e->tagId == kCode || e->tagId == kKbd || e->tagId == kSamp || e->tagId == kVar);
}

// ---------------------------------------------------------------------------
// Code fences.

void write_fence(ConversionState& s) {
  std::string& out = s.render.output;
  const size_t start = out.size();
  opening_fence(s, s.render.renderScratch, s.render.preLanguage);
  put(s, s.render.renderScratch);
  s.render.lastWriteLength = out.size() - start;
  s.render.lastMarkupInline = false;
  s.render.preFencePending = false;
  s.render.preFenceOpen = true;
  clear_after_write_flags(s);
}

// ---------------------------------------------------------------------------
// Text that would start a block.

bool marker_ends(std::string_view t, size_t k) { return k == t.size() || t[k] == ' ' || t[k] == '\t'; }

// Whether the text is one character repeated (spaces between allowed), at
// least `least` times.
bool only_char(std::string_view t, char c, size_t least) {
  size_t count = 0;
  for (char b : t) {
    if (b == c) {
      ++count;
    } else if (b != ' ' && b != '\t') {
      return false;
    }
  }
  return count >= least;
}

// Whether a text whose first byte is `c` may begin with a block marker.
bool may_open_block(char c) {
  switch (c) {
    case '#': case '>': case '-': case '+': case '*': case '`': case '~': case '=': case '_': return true;
    default: return is_ascii_digit(static_cast<unsigned char>(c));
  }
}

// Whether text appended now starts a Markdown line: at the start of the
// output or of a line, after the line's quote markers and indentation, or
// right after a list item's marker.
bool text_starts_line(const std::string& out) {
  const auto skip_prefix = [&out](size_t i) {
    while (i > 0 && (out[i - 1] == ' ' || out[i - 1] == '>')) --i;
    return i;
  };
  size_t i = skip_prefix(out.size());
  if (i == 0 || out[i - 1] == '\n') return true;
  // "- " or "12. " at the start of a line.
  if (out.back() != ' ') return false;
  i = out.size();
  while (i > 0 && out[i - 1] == ' ') --i;
  if (i == 0) return false;
  const char marker = out[i - 1];
  --i;
  if (marker == '.') {
    const size_t digits_end = i;
    while (i > 0 && is_ascii_digit(static_cast<unsigned char>(out[i - 1]))) --i;
    if (i == digits_end) return false;
  } else if (marker != '-') {
    return false;
  }
  i = skip_prefix(i);
  return i == 0 || out[i - 1] == '\n';
}

// The start of a text that begins a line, escaped where it would open a
// block (a heading, quote, list item, fence, setext underline or thematic
// break); the bytes of `t` it covers are returned, the escaped bytes set in
// `head`. Nothing else is escaped.
size_t escape_block_start(std::string_view t, std::string& head) {
  head.clear();
  const char c = t.front();
  size_t n = 0;
  while (n < t.size() && t[n] == c) ++n;
  switch (c) {
    case '#':
      if (n <= 6 && marker_ends(t, n)) break;
      return 0;
    case '>': break;
    case '-':
    case '+':
    case '*':
      if (n == 1 && marker_ends(t, 1)) break;
      if ((c == '-' && only_char(t, '-', 1)) || (c == '*' && only_char(t, '*', 3))) break;
      return 0;
    case '=':
      if (only_char(t, '=', 1)) break;
      return 0;
    case '_':
      if (only_char(t, '_', 3)) break;
      return 0;
    case '`':
    case '~':
      if (n < 3) return 0;
      for (size_t k = 0; k < n; ++k) {
        head += '\\';
        head += c;
      }
      return n;
    default: {
      // An ordered item's number: the backslash goes before its '.' or ')'.
      if (n == 0 || !is_ascii_digit(static_cast<unsigned char>(c))) return 0;
      size_t k = 0;
      while (k < t.size() && is_ascii_digit(static_cast<unsigned char>(t[k]))) ++k;
      if (k > 9 || k == t.size() || (t[k] != '.' && t[k] != ')') || !marker_ends(t, k + 1)) return 0;
      head.assign(t.substr(0, k));
      head += '\\';
      head += t[k];
      return k + 1;
    }
  }
  head += '\\';
  head += c;
  return 1;
}

// Appends a text that starts a line, its block marker escaped. Rarely
// taken: kept out of write_text's body.
[[gnu::noinline]] void put_line_start(ConversionState& s, std::string_view text) {
  std::string head;
  const size_t covered = escape_block_start(text, head);
  put(s, covered == 0 ? text : std::string_view(head));
  if (covered != 0) put(s, text.substr(covered));
}

// Code in a table cell: its line feeds become "<br>", as a line break's
// do there, except those that end the code.
std::string_view cell_code_text(ConversionState& s, std::string_view text) {
  std::string& b = s.render.renderScratch;
  b.clear();
  for (char c : text) {
    if (c == '\n') {
      ++s.render.cellCodeBreaks;
      continue;
    }
    if (c == '\r') continue;
    for (; s.render.cellCodeBreaks != 0; --s.render.cellCodeBreaks) b += "<br>";
    b += c;
  }
  return b;
}

// ---------------------------------------------------------------------------
// Line wrapping.

// The column (characters after the last line feed) at the end of the
// output. Without a cached column the scan stops after `limit` characters:
// any larger column leads to the same wrapping decisions. Sets `exact`.
size_t current_column(const ConversionState& s, size_t limit, bool& exact) {
  const std::string& out = s.render.output;
  exact = true;
  if (s.render.wrapColumnAt <= out.size()) {
    const std::string_view tail(out.data() + s.render.wrapColumnAt, out.size() - s.render.wrapColumnAt);
    const size_t lf = tail.rfind('\n');
    if (lf == std::string_view::npos) return s.render.wrapColumn + utf8_char_count(tail);
    return utf8_char_count(tail.substr(lf + 1));
  }
  size_t count = 0;
  size_t i = out.size();
  while (i > 0 && out[i - 1] != '\n') {
    if (!is_utf8_continuation(static_cast<unsigned char>(out[i - 1]))) {
      if (++count > limit) {
        exact = false;
        return count;
      }
    }
    --i;
  }
  return count;
}

// Continuation prefix of wrapped lines: "> " per open block quote and the
// width of every open list item, outermost first.
std::string_view continuation_prefix(ConversionState& s) {
  std::string& b = s.render.renderScratch;
  b.clear();
  size_t item = 0;
  for (size_t i = 0; i < s.elements.elementStack.size(); ++i) {
    const ElementFrame& f = s.elements.elementStack[i];
    if (!f.known) continue;
    if (f.tagId == kBlockquote) {
      b += "> ";
    } else if (f.tagId == kLi) {
      const size_t width = item < s.render.listIndentWidths.size() ? s.render.listIndentWidths[item] : 2;
      b.append(width, ' ');
      ++item;
    }
  }
  return b;
}

// Appends a wrapped word (`rest` is the text from the word on); a word that
// starts a line is escaped where it would open a block. Returns the number
// of backslashes added.
size_t append_word(ConversionState& s, std::string_view rest, std::string_view word) {
  std::string& out = s.render.output;
  std::string head;
  if (!may_open_block(word.front()) || !text_starts_line(out)) {
    out += word;
    return 0;
  }
  const size_t covered = escape_block_start(rest, head);
  if (covered == 0 || covered > word.size()) {
    out += word;
    return 0;
  }
  out += head;
  out += word.substr(covered);
  return head.size() - covered;
}

void wrap_text(ConversionState& s, std::string_view text) {
  std::string& out = s.render.output;
  const bool space_wanted = text.front() == ' ' || space_needed_before_text(s, text.front());
  const bool ends_with_space = text.back() == ' ';
  const std::string_view prefix = continuation_prefix(s);
  const size_t prefix_width = utf8_char_count(prefix);
  const size_t width = s.switches.wrapWidth;
  bool exact;
  size_t column = current_column(s, std::max(prefix_width, width) + 1, exact);
  const size_t start = out.size();
  bool first = true;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    const std::string_view word = text.substr(i, j - i);
    const size_t length = utf8_char_count(word);
    if (first && !space_wanted) {
      column += append_word(s, text.substr(i), word);
    } else if (column > prefix_width && column + 1 + length > width) {
      out += '\n';
      out += prefix;
      column = prefix_width;
      exact = true;
      column += append_word(s, text.substr(i), word);
    } else {
      out += ' ';
      out += word;
      column += 1;
    }
    column += length;
    first = false;
    i = j;
  }
  if (ends_with_space && !out.empty() && out.back() != '\n' && out.back() != ' ') {
    out += ' ';
    column += 1;
  }
  s.render.lastWriteLength = out.size() - start;
  if (exact) {
    s.render.wrapColumnAt = out.size();
    s.render.wrapColumn = column;
  } else {
    s.render.wrapColumnAt = SIZE_MAX;
  }
}

// Appends a text run inside a list item's pre block: the list indentation
// goes in front of the run when it starts a line, and after every line
// feed that is followed by more code.
void append_reindented(ConversionState& s, std::string_view text, bool indent_first) {
  std::string& out = s.render.output;
  if (indent_first) out += s.render.listIndent;
  size_t i = 0;
  while (i < text.size()) {
    const size_t lf = text.find('\n', i);
    if (lf == std::string_view::npos) {
      out += text.substr(i);
      return;
    }
    out += text.substr(i, lf + 1 - i);
    if (lf + 1 < text.size() && text[lf + 1] != '\n') out += s.render.listIndent;
    i = lf + 1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers.

bool class_language(const ElementFrame& frame, std::string_view& language) {
  const std::string_view* cls = find_attribute(frame.attributes, "class");
  if (!cls) return false;
  bool found = false;
  for_each_unicode_token(*cls, [&](std::string_view token) {
    for (std::string_view prefix : {std::string_view("language-"), std::string_view("lang-")}) {
      if (token.starts_with(prefix)) {
        language = token.substr(prefix.size());
        found = true;
        return true;
      }
    }
    return false;
  });
  return found;
}

namespace {

bool data_language(const ElementFrame& frame, std::string_view& language) {
  const std::string_view* value = find_attribute(frame.attributes, "data-lang");
  if (!value) value = find_attribute(frame.attributes, "data-language");
  if (!value) return false;
  language = *value;
  return true;
}

// A "highlight-source-X" class token of the element around a pre (the
// wrappers of syntax highlighters).
bool wrapper_language(const ElementFrame& frame, std::string_view& language) {
  const std::string_view* cls = find_attribute(frame.attributes, "class");
  if (!cls) return false;
  bool found = false;
  for_each_unicode_token(*cls, [&](std::string_view token) {
    if (!token.starts_with(kHighlightSourcePrefix)) return false;
    language = token.substr(kHighlightSourcePrefix.size());
    found = true;
    return true;
  });
  return found;
}

}  // namespace

std::string_view code_language(const ConversionState& s, const ElementFrame* code, const ElementFrame* pre) {
  std::string_view language;
  if (code && class_language(*code, language)) return language;
  if (pre && class_language(*pre, language)) return language;
  if (code && data_language(*code, language)) return language;
  if (pre && data_language(*pre, language)) return language;
  if (pre) {
    // The pre's own frame sits right above the wrapper on the stack.
    const size_t n = s.elements.elementStack.size();
    for (size_t i = n; i-- > 1;) {
      if (&s.elements.elementStack[i] == pre) {
        if (wrapper_language(s.elements.elementStack[i - 1], language)) return language;
        break;
      }
    }
  }
  return {};
}

void write_block(ConversionState& s, std::string_view block) {
  s.render.output += block;
  s.render.lastWriteLength = block.size();
}

std::string finish_markdown(ConversionState& s) {
  settle_unwraps(s);
  std::string& out = s.render.output;
  out.resize(trim_unicode_right(out).size());
  const size_t leading = out.size() - trim_unicode_left(out).size();
  out.erase(0, leading);
  if ((s.switches.cleanFlags & kCleanFragments) && !s.render.fragmentLinks.empty()) fragment_pass(s, leading);
  return std::move(out);
}

void keep_output_ranges(ConversionState& s, const std::vector<KeptRange>& ranges) {
  settle_unwraps(s);
  RenderState& r = s.render;
  const std::string& out = r.output;
  std::string result;
  result.reserve(out.size() / 2);
  // (output start, output end, result start) of every copied span.
  std::vector<std::array<size_t, 3>> spans;
  // A later edit behind the end (a trim, a dropped link's "[") can leave a
  // recorded offset a byte or two off: it is moved on to a character's
  // start, so no range splits one.
  const auto boundary = [&out](size_t at) {
    at = std::min(at, out.size());
    while (at < out.size() && is_utf8_continuation(static_cast<unsigned char>(out[at]))) ++at;
    return at;
  };
  for (const KeptRange& range : ranges) {
    size_t from = boundary(output_position(s, range.from));
    const size_t to = boundary(output_position(s, range.to));
    if (from >= to) continue;
    std::string_view text(out.data() + from, to - from);
    if (range.closeUp && !result.empty()) {
      if (is_html_space(static_cast<unsigned char>(result.back()))) {
        size_t lead = 0;
        while (lead < text.size() && is_html_space(static_cast<unsigned char>(text[lead]))) ++lead;
        text.remove_prefix(lead);
        from += lead;
        if (text.empty()) continue;
      }
    } else if (!result.empty()) {
      size_t lead = 0;
      while (lead < text.size() && is_html_space(static_cast<unsigned char>(text[lead]))) ++lead;
      text.remove_prefix(lead);
      from += lead;
      if (text.empty()) continue;
      while (!result.empty() && is_html_space(static_cast<unsigned char>(result.back()))) result.pop_back();
      if (!result.empty()) result += "\n\n";
    }
    spans.push_back({from, from + text.size(), result.size()});
    result.append(text);
  }
  std::sort(spans.begin(), spans.end());
  auto& links = r.fragmentLinks;
  size_t kept = 0;
  size_t k = 0;
  for (const auto& link : links) {
    while (k < spans.size() && spans[k][1] <= link.first) ++k;
    if (k == spans.size()) break;
    if (link.first >= spans[k][0] && link.second <= spans[k][1]) {
      const size_t shift = spans[k][2];
      links[kept++] = {link.first - spans[k][0] + shift, link.second - spans[k][0] + shift};
    }
  }
  links.resize(kept);
  r.output.swap(result);
  r.wrapColumnAt = SIZE_MAX;
  r.lastWriteLength = 0;
}

size_t output_cut_before(const ConversionState& s, size_t end, bool hold_link) {
  const RenderState& r = s.render;
  const std::string_view out = r.output;
  const size_t last = trim_unicode_right(out.substr(0, end)).size();
  if (last == 0) return 0;
  // Wrapping reads the column of the current line back to its line feed;
  // without wrapping nothing reads further back than the last byte, so a
  // line that never ends (plain text, code) is cut too.
  const size_t lf = out.rfind('\n', last - 1);
  size_t cut = lf == std::string_view::npos ? 0 : lf + 1;
  if (s.switches.wrapWidth == 0 && cut < kMidLineCutAfter) {
    // Inside a line, text_starts_line reads back over spaces, quote
    // markers and a list item's marker to what stands before them: that
    // byte stays, or the start of the output would pass for a line's.
    cut = last - 1;
    while (cut > 0 && (out[cut] == ' ' || out[cut] == '>' || out[cut] == '-' || out[cut] == '.' ||
                       is_ascii_digit(static_cast<unsigned char>(out[cut])))) {
      --cut;
    }
  }
  if (hold_link && r.linkStart < cut) cut = r.linkStart;
  if (r.headingAnchorPending && r.headingStart < cut) cut = r.headingStart;
  return cut;
}

void drop_output_front(ConversionState& s, size_t cut) {
  RenderState& r = s.render;
  // The trims look back over the last piece written, for trailing white
  // space only, which lies after the cut; a link's close compares it with
  // its title, and is told when its front went.
  const size_t piece_start = r.lastWriteLength <= r.output.size() ? r.output.size() - r.lastWriteLength : 0;
  if (piece_start < cut) {
    r.lastPieceCutBytes = (r.lastPieceCut && piece_start == 0 ? r.lastPieceCutBytes : 0) + (cut - piece_start);
    r.lastPieceCut = true;
    r.lastWriteLength -= std::min(r.lastWriteLength, cut - piece_start);
  }
  // The same for the parts of a run a stream writes in pieces, which end
  // where the output ends.
  r.runWritten = std::min(r.runWritten, r.output.size() - cut);
  r.output.erase(0, cut);
  r.outputDropped += cut;
  if (r.shrunkTo != SIZE_MAX) r.shrunkTo = r.shrunkTo > cut ? r.shrunkTo - cut : 0;
  r.linkStart = r.linkStart > cut ? r.linkStart - cut : 0;
  r.headingStart = r.headingStart > cut ? r.headingStart - cut : 0;
  if (r.wrapColumnAt != SIZE_MAX) r.wrapColumnAt = r.wrapColumnAt >= cut ? r.wrapColumnAt - cut : SIZE_MAX;
  // Streams do not run the fragment pass; ranges before the cut are gone.
  auto& links = r.fragmentLinks;
  links.erase(std::remove_if(links.begin(), links.end(), [cut](const auto& range) { return range.first < cut; }),
              links.end());
  for (auto& range : links) {
    range.first -= cut;
    range.second -= cut;
  }
}

void shrink_output(ConversionState& s, size_t new_size) {
  std::string& out = s.render.output;
  if (new_size >= out.size()) return;
  s.render.shrunkTo = std::min(s.render.shrunkTo, new_size);
  if (s.render.wrapColumnAt != SIZE_MAX && new_size < s.render.wrapColumnAt) {
    // Keep the cached column when the removed part holds no line feed.
    const size_t cached_end = std::min(s.render.wrapColumnAt, out.size());
    const std::string_view removed(out.data() + new_size, cached_end - new_size);
    const size_t chars = utf8_char_count(removed);
    if (cached_end == s.render.wrapColumnAt && removed.find('\n') == std::string_view::npos &&
        chars <= s.render.wrapColumn) {
      s.render.wrapColumn -= chars;
      s.render.wrapColumnAt = new_size;
    } else {
      s.render.wrapColumnAt = SIZE_MAX;
    }
  }
  out.resize(new_size);
}

void settle_unwraps_before_trim(ConversionState& s) {
  const std::string& out = s.render.output;
  size_t end = out.size();
  while (end > s.render.unwrapHoleMax + 1) {
    const size_t w = unicode_space_before(out, end);
    if (w == 0) break;
    end -= w;
  }
  if (end <= s.render.unwrapHoleMax + 1) settle_unwraps_now(s);
}

void settle_unwraps_now(ConversionState& s) {
  std::vector<size_t>& holes = s.render.unwrapHoles;
  std::sort(holes.begin(), holes.end());
  s.render.shrunkTo = std::min(s.render.shrunkTo, holes.front());
  std::string& out = s.render.output;
  // The last piece written loses the holes inside it.
  const size_t piece_start = s.render.lastWriteLength <= out.size() ? out.size() - s.render.lastWriteLength : 0;
  size_t in_piece = 0;
  size_t write = holes.front();
  for (size_t k = 0; k < holes.size(); ++k) {
    if (holes[k] >= piece_start) ++in_piece;
    const size_t from = holes[k] + 1;
    const size_t to = k + 1 < holes.size() ? holes[k + 1] : out.size();
    std::memmove(out.data() + write, out.data() + from, to - from);
    write += to - from;
  }
  out.resize(write);
  s.render.lastWriteLength -= std::min(in_piece, s.render.lastWriteLength);
  s.render.wrapColumnAt = SIZE_MAX;
  holes.clear();
  s.render.unwrapHoleMax = 0;
}

void erase_output_byte(ConversionState& s, size_t pos) {
  if (pos >= s.render.output.size()) return;
  s.render.shrunkTo = std::min(s.render.shrunkTo, pos);
  s.render.wrapColumnAt = SIZE_MAX;
  s.render.output.erase(pos, 1);
}

bool space_needed_before_text(const ConversionState& s, char first) {
  const std::string& out = s.render.output;
  if (out.empty()) return false;
  const char last = out.back();
  if (last == '\n' || last == ' ' || last == '>' || last == '[') return false;
  if (s.render.lastMarkupInline) return false;
  if (first == ' ' || kNoSpaceBeforeText.contains(first)) return false;
  return true;
}

char write_markup_now(ConversionState& s, const ElementFrame* element, bool entering, bool inline_flag,
                      unsigned newlines, std::string_view text, bool from_override, bool text_follows) {
  std::string& out = s.render.output;
  // The trims below look back over trailing white space only: the "[" of
  // an unwrapped link has to go first when they may reach it.
  if (!s.render.unwrapHoles.empty()) [[unlikely]] settle_unwraps_before_trim(s);
  const unsigned n = newlines;

  if (s.render.blankLineBeforeContent && entering && !text.empty()) {
    // Content after a closed quote starts after a blank line; a list
    // item's marker, and markup that starts its own line, need none.
    if (text.front() == '\n' || (element && is_tag(*element, kLi))) {
      s.render.blankLineBeforeContent = false;
    } else {
      blank_line_before_content(s);
    }
  }
  // 1. No newlines at the very start of the output, nor of a quote.
  if (n != 0 && (out.empty() || at_quote_start(s))) {
    if (!text.empty()) {
      put(s, text);
      s.render.lastWriteLength = text.size();
      clear_after_write_flags(s);
    }
    s.render.lastMarkupInline = inline_flag;
    return 0;
  }
  // 2. Nothing to write and nothing to trim.
  if (n == 0 && text.empty() && !text_follows && !s.render.trailingTrimPending) {
    s.render.lastMarkupInline = inline_flag;
    return 0;
  }
  const bool was_empty = out.empty();
  // 3. Newlines, merged with the line feeds that already end the output.
  if (n != 0) {
    const unsigned g = trailing_line_feeds(out);
    if (g < n) {
      if (out.back() == ' ') {
        size_t end = out.size();
        while (end > 0 && out[end - 1] == ' ') --end;
        shrink_output(s, end);
      }
      if (entering) {
        for (unsigned k = g; k < n; ++k) out.push_back('\n');
        if (!text.empty()) put(s, text);
      } else {
        if (!text.empty()) put(s, text);
        for (unsigned k = g; k < n; ++k) out.push_back('\n');
      }
      if (!text.empty()) s.render.lastWriteLength = text.size();
      s.render.lastMarkupInline = inline_flag;
      // The last piece no longer ends the output: a pending trim would cut
      // into the newlines just written.
      s.render.trailingTrimPending = false;
      clear_after_write_flags(s);
      return 0;
    }
  }
  const char last_before = was_empty ? '\0' : out.back();
  const bool outside_pre = s.elements.count(kPre) == 0;
  char moved = 0;

  // 4. Trailing trim of the last written piece.
  if (s.render.trailingTrimPending && !s.elements.elementStack.empty()) {
    const ElementFrame& ref = s.elements.elementStack.top();
    // Inside pre only code and pre themselves trim: the spans of syntax
    // highlighters keep the line feeds of the code.
    const bool runs = outside_pre || (element && element->known && (element->tagId == kCode || element->tagId == kPre));
    if (runs) {
      bool trim;
      if (inline_flag || ref.collapsesInnerWhiteSpace) {
        trim = !entering;
      } else {
        trim = n == 0 && (!entering || !ref.spacingSet);
      }
      if (trim && s.render.lastWriteLength != 0 && s.render.lastWriteLength <= out.size()) {
        bool had_line_feed;
        const size_t removed = trim_trailing_space(s, s.render.lastWriteLength, had_line_feed);
        s.render.lastWriteLength -= removed;
        // Closing markup never swallows a space: white space trimmed at
        // the close of an inline element goes after its closing markup.
        if (removed && !entering && inline_flag && outside_pre) moved = had_line_feed ? '\n' : ' ';
      }
      s.render.trailingTrimPending = false;
    }
  }
  // White space that ends the output and was written inside this inline
  // element is moved out of it too (a decoded space before "**"). Code
  // spans keep theirs.
  if (!moved && !entering && inline_flag && outside_pre && (!text.empty() || text_follows) &&
      !is_code_like(element) && element) {
    const size_t mark = std::min(output_position(s, element->outputMark), out.size());
    const size_t window = std::min(s.render.lastWriteLength, out.size() - mark);
    if (window != 0) {
      bool had_line_feed;
      const size_t removed = trim_trailing_space(s, window, had_line_feed);
      if (removed) {
        s.render.lastWriteLength -= std::min(removed, s.render.lastWriteLength);
        moved = had_line_feed ? '\n' : ' ';
      }
    }
  }

  // 5. A space between a word and the markup that follows it.
  if (entering && !from_override && !text.empty() && !was_empty) {
    const char first = text.front();
    const char last = last_before;
    if (!is_tab_lf_space(first) && !is_tab_lf_space(last)) {
      if (last == '|' && first == '<') {
        out += ' ';
      } else if (!kNoSpaceAfter.contains(last) && !kNoSpaceBeforeMarkup.contains(first)) {
        out += ' ';
      }
    }
  }

  // 6. The markup itself.
  if (!text.empty()) {
    if (text.front() == '\n' && outside_pre) strip_trailing_spaces(s);
    put(s, text);
    // Markup before a backquote on a code line keeps it from closing the
    // fence there.
    if (!outside_pre) set_code_line_empty(s, text.back() == '\n');
    s.render.lastWriteLength = text.size();
    clear_after_write_flags(s);
  }
  s.render.lastMarkupInline = inline_flag;
  if (moved && !text_follows) {
    append_moved_space(s, moved);
    return 0;
  }
  return moved;
}

void put_output(ConversionState& s, std::string_view text) { put(s, text); }

void append_moved_space(ConversionState& s, char moved) {
  s.render.output += moved;
  s.render.lastWriteLength += 1;
  s.render.movedTrailingSpace = true;
  // It ends the output like any trailing white space: the close of a cell
  // or an item may still trim it.
  s.render.trailingTrimPending = true;
}

// ---------------------------------------------------------------------------
// Text.

namespace {

void write_text_piece(ConversionState& s, std::string_view text, bool leading_trim);

}  // namespace

void write_text(ConversionState& s, std::string_view text, bool leading_trim) {
  if (!s.text.writingContinuation && !s.text.writingFlowPart) [[likely]] {
    if (text.empty()) return;
    settle_unwraps(s);
    write_text_piece(s, text, leading_trim);
    return;
  }
  // A run a stream writes in parts (flow_text_run): the parts' lengths add
  // up.
  if (!s.text.writingContinuation) s.render.runWritten = 0;
  if (text.empty()) return;
  settle_unwraps(s);
  const size_t before = s.render.output.size();
  write_text_piece(s, text, leading_trim);
  // The last piece written is the whole run, for the trims that look back
  // at it.
  if (s.render.output.size() != before) {
    if (s.text.writingContinuation) s.render.lastWriteLength += s.render.runWritten;
    s.render.runWritten = s.render.lastWriteLength;
  }
}

namespace {

void write_text_piece(ConversionState& s, std::string_view text, bool leading_trim) {
  std::string& out = s.render.output;
  if (s.render.preFencePending) {
    bool blank = true;
    for (char c : text) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        blank = false;
        break;
      }
    }
    if (blank) {
      // Dropped white space leaves the code line empty.
      set_code_line_empty(s, true);
      return;
    }
    write_fence(s);
  }
  const bool in_pre = s.elements.count(kPre) != 0;
  // After a line break, or after white space moved out of a closing
  // element, the run's own leading white space would double the break.
  if ((s.render.movedTrailingSpace || s.render.afterLineBreak) && !in_pre) {
    size_t start = 0;
    while (start < text.size() && is_html_space(static_cast<unsigned char>(text[start]))) ++start;
    text.remove_prefix(start);
    if (text.empty()) return;
  }
  // (A lone space that only continues a longer run is written as the run
  // would have written it.)
  if (text == " " && ends_with_line_feed(out) && !s.text.writingContinuation) {
    s.render.trailingTrimPending = leading_trim;
    s.render.lastMarkupInline = false;
    return;
  }
  if (in_pre && in_cell(s)) {
    text = cell_code_text(s, text);
    if (text.empty()) return;
  }
  if (s.render.blankLineBeforeContent) blank_line_before_content(s);
  if (text.front() == ' ' && !in_pre && s.elements.count(kCode) == 0 && !s.text.writingContinuation &&
      text_starts_line(out)) {
    // Spaces at the start of a line would indent the text into another
    // block (" # x" is a heading, "    x" code). (The rest of a run does
    // not start one: its first part did.)
    size_t lead = 1;
    while (lead < text.size() && text[lead] == ' ') ++lead;
    text.remove_prefix(lead);
    if (text.empty()) {
      s.render.trailingTrimPending = leading_trim;
      s.render.lastMarkupInline = false;
      return;
    }
  }
  // Inside a quote the line prefix carries the items' indentation.
  const bool reindent = s.elements.count(kLi) != 0 && in_pre && s.render.quoteFrames.empty() &&
                        (text.find('\n') != std::string_view::npos || ends_with_line_feed(out));
  bool no_wrap = s.switches.wrapWidth == 0 || s.elements.count(kCode) != 0 || in_pre || in_cell(s) || heading_open(s);
  if (!no_wrap) {
    if (!s.render.quoteFrames.empty()) {
      if (at_line_start(out)) write_line_prefix(s);
      s.render.lineLowDepth = s.elements.elementStack.size();
    }
    wrap_text(s, text);
  } else {
    const bool indent_first = reindent && ends_with_line_feed(out) && text.front() != '\n';
    const char first = (indent_first && !s.render.listIndent.empty()) ? s.render.listIndent.front() : text.front();
    const size_t start = out.size();
    if (space_needed_before_text(s, first)) out += ' ';
    if (reindent) {
      append_reindented(s, text, indent_first);
    } else if (!in_pre && may_open_block(text.front()) && s.elements.count(kCode) == 0 && !in_cell(s) &&
               text_starts_line(out)) {
      put_line_start(s, text);
    } else {
      put(s, text);
    }
    s.render.lastWriteLength = out.size() - start;
  }
  clear_after_write_flags(s);
  s.render.trailingTrimPending = leading_trim;
  s.render.lastMarkupInline = false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Element open and close.

namespace {

// The tags output_open has steps of its own for (besides the markup).
std::array<bool, kTagCount> make_special_at_open() {
  std::array<bool, kTagCount> special{};
  for (TagId t : {kA, kImg, kBr, kBlockquote, kPre, kTr, kTh, kH1, kH2, kH3, kH4, kH5, kH6, kTable, kLi}) special[t] = true;
  return special;
}
const std::array<bool, kTagCount> kSpecialAtOpen = make_special_at_open();

// The same at close (besides the markup).
std::array<bool, kTagCount> make_special_at_close() {
  std::array<bool, kTagCount> special{};
  for (TagId t : {kA, kTh, kTd, kPre, kBlockquote, kTable, kLi, kH1, kH2, kH3, kH4, kH5, kH6}) special[t] = true;
  return special;
}
const std::array<bool, kTagCount> kSpecialAtClose = make_special_at_close();

}  // namespace

void output_open(ConversionState& s, const OpenDecision& decision) {
  settle_unwraps(s);
  ElementFrame& f = s.elements.elementStack.top();
  const bool known = f.known;
  const TagId tag = f.tagId;
  // The tags with bookkeeping of their own at open; the others take only
  // the common steps.
  const bool special = known && kSpecialAtOpen[tag];
  const bool rendered = !decision.skipMarkup && !f.suppressed;
  // A quote prefixes its lines unless an override replaced its markup.
  bool quote_lines = false;

  if (rendered) {
    if (s.render.preFencePending) {
      const ElementFrame* parent = parent_of_top(s);
      if (known && tag == kCode && parent && is_tag(*parent, kPre)) {
        s.render.preFencePending = false;  // the code element writes the fence
      } else if (!(known && tag == kPre)) {
        write_fence(s);
      }
    }
    const TagOverride* ov = s.switches.tagOverridesPresent ? find_frame_override(s, f) : nullptr;
    const bool inline_flag = (ov && ov->isInline) ? *ov->isInline : f.isInline;
    const unsigned before = block_spacing(s, f, ov).before;
    const bool from_override = ov && ov->enter;
    quote_lines = special && tag == kBlockquote && !from_override;
    if (special && tag == kA) note_link_attributes(f);

    if (special && tag == kA && !(ov && ov->exit) && link_dropped_at_open(s, f)) {
      s.render.dropLink = true;
      f.linkDropped = true;
      s.render.lastMarkupInline = inline_flag;
    } else if (special && tag == kImg && !from_override) {
      std::string_view markup;
      if (image_markup(s, f, markup)) {
        write_markup(s, &f, true, inline_flag, before, markup, false);
        count_text_run(s);
      }
    } else {
      const std::string_view text = from_override ? std::string_view(*ov->enter) : enter_markup(s, f);
      // A line does not end in white space before its break.
      if (special && tag == kBr && !from_override && text == "\n" && s.elements.count(kPre) == 0) trim_before_break(s);
      write_markup(s, &f, true, inline_flag, before, text, from_override);
      if (special) {
        if (tag == kA) {
          link_opened(s, f, text);
        } else if (tag == kImg && !text.empty()) {
          count_text_run(s);
        } else if (tag == kBr && !from_override && (text == "\n" || text == " ") && s.elements.count(kPre) == 0) {
          s.render.afterLineBreak = true;
        }
      }
    }

    if (special) {
      switch (tag) {
        case kPre:
          // A table cell holds code without a fence.
          s.render.preFencePending = !in_cell(s);
          s.render.preFenceOpen = false;
          s.render.cellCodeBreaks = 0;
          if (s.render.preFencePending) s.render.preLanguage.assign(code_language(s, nullptr, &f));
          break;
        case kTr:
          // A row of a nested table leaves the outer row's cell count alone,
          // or the outer separator row would lose columns.
          if (s.elements.count(kTable) < 2) s.render.columnIndex = 0;
          break;
        case kTh: {
          const std::string_view* align = find_attribute(f.attributes, "align");
          uint8_t value = 0;
          if (align && !align->empty()) {
            switch (ascii_lower(static_cast<unsigned char>((*align)[0]))) {
              case 'l': value = 1; break;
              case 'c': value = 2; break;
              case 'r': value = 3; break;
              default: break;
            }
          }
          if (value != 0 || s.render.columnAlignments.size() <= s.render.columnIndex)
            s.render.columnAlignments.push_back(value);
          break;
        }
        case kH1:
        case kH2:
        case kH3:
        case kH4:
        case kH5:
        case kH6:
          if ((s.switches.cleanFlags & kCleanFragments) && s.elements.count(kA) == 0) {
            s.render.headingAnchorPending = true;
            s.render.headingStart = s.render.output.size();
          }
          break;
        default: break;
      }
    }
  }
  f.outputMark = document_offset(s);
  if (quote_lines && !in_cell(s)) {
    s.render.quoteFrames.push_back(static_cast<uint32_t>(s.elements.elementStack.size() - 1));
    container_changed(s, s.render.quoteFrames.back());
  }

  // A table starts its own header row and columns, whether or not a plugin
  // skipped its markup: its written rows still need their separator row.
  if (special && tag == kTable) {
    s.render.columnAlignments.clear();
    if (s.elements.count(kTable) < 2) {
      s.render.headerRowDone = false;
      s.render.columnIndex = 0;
    }
  }

  if (special && tag == kLi) {
    uint8_t width = 0;
    // Items nested deeper than kListIndentLevels add no indentation: every
    // line inside them repeats the indentation, so without a bound the
    // Markdown of nested lists would grow with the square of the input.
    if (!in_cell(s) && !decision.skipMarkup && s.render.listIndentWidths.size() < kListIndentLevels) {
      const ElementFrame* parent = parent_of_top(s);
      if (parent && is_tag(*parent, kOl)) {
        uint64_t number = uint64_t{f.siblingIndex} + 1;
        width = 2;
        for (; number != 0; number /= 10) ++width;
      } else {
        width = 2;
      }
    }
    s.render.listIndentWidths.push_back(width);
    s.render.listIndent.append(width, ' ');
    s.render.itemFrames.push_back(static_cast<uint32_t>(s.elements.elementStack.size() - 1));
    container_changed(s, s.render.itemFrames.back());
  }
  // Raised after the element's own opening write: the counters govern the
  // elements inside it.
  if (f.collapsesInnerWhiteSpace && !decision.filteredOut) {
    if (known && tag == kSpan) {
      if (s.render.spanCollapseDepth < 255) ++s.render.spanCollapseDepth;
      f.raisedSpanCollapse = true;
    } else {
      if (s.render.collapseDepth < 255) ++s.render.collapseDepth;
      f.raisedCollapse = true;
    }
  }
}

void link_text_fallback(ConversionState& s, ElementFrame& f) {
  const std::string_view* fallback = find_attribute(f.attributes, "title");
  if (!fallback) fallback = find_attribute(f.attributes, "aria-label");
  if (!fallback || fallback->empty()) return;
  write_text(s, *fallback, false);
  count_text_run(s);
}

void output_close(ConversionState& s, ElementFrame& f) {
  const bool known = f.known;
  const TagId tag = f.tagId;
  // The tags with bookkeeping of their own at close.
  const bool special = known && kSpecialAtClose[tag];
  // Lowered before the closing write, so that the element's own spacing is
  // not collapsed by itself.
  if (f.raisedCollapse && s.render.collapseDepth > 0) --s.render.collapseDepth;
  if (f.raisedSpanCollapse && s.render.spanCollapseDepth > 0) --s.render.spanCollapseDepth;

  if (!f.suppressed) {
    const TagOverride* ov = s.switches.tagOverridesPresent ? find_frame_override(s, f) : nullptr;
    const bool inline_flag = (ov && ov->isInline) ? *ov->isInline : f.isInline;
    const unsigned after = block_spacing(s, f, ov).after;
    if (special && is_heading(tag) && s.render.headingAnchorPending) heading_anchor_close(s);

    if (special && tag == kA) {
      link_close(s, f, inline_flag, after, ov && ov->exit ? &*ov->exit : nullptr);
    } else {
      std::string_view text;
      bool from_override = false;
      // A closing half is written only when the opening half was.
      if (!f.skipMarkup) {
        if (ov && ov->exit) {
          text = *ov->exit;
          from_override = true;
        } else {
          text = exit_markup(s, f);
        }
      }
      write_markup(s, &f, false, inline_flag, after, text, from_override);
    }

    if (special) {
      if ((tag == kTh || tag == kTd) && s.elements.count(kTable) < 2) ++s.render.columnIndex;
      if (tag == kPre && !f.skipMarkup) {
        s.render.preFencePending = false;
        s.render.preFenceOpen = false;
        s.render.cellCodeBreaks = 0;
      }
      // What follows a quote, or a table inside a list item, starts after
      // a blank line (unless the element stood on one line: in a heading,
      // a cell, a span).
      if ((tag == kBlockquote || (tag == kTable && s.elements.count(kLi) != 0 && s.elements.count(kTable) < 2)) &&
          !f.skipMarkup && !in_cell(s) && s.render.collapseDepth == 0 && s.render.spanCollapseDepth == 0) {
        s.render.blankLineBeforeContent = true;
      }
    }
  }

  if (!special || (tag != kBlockquote && tag != kLi)) return;
  const uint32_t index = static_cast<uint32_t>(s.elements.elementStack.size());
  container_changed(s, index);
  if (tag == kBlockquote && !s.render.quoteFrames.empty() && s.render.quoteFrames.back() == index) {
    s.render.quoteFrames.pop_back();
  }
  if (tag == kLi && !s.render.listIndentWidths.empty()) {
    const size_t width = s.render.listIndentWidths.back();
    s.render.listIndentWidths.pop_back();
    s.render.listIndent.resize(s.render.listIndent.size() > width ? s.render.listIndent.size() - width : 0);
  }
  if (tag == kLi && !s.render.itemFrames.empty() && s.render.itemFrames.back() == index) {
    s.render.itemFrames.pop_back();
  }
}

}  // namespace brivel
