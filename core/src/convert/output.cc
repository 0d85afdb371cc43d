#include "output.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>

#include "../text.h"
#include "links.h"
#include "parse.h"
#include "plugins.h"

namespace brivel {

// ---------------------------------------------------------------------------
// The tag table.

namespace {

constexpr uint8_t kSelfClosing = 1;
constexpr uint8_t kRawText = 2;
constexpr uint8_t kCollapses = 4;
constexpr uint8_t kInline = 8;
constexpr uint8_t kDropsText = 16;
constexpr uint8_t kNeedsAttributes = 32;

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
       kQ,      kSamp,  kSmall, kU,   kCite, kDfn, kVar, kTime, kBdo, kRuby, kRt,  kRp,   kFigcaption},
      0, 0, kCollapses | kInline);
  set({kCode, kA}, 0, 0, kCollapses | kInline | kNeedsAttributes);
  set({kTh}, 0, 0, kCollapses | kNeedsAttributes);
  set({kTbody, kNoscript}, 0, 0, kDropsText);
  set({kTextarea, kOption, kIframe, kNoframes, kXmp, kPlaintext}, 0, 0, kRawText);
  set({kTitle}, 0, 0, kRawText | kCollapses);
  set({kTemplate, kDatalist}, 0, 0, kRawText | kDropsText);
  set({kCol, kEmbed, kParam, kSource, kTrack}, 0, 0, kSelfClosing);
  set({kBr, kLink, kArea, kBase, kInput, kKeygen, kWbr}, 0, 0, kSelfClosing | kCollapses | kInline);
  set({kImg}, 0, 0, kSelfClosing | kCollapses | kInline | kNeedsAttributes);
  set({kMeta}, 0, 0, kSelfClosing | kCollapses | kNeedsAttributes);
  // What the rules read: link_close, image_markup, class_language, the
  // column alignment, the link-text fallback and the front matter's meta.
  table[kA].attributeNames = {"href", "title", "aria-label"};
  table[kImg].attributeNames = {"src", "alt"};
  table[kPre].attributeNames = {"class"};
  table[kCode].attributeNames = {"class"};
  table[kTh].attributeNames = {"align"};
  table[kMeta].attributeNames = {"name", "property", "content"};
  return table;
}

constexpr std::array<TagHandler, kTagCount> kHandlers = build_handlers();

constexpr bool only_four_without_handler() {
  size_t missing = 0;
  for (const TagHandler& h : kHandlers) missing += h.present ? 0 : 1;
  return missing == 4 && !kHandlers[kHtml].present && !kHandlers[kPath].present && !kHandlers[kObject].present &&
         !kHandlers[kCaption].present;
}
static_assert(only_four_without_handler(), "every known tag but html, path, object and caption has a rule");

constexpr bool rules_name_what_they_read() {
  for (const TagHandler& h : kHandlers) {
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

char last_byte(const std::string& out) { return out.empty() ? '\0' : out.back(); }
bool ends_with_line_feed(const std::string& out) { return !out.empty() && out.back() == '\n'; }
bool is_tab_lf_space(char c) { return c == '\t' || c == '\n' || c == ' '; }
bool one_of(char c, std::string_view set) { return c != '\0' && set.find(c) != std::string_view::npos; }

// Removes Unicode White_Space from the end of the output, but only inside
// its last `window` bytes. Returns the number of bytes removed and whether
// a line feed was among them.
size_t trim_trailing_space(ConversionState& s, size_t window, bool& had_line_feed) {
  const std::string& out = s.render.output;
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

void clear_after_write_flags(ConversionState& s) {
  s.render.movedTrailingSpace = false;
  s.render.afterLineBreak = false;
}

// ---------------------------------------------------------------------------
// Opening and closing markup of the built-in rules.

// "> " once per open block quote.
void append_quote_prefix(std::string& b, unsigned depth) {
  for (unsigned i = 0; i < depth; ++i) b += "> ";
}

std::string_view enter_markup(ConversionState& s, const ElementFrame& f) {
  if (!f.known) return {};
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
    case kBlockquote: {
      b.clear();
      if (s.elements.count(kLi) != 0) {
        b += '\n';
        b += s.render.listIndent;
      }
      append_quote_prefix(b, s.elements.count(kBlockquote));
      return b;
    }
    case kP: {
      const char last = last_byte(s.render.output);
      const unsigned depth = s.elements.count(kBlockquote);
      if (depth != 0 && !s.render.output.empty() && last != '\n' && last != ' ' && last != '>') {
        // A quoted empty line, then a fresh prefix: "\n>\n> " at depth 1.
        // Inside a list item both lines keep the item's indentation, as
        // the quote's first line does; at column 0 they would end the list.
        const bool in_item = s.elements.count(kLi) != 0;
        b.clear();
        b.push_back('\n');
        if (in_item) b += s.render.listIndent;
        append_quote_prefix(b, depth);
        b.pop_back();
        b += '\n';
        if (in_item) b += s.render.listIndent;
        append_quote_prefix(b, depth);
        return b;
      }
      if (s.elements.count(kLi) != 0 && !in_cell(s) && !s.render.output.empty() && last != '\n' && last != ' ') {
        b.assign("\n\n");
        b += s.render.listIndent;
        return b;
      }
      return {};
    }
    case kCode: {
      if (s.elements.count(kPre) != 0) {
        if (s.render.preFenceOpen) return {};
        const std::string_view language = class_language(f);
        b.clear();
        if (s.elements.count(kLi) != 0) {
          b += "\n\n";
          b += s.render.listIndent;
        }
        b += kFence;
        b += language;
        b += '\n';
        if (s.elements.count(kLi) != 0) b += s.render.listIndent;
        return b;
      }
      if (s.elements.count(kLi) != 0 && !s.render.output.empty() && !one_of(s.render.output.back(), "\t\n *>[_~"))
        return " `";
      return "`";
    }
    case kUl: return in_cell(s) ? "<ul>" : std::string_view();
    case kOl: return in_cell(s) ? "<ol>" : std::string_view();
    case kLi: {
      if (in_cell(s)) return "<li>";
      b.assign(s.render.listIndent);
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
    case kA: return find_attribute(f.attributes, "href") ? "[" : std::string_view();
    case kTable: return in_cell(s) ? "<table>" : std::string_view();
    case kThead: return in_cell(s) ? "<thead>" : std::string_view();
    case kTr: return in_cell(s) ? "<tr>" : "| ";
    case kTh:
    case kTd:
      if (in_nested_table(s)) return f.tagId == kTh ? "<th>" : "<td>";
      return f.siblingIndex != 0 ? " | " : std::string_view();
    case kCenter: return in_nested_table(s) ? "<center>" : std::string_view();
    default: return {};
  }
}

// The closing fence of a code block, indented inside a list item.
std::string_view closing_fence(ConversionState& s) {
  if (s.elements.count(kLi) == 0) return "\n```";
  std::string& b = s.render.renderScratch;
  b.clear();
  b.push_back('\n');
  b += s.render.listIndent;
  b += kFence;
  b += "\n\n";
  b += s.render.listIndent;
  return b;
}

// The separator row that follows the first row of a table.
std::string_view header_separator(ConversionState& s) {
  std::string& b = s.render.renderScratch;
  b.assign(" |\n|");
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
  if (!f.known) return {};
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
Spacing block_spacing(const ConversionState& s, const ElementFrame& f, const TagOverride* by_name) {
  const Spacing none;
  if (!f.known) {
    if (s.elements.count(kLi) != 0 || s.elements.count(kBlockquote) != 0 || s.render.collapseDepth != 0 ||
        s.render.spanCollapseDepth != 0) {
      return none;
    }
    if (by_name && by_name->spacingSet) return {by_name->spacing[0], by_name->spacing[1]};
    return {f.spacing[0], f.spacing[1]};
  }
  const TagId tag = f.tagId;
  if (tag == kLi) {
    if (s.elements.count(kBlockquote) != 0) return none;
  } else if (tag == kBlockquote) {
    if (s.elements.count(kLi) != 0) return none;
  } else if (s.elements.count(kLi) != 0 || s.elements.count(kBlockquote) != 0) {
    return none;
  }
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
  const bool in_item = s.elements.count(kLi) != 0;
  if (in_item) {
    out += "\n\n";
    out += s.render.listIndent;
  }
  out += kFence;
  out += s.render.preLanguage;
  out += '\n';
  if (in_item) out += s.render.listIndent;
  s.render.lastWriteLength = out.size() - start;
  s.render.lastMarkupInline = false;
  s.render.preFencePending = false;
  s.render.preFenceOpen = true;
  clear_after_write_flags(s);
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
      out += word;
    } else if (column > prefix_width && column + 1 + length > width) {
      out += '\n';
      out += prefix;
      column = prefix_width;
      exact = true;
      out += word;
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

std::string_view class_language(const ElementFrame& frame) {
  const std::string* cls = find_attribute(frame.attributes, "class");
  if (!cls) return {};
  std::string_view language;
  for_each_unicode_token(*cls, [&language](std::string_view token) {
    if (token.size() >= 9 && token.substr(0, 9) == "language-") {
      language = token.substr(9);
      return true;
    }
    return false;
  });
  return language;
}

void write_block(ConversionState& s, std::string_view block) {
  s.render.output += block;
  s.render.lastWriteLength = block.size();
}

std::string finish_markdown(ConversionState& s) {
  std::string& out = s.render.output;
  out.resize(trim_unicode_right(out).size());
  const size_t leading = out.size() - trim_unicode_left(out).size();
  out.erase(0, leading);
  if ((s.switches.cleanFlags & kCleanFragments) && !s.render.fragmentLinks.empty()) fragment_pass(s, leading);
  return std::move(out);
}

size_t output_cut_before(const ConversionState& s, size_t end) {
  const RenderState& r = s.render;
  const std::string_view out = r.output;
  const size_t last = trim_unicode_right(out.substr(0, end)).size();
  if (last == 0) return 0;
  const size_t lf = out.rfind('\n', last - 1);
  if (lf == std::string_view::npos) return 0;
  size_t cut = lf + 1;
  if (r.linkBracketOpen && r.linkStart < cut) cut = r.linkStart;
  if (r.headingAnchorPending && r.headingStart < cut) cut = r.headingStart;
  return cut;
}

void drop_output_front(ConversionState& s, size_t cut) {
  RenderState& r = s.render;
  r.output.erase(0, cut);
  r.outputDropped += cut;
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

void erase_output_byte(ConversionState& s, size_t pos) {
  if (pos >= s.render.output.size()) return;
  s.render.wrapColumnAt = SIZE_MAX;
  s.render.output.erase(pos, 1);
}

bool space_needed_before_text(const ConversionState& s, char first) {
  const std::string& out = s.render.output;
  if (out.empty()) return false;
  const char last = out.back();
  if (last == '\n' || last == ' ' || last == '>' || last == '[') return false;
  if (s.render.lastMarkupInline) return false;
  if (first == ' ' || one_of(first, "!)*,.:;?]_`")) return false;
  return true;
}

char write_markup(ConversionState& s, const ElementFrame* element, bool entering, bool inline_flag,
                  unsigned newlines, std::string_view text, bool from_override, bool text_follows) {
  std::string& out = s.render.output;
  const unsigned n = newlines;

  // 1. No newlines at the very start of the output.
  if (n != 0 && out.empty()) {
    if (!text.empty()) {
      out += text;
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
        out.append(n - g, '\n');
        out += text;
      } else {
        out += text;
        out.append(n - g, '\n');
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
      } else if (!one_of(last, "(*>[_`") && !one_of(first, "!)*,.:;<?]_`")) {
        out += ' ';
      }
    }
  }

  // 6. The markup itself.
  if (!text.empty()) {
    out += text;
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

void write_text(ConversionState& s, std::string_view text, bool leading_trim) {
  if (text.empty()) return;
  std::string& out = s.render.output;
  if (s.render.preFencePending) {
    bool blank = true;
    for (char c : text) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        blank = false;
        break;
      }
    }
    if (blank) return;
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
  if (text == " " && ends_with_line_feed(out)) {
    s.render.trailingTrimPending = leading_trim;
    s.render.lastMarkupInline = false;
    return;
  }
  const bool reindent = s.elements.count(kLi) != 0 && in_pre &&
                        (text.find('\n') != std::string_view::npos || ends_with_line_feed(out));
  bool no_wrap = s.switches.wrapWidth == 0 || s.elements.count(kCode) != 0 || in_pre || in_cell(s) || heading_open(s);
  if (!no_wrap) {
    wrap_text(s, text);
  } else {
    const bool indent_first = reindent && ends_with_line_feed(out) && text.front() != '\n';
    const char first = (indent_first && !s.render.listIndent.empty()) ? s.render.listIndent.front() : text.front();
    const size_t start = out.size();
    if (space_needed_before_text(s, first)) out += ' ';
    if (reindent) {
      append_reindented(s, text, indent_first);
    } else {
      out += text;
    }
    s.render.lastWriteLength = out.size() - start;
  }
  clear_after_write_flags(s);
  s.render.trailingTrimPending = leading_trim;
  s.render.lastMarkupInline = false;
}

// ---------------------------------------------------------------------------
// Element open and close.

void output_open(ConversionState& s, const OpenDecision& decision) {
  ElementFrame& f = s.elements.elementStack.top();
  const bool known = f.known;
  const TagId tag = f.tagId;
  const bool rendered = !decision.skipMarkup && !f.suppressed;

  if (rendered) {
    if (s.render.preFencePending) {
      const ElementFrame* parent = parent_of_top(s);
      if (known && tag == kCode && parent && is_tag(*parent, kPre)) {
        s.render.preFencePending = false;  // the code element writes the fence
      } else if (!(known && tag == kPre)) {
        write_fence(s);
      }
    }
    const TagOverride* ov = s.switches.tagOverridesPresent ? find_override(s, frame_name(f)) : nullptr;
    const bool inline_flag = (ov && ov->isInline) ? *ov->isInline : f.isInline;
    const unsigned before = block_spacing(s, f, ov).before;
    const bool from_override = ov && ov->enter;

    if (known && tag == kA && !(ov && ov->exit) && link_dropped_at_open(s, f)) {
      s.render.dropLink = true;
      s.render.lastMarkupInline = inline_flag;
    } else if (known && tag == kImg && !from_override) {
      std::string_view markup;
      if (image_markup(s, f, markup)) {
        write_markup(s, &f, true, inline_flag, before, markup, false);
        count_text_run(s);
      }
    } else {
      const std::string_view text = from_override ? std::string_view(*ov->enter) : enter_markup(s, f);
      write_markup(s, &f, true, inline_flag, before, text, from_override);
      if (known) {
        if (tag == kA) {
          link_opened(s, f, text);
        } else if (tag == kImg && !text.empty()) {
          count_text_run(s);
        } else if (tag == kBr && !from_override && (text == "\n" || text == " ") && s.elements.count(kPre) == 0) {
          s.render.afterLineBreak = true;
        }
      }
    }

    if (known) {
      switch (tag) {
        case kPre:
          s.render.preFencePending = true;
          s.render.preFenceOpen = false;
          s.render.preLanguage.assign(class_language(f));
          break;
        case kTable:
          s.render.columnAlignments.clear();
          if (s.elements.count(kTable) < 2) s.render.headerRowDone = false;
          break;
        case kTr:
          // A row of a nested table leaves the outer row's cell count alone,
          // or the outer separator row would lose columns.
          if (s.elements.count(kTable) < 2) s.render.columnIndex = 0;
          break;
        case kTh: {
          const std::string* align = find_attribute(f.attributes, "align");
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

  if (known && tag == kLi) {
    uint8_t width = 0;
    if (!in_cell(s) && !decision.skipMarkup) {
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

void output_close_prepare(ConversionState& s) {
  if (s.elements.elementStack.empty()) return;
  ElementFrame& f = s.elements.elementStack.top();
  if (!is_tag(f, kA) || f.suppressed || f.skipMarkup || f.textRunCount != 0) return;
  const std::string* fallback = find_attribute(f.attributes, "title");
  if (!fallback) fallback = find_attribute(f.attributes, "aria-label");
  if (!fallback || fallback->empty()) return;
  write_text(s, *fallback, false);
  count_text_run(s);
}

void output_close(ConversionState& s, ElementFrame& f) {
  const bool known = f.known;
  const TagId tag = f.tagId;
  // Lowered before the closing write, so that the element's own spacing is
  // not collapsed by itself.
  if (f.raisedCollapse && s.render.collapseDepth > 0) --s.render.collapseDepth;
  if (f.raisedSpanCollapse && s.render.spanCollapseDepth > 0) --s.render.spanCollapseDepth;

  if (!f.suppressed) {
    const TagOverride* ov = s.switches.tagOverridesPresent ? find_override(s, frame_name(f)) : nullptr;
    const bool inline_flag = (ov && ov->isInline) ? *ov->isInline : f.isInline;
    const unsigned after = block_spacing(s, f, ov).after;
    if (known && is_heading(tag) && s.render.headingAnchorPending) heading_anchor_close(s);

    if (known && tag == kA) {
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

    if (known) {
      if ((tag == kTh || tag == kTd) && s.elements.count(kTable) < 2) ++s.render.columnIndex;
      if (tag == kPre && !f.skipMarkup) {
        s.render.preFencePending = false;
        s.render.preFenceOpen = false;
      }
    }
  }

  if (known && tag == kLi && !s.render.listIndentWidths.empty()) {
    const size_t width = s.render.listIndentWidths.back();
    s.render.listIndentWidths.pop_back();
    s.render.listIndent.resize(s.render.listIndent.size() > width ? s.render.listIndent.size() - width : 0);
  }
}

}  // namespace brivel
