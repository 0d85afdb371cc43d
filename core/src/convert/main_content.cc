#include "main_content.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "../text.h"
#include "../types.h"
#include "output.h"

namespace brivel {

namespace {

// ---------------------------------------------------------------------------
// What class and id words say. Reader views have long used word lists of
// this kind; they are matched as substrings of the lower-cased value, so
// "post-body" and "articleContent" both count.

constexpr std::string_view kPositiveWords[] = {"article", "body",  "content", "entry", "hentry", "h-entry",
                                               "main",    "page",  "post",    "text",  "blog",   "story"};
constexpr std::string_view kNegativeWords[] = {
    "-ad-",   "hidden", "banner", "combx",   "comment", "com-",    "contact",    "footer",    "gdpr",
    "masthead", "media", "meta",  "promo",   "related", "scroll",  "share",      "shoutbox",  "sidebar",
    "skyscraper", "sponsor", "shopping", "tags", "widget", "social", "newsletter", "subscribe", "recommend"};
constexpr std::string_view kUnlikelyWords[] = {
    "-ad-",      "banner",  "breadcrumb", "combx",   "comment", "community", "cover-wrap", "extra",
    "footer",    "gdpr",    "header",     "legends", "menu",    "related",   "remark",     "replies",
    "rss",       "shoutbox", "sidebar",   "skyscraper", "social", "sponsor", "supplemental", "ad-break",
    "agegate",   "pagination", "pager",   "popup",   "newsletter", "subscribe"};
constexpr std::string_view kMaybeWords[] = {"and", "article", "body", "column", "content", "main", "mathjax",
                                            "shadow"};
constexpr std::string_view kBylineWords[] = {"byline", "author", "dateline", "writtenby"};

template <size_t N>
bool has_word(std::string_view lower, const std::string_view (&words)[N]) {
  for (std::string_view w : words) {
    if (lower.find(w) != std::string_view::npos) return true;
  }
  return false;
}

std::string_view lowered(std::string& scratch, std::string_view value) {
  scratch.resize(value.size());
  for (size_t i = 0; i < value.size(); ++i) scratch[i] = static_cast<char>(ascii_lower(static_cast<unsigned char>(value[i])));
  return scratch;
}

// FNV-1a: siblings that share the content's class list get a bonus.
uint32_t hash_of(std::string_view value) {
  uint32_t h = 2166136261u;
  for (char c : value) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h == 0 ? 1 : h;
}

// The words of one class or id value: hint bits, and its weight.
int word_hints(std::string& scratch, std::string_view value, uint16_t& hints) {
  if (value.empty()) return 0;
  const std::string_view lower = lowered(scratch, value);
  int weight = 0;
  if (has_word(lower, kPositiveWords)) {
    hints |= kHintPositive;
    weight += 25;
  }
  if (has_word(lower, kNegativeWords)) {
    hints |= kHintNegative;
    weight -= 25;
  }
  if (has_word(lower, kUnlikelyWords)) hints |= kHintUnlikely;
  if (has_word(lower, kMaybeWords)) hints |= kHintMaybe;
  if (has_word(lower, kBylineWords)) hints |= kHintByline;
  return weight;
}

bool hiding_style(std::string_view lower) {
  for (std::string_view s : {"display:none", "display: none", "visibility:hidden", "visibility: hidden"}) {
    if (lower.find(s) != std::string_view::npos) return true;
  }
  return false;
}

void read_hints(MainContentState& m, const ElementFrame& f, ContentBlock& b) {
  int weight = 0;
  for (const auto& [name, value] : f.attributes) {
    if (name == "class") {
      weight += word_hints(m.scratch, value, b.hints);
      if (!value.empty()) b.classHash = hash_of(value);
    } else if (name == "id") {
      weight += word_hints(m.scratch, value, b.hints);
    } else if (name == "role") {
      const std::string_view role = lowered(m.scratch, value);
      if (role == "navigation" || role == "menu" || role == "menubar" || role == "complementary" ||
          role == "alert" || role == "alertdialog" || role == "dialog" || role == "banner" ||
          role == "contentinfo") {
        b.hints |= kHintNavRole;
      } else if (role == "main" || role == "article") {
        b.hints |= kHintArticleBody;
      }
    } else if (name == "hidden") {
      if (lowered(m.scratch, value) != "until-found") b.hints |= kHintHidden;
    } else if (name == "aria-hidden") {
      if (lowered(m.scratch, value) == "true") b.hints |= kHintHidden;
    } else if (name == "style") {
      if (hiding_style(lowered(m.scratch, value))) b.hints |= kHintHidden;
    } else if (name == "itemprop") {
      if (lowered(m.scratch, value).find("articlebody") != std::string_view::npos) b.hints |= kHintArticleBody;
    }
  }
  if (b.hints & kHintArticleBody) weight += 25;
  b.weight = static_cast<int8_t>(std::clamp(weight, -100, 100));
}

bool is_heading(uint8_t tag) { return tag >= kH1 && tag <= kH6; }
bool is(const ContentBlock& b, TagId tag) { return b.known && b.tag == tag; }

// Blocks that are dropped before any scoring, as reader views drop them:
// hidden ones, navigation roles, and those whose words say menu, footer or
// comment thread without also saying article or content.
bool removed_kind(const ConversionState& s, const ContentBlock& b) {
  if (b.hints & kHintHidden) return true;
  if (b.known && (b.tag == kBody || b.tag == kHtml || b.tag == kArticle || b.tag == kMain)) return false;
  if (b.hints & kHintArticleBody) return false;
  if (b.hints & kHintNavRole) return true;
  if ((b.hints & kHintUnlikely) && !(b.hints & kHintMaybe)) {
    // Inside tables and code the words are not trusted.
    return s.count(kTable) == 0 && s.count(kPre) == 0 && s.count(kCode) == 0;
  }
  return false;
}

// Tags whose own text is a paragraph for scoring.
bool scores_own_text(const ContentBlock& b) {
  if (!b.known) return false;
  switch (b.tag) {
    case kP:
    case kPre:
    case kTd:
    case kBlockquote:
    case kDiv:
    case kSection:
    case kArticle:
    case kMain:
    case kCenter:
    case kBody:
      return true;
    default:
      return false;
  }
}

// A paragraph's score goes to its parent first; a container's own loose
// text counts as paragraphs inside it.
bool paragraph_like(const ContentBlock& b) {
  if (!b.known) return false;
  switch (b.tag) {
    case kP:
    case kPre:
    case kTd:
    case kBlockquote:
      return true;
    default:
      return b.blockChildren == 0;
  }
}

}  // namespace

void main_content_open(ConversionState& s) {
  MainContentState& m = s.mainContent;
  const ElementFrame& f = s.elementStack.top();
  if (f.known && !m.open.empty()) {
    ContentBlock& near = m.blocks[m.open.back()];
    switch (f.tagId) {
      case kImg: ++near.images; break;
      case kInput:
      case kSelect:
      case kTextarea:
      case kButton: ++near.inputs; break;
      case kIframe:
      case kEmbed:
      case kObject:
      case kVideo:
      case kAudio: ++near.embeds; break;
      default: break;
    }
  }
  if (f.isInline) return;

  const uint32_t index = static_cast<uint32_t>(m.blocks.size());
  ContentBlock& b = m.blocks.emplace_back();
  b.start = document_offset(s);
  b.known = f.known;
  b.tag = f.known ? f.tagId : 0;
  if (!m.open.empty()) {
    b.parent = m.open.back();
    const ContentBlock& parent = m.blocks[b.parent];
    b.flags |= parent.flags & (kBlockInsideRemoved | kBlockInsideHidden);
    if (parent.flags & kBlockRemoved) b.flags |= kBlockInsideRemoved;
    if (parent.hints & kHintHidden) b.flags |= kBlockInsideHidden;
  }
  if (!f.attributes.empty()) read_hints(m, f, b);
  // A range can be cut out of the Markdown around it only where it starts
  // and ends a block of its own: not inside a list item, quote, table, code
  // block, link, heading or inline element, whose Markdown would be torn.
  const size_t n = s.elementStack.size();
  const bool parent_block = n < 2 || !s.elementStack[n - 2].isInline;
  if (parent_block && s.count(kLi) == 0 && s.count(kBlockquote) == 0 && s.count(kTable) == 0 &&
      s.count(kPre) == 0 && s.count(kA) == 0 && s.count(kDd) == 0 && s.count(kDt) == 0 && s.collapseDepth == 0 &&
      s.spanCollapseDepth == 0 && !s.linkBracketOpen && !s.preFenceOpen) {
    b.flags |= kBlockCuttable;
  }
  if (removed_kind(s, b)) {
    b.flags |= kBlockRemoved;
    ++m.removedDepth;
  }
  m.open.push_back(index);
}

void main_content_text(ConversionState& s, const char* text, size_t size) {
  MainContentState& m = s.mainContent;
  if (m.open.empty() || size == 0) return;
  uint32_t chars = 0;
  uint32_t commas = 0;
  bool sentence = false;
  for (size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!is_utf8_continuation(c)) ++chars;
    if (c == ',') {
      ++commas;
    } else if (c == '.') {
      sentence = sentence || i + 1 == size || text[i + 1] == ' ';
    } else if (c == 0xEF && i + 2 < size && static_cast<unsigned char>(text[i + 1]) == 0xBC &&
               static_cast<unsigned char>(text[i + 2]) == 0x8C) {
      ++commas;  // U+FF0C FULLWIDTH COMMA
    } else if (c == 0xE3 && i + 2 < size && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0x81 || static_cast<unsigned char>(text[i + 2]) == 0x82)) {
      // U+3001 IDEOGRAPHIC COMMA, U+3002 IDEOGRAPHIC FULL STOP
      if (static_cast<unsigned char>(text[i + 2]) == 0x81) {
        ++commas;
      } else {
        sentence = true;
      }
    } else if (c == 0xD8 && i + 1 < size && static_cast<unsigned char>(text[i + 1]) == 0x8C) {
      ++commas;  // U+060C ARABIC COMMA
    }
  }
  ContentBlock& b = m.blocks[m.open.back()];
  b.chars += chars;
  b.ownChars += chars;
  b.commas += commas;
  b.ownCommas += commas;
  if (s.count(kA) != 0) b.linkChars += chars;
  if (sentence) b.flags |= kBlockSentence;
}

void main_content_close(ConversionState& s, const ElementFrame& frame) {
  MainContentState& m = s.mainContent;
  if (frame.isInline || m.open.empty()) return;
  const uint32_t index = m.open.back();
  m.open.pop_back();
  ContentBlock& b = m.blocks[index];
  b.end = document_offset(s);
  b.after = static_cast<uint32_t>(m.blocks.size());
  const bool removed = (b.flags & kBlockRemoved) != 0;
  if (removed && m.removedDepth > 0) --m.removedDepth;
  if (b.known) {
    if (b.tag == kH1) b.flags |= kBlockHasH1;
    if (b.tag >= kH2 && b.tag <= kH6) b.flags |= kBlockHasHeading;
    if (b.tag == kPre) b.flags |= kBlockHasCode;
    if (b.tag == kTable) b.flags |= kBlockHasTable;
    if (b.tag == kFigure) b.flags |= kBlockHasFigure;
  }
  if (removed || (b.flags & kBlockInsideRemoved)) return;

  // A paragraph scores its container, half of that the next block up, and
  // a third, a sixth... of it further up.
  if (b.ownChars >= 25 && scores_own_text(b)) {
    const float score = 1.0f + static_cast<float>(b.ownCommas) + static_cast<float>(std::min<uint32_t>(b.ownChars / 100, 3));
    size_t level = 0;
    if (!paragraph_like(b)) {
      b.score += score;
      level = 1;
    }
    for (size_t k = m.open.size(); k-- > 0 && level < 5; ++level) {
      const float divider = level == 0 ? 1.0f : level == 1 ? 2.0f : static_cast<float>(level * 3);
      m.blocks[m.open[k]].score += score / divider;
    }
  }
  if (b.parent == kNoBlock) return;
  ContentBlock& p = m.blocks[b.parent];
  p.chars += b.chars;
  p.linkChars += b.linkChars;
  p.commas += b.commas;
  p.paragraphs += b.paragraphs + (is(b, kP) ? 1 : 0);
  p.images += b.images;
  p.items += b.items + (is(b, kLi) ? 1 : 0);
  p.inputs += b.inputs;
  p.embeds += b.embeds;
  p.flags |= b.flags & (kBlockHasH1 | kBlockHasHeading | kBlockHasCode | kBlockHasTable | kBlockHasFigure);
  ++p.blockChildren;
}

// ---------------------------------------------------------------------------
// The choice.

namespace {

float link_density(const ContentBlock& b) {
  return b.chars == 0 ? 0.0f : static_cast<float>(b.linkChars) / static_cast<float>(b.chars);
}

// Tags a reader view would take for the content's container.
bool container_tag(const ContentBlock& b) {
  if (!b.known) return true;
  switch (b.tag) {
    case kHead:
    case kTitle:
    case kScript:
    case kStyle:
    case kTemplate:
    case kNoscript:
    case kTr:
    case kThead:
    case kTbody:
    case kTfoot:
    case kTable:
    case kUl:
    case kOl:
    case kDl:
    case kSelect:
      return false;
    default:
      return !is_heading(b.tag);
  }
}

int tag_base(const ContentBlock& b) {
  if (!b.known) return 0;
  switch (b.tag) {
    case kDiv: return 5;
    case kPre:
    case kTd:
    case kBlockquote: return 3;
    case kAddress:
    case kOl:
    case kUl:
    case kDl:
    case kDd:
    case kDt:
    case kLi:
    case kForm: return -3;
    case kTh: return -5;
    default: return is_heading(b.tag) ? -5 : 0;
  }
}

struct Chooser {
  const ConversionState& s;
  const std::vector<ContentBlock>& blocks;
  std::vector<float> final;

  bool candidate(uint32_t i) const { return final[i] != 0.0f; }
  const ContentBlock& at(uint32_t i) const { return blocks[i]; }
  bool top_level(const ContentBlock& b) const { return b.parent == kNoBlock || is(b, kBody) || is(b, kHtml); }

  void score_all() {
    final.assign(blocks.size(), 0.0f);
    for (size_t i = 0; i < blocks.size(); ++i) {
      const ContentBlock& b = blocks[i];
      if (b.score <= 0.0f || !container_tag(b) || (b.flags & (kBlockRemoved | kBlockInsideRemoved))) continue;
      float value = (static_cast<float>(tag_base(b) + b.weight) + b.score) * (1.0f - link_density(b));
      // Zero marks "no candidate".
      if (value == 0.0f) value = 1e-6f;
      final[i] = value;
    }
  }

  uint32_t best() const {
    uint32_t top = kNoBlock;
    for (uint32_t i = 0; i < blocks.size(); ++i) {
      if (candidate(i) && (top == kNoBlock || final[i] > final[top])) top = i;
    }
    return top;
  }

  bool is_ancestor(uint32_t a, uint32_t i) const { return a < i && i < blocks[a].after; }

  // When several of the best candidates share an ancestor of the top one,
  // the content is spread over them: that ancestor is the container.
  uint32_t common_container(uint32_t top) const {
    std::array<uint32_t, 5> alternatives{};
    size_t count = 0;
    const float floor = final[top] * 0.75f;
    // The four best after the top one.
    std::array<uint32_t, 4> best4{};
    size_t n4 = 0;
    for (uint32_t i = 0; i < blocks.size(); ++i) {
      if (i == top || !candidate(i)) continue;
      if (n4 < best4.size()) {
        best4[n4++] = i;
      } else {
        size_t low = 0;
        for (size_t k = 1; k < n4; ++k) {
          if (final[best4[k]] < final[best4[low]]) low = k;
        }
        if (final[i] > final[best4[low]]) best4[low] = i;
      }
    }
    for (size_t k = 0; k < n4; ++k) {
      if (final[best4[k]] >= floor) alternatives[count++] = best4[k];
    }
    if (count < 3) return top;
    for (uint32_t a = at(top).parent; a != kNoBlock && !top_level(at(a)); a = at(a).parent) {
      size_t inside = 0;
      for (size_t k = 0; k < count; ++k) inside += is_ancestor(a, alternatives[k]) ? 1 : 0;
      if (inside >= 3) return a;
    }
    return top;
  }

  // The score going up on the way to the root says that more content lies
  // in other branches of that ancestor.
  uint32_t climb(uint32_t top) const {
    float last = final[top];
    const float threshold = last / 3.0f;
    for (uint32_t a = at(top).parent; a != kNoBlock && !top_level(at(a)); a = at(a).parent) {
      if (!candidate(a)) continue;
      if (final[a] < threshold) break;
      if (final[a] > last) return a;
      last = final[a];
    }
    return top;
  }

  // An only child stands for its parent.
  uint32_t only_child_up(uint32_t top) const {
    while (true) {
      const uint32_t p = at(top).parent;
      if (p == kNoBlock || top_level(at(p)) || at(p).blockChildren != 1 || at(p).ownChars > 25) return top;
      top = p;
    }
  }

  bool paragraph_shaped(const ContentBlock& b) const { return is(b, kP) || (is(b, kDiv) && b.blockChildren == 0); }

  // Whether a sibling of the container belongs with it.
  bool sibling_joins(uint32_t i, uint32_t top) const {
    const ContentBlock& b = at(i);
    if (b.flags & (kBlockRemoved | kBlockInsideRemoved)) return false;
    const float threshold = std::max(10.0f, final[top] * 0.2f);
    float bonus = 0.0f;
    if (b.classHash != 0 && b.classHash == at(top).classHash) bonus = final[top] * 0.2f;
    if (candidate(i) && final[i] + bonus >= threshold) return true;
    if (!paragraph_shaped(b)) return false;
    const float density = link_density(b);
    if (b.chars > 80 && density < 0.25f) return true;
    return b.chars > 0 && b.chars <= 80 && density == 0.0f && (b.flags & kBlockSentence);
  }

  // Whether a block inside the content is boilerplate: share bars, related
  // lists, comment threads, forms, navigation. The tests are those reader
  // views apply to lists, tables and divisions; figures, code, tables and
  // the article's heading are kept.
  bool junk(uint32_t i) const {
    const ContentBlock& b = at(i);
    if (b.hints & kHintHidden) return true;
    if (b.flags & kBlockRemoved) return (b.flags & kBlockHasH1) == 0;
    if (!b.known) return false;
    const bool keeps = (b.flags & (kBlockHasCode | kBlockHasTable | kBlockHasFigure | kBlockHasH1)) != 0;
    switch (b.tag) {
      case kNav:
      case kAside:
      case kFooter:
      case kForm:
      case kFieldset:
        return !keeps || link_density(b) > 0.5f;
      case kDiv:
      case kSection:
      case kHeader:
      case kUl:
      case kOl:
      case kDl:
      case kTable:
        break;
      default:
        return false;
    }
    if (keeps && link_density(b) <= 0.5f) return false;
    const int weight = b.weight;
    const float score = b.score;
    if (static_cast<float>(weight) + score < 0.0f) return true;
    if (b.commas >= 10) return false;
    const bool list = is(b, kUl) || is(b, kOl) || is(b, kDl);
    const float p = static_cast<float>(b.paragraphs);
    const float img = static_cast<float>(b.images);
    const float li = static_cast<float>(b.items) - 100.0f;
    const float density = link_density(b);
    if (b.images > 1 && p / img < 0.5f && !(b.flags & kBlockHasFigure)) return true;
    if (!list && li > p) return true;
    if (static_cast<float>(b.inputs) > p / 3.0f) return true;
    if (!list && b.chars < 25 && (b.images == 0 || b.images > 2) && !(b.flags & (kBlockHasFigure | kBlockHasHeading)))
      return true;
    if (!list && weight < 25 && density > 0.2f) return true;
    if (weight >= 25 && density > 0.5f) return true;
    if ((b.embeds == 1 && b.chars < 75) || b.embeds > 1) return true;
    return false;
  }

  // A block between the article's heading and its content: a share bar or
  // a menu goes, a byline or a lead picture stays.
  bool header_junk(uint32_t i) const {
    const ContentBlock& b = at(i);
    if (b.hints & kHintByline) return false;
    if (b.hints & (kHintHidden | kHintNavRole)) return true;
    if (b.flags & kBlockHasH1) return false;
    if ((b.flags & kBlockRemoved) || (b.hints & kHintNegative)) return true;
    if (b.known && (b.tag == kNav || b.tag == kAside || b.tag == kForm || b.tag == kFooter)) return true;
    return b.chars > 0 && link_density(b) > 0.5f;
  }
};

// A range of the output that goes into the result, with the ranges cut out
// of it.
struct Piece {
  size_t start;
  size_t end;
  uint32_t first;  // records to look for cuts in: [first, last)
  uint32_t last;
  bool header;     // between the heading and the content
};

}  // namespace

void main_content_choose(ConversionState& s) {
  MainContentState& m = s.mainContent;
  const std::vector<ContentBlock>& blocks = m.blocks;
  if (blocks.empty()) return;
  Chooser c{s, blocks, {}};
  c.score_all();
  uint32_t top = c.best();
  if (top == kNoBlock) return;  // no paragraph anywhere: the whole page
  top = c.common_container(top);
  top = c.climb(top);
  top = c.only_child_up(top);

  // The container and the siblings that join it, in document order.
  std::vector<uint32_t> chosen;
  const uint32_t parent = blocks[top].parent;
  if (parent == kNoBlock || c.top_level(blocks[top])) {
    chosen.push_back(top);
  } else {
    for (uint32_t i = parent + 1; i < blocks[parent].after; i = blocks[i].after) {
      if (i == top || c.sibling_joins(i, top)) chosen.push_back(i);
    }
  }

  std::vector<Piece> pieces;
  // The article's heading, when the content holds none: the last h1 before
  // it within a few levels up, with what stands between (a byline, a date,
  // a lead picture).
  bool has_h1 = false;
  for (uint32_t i : chosen) has_h1 = has_h1 || (blocks[i].flags & kBlockHasH1);
  const uint32_t first = chosen.front();
  if (!has_h1) {
    uint32_t level = 0;
    for (uint32_t a = blocks[first].parent; a != kNoBlock && level < 4; a = blocks[a].parent, ++level) {
      uint32_t heading = kNoBlock;
      for (uint32_t j = a + 1; j < first; ++j) {
        const ContentBlock& h = blocks[j];
        if (is(h, kH1) && !(h.flags & kBlockInsideHidden) && h.end <= blocks[first].start) heading = j;
      }
      if (heading != kNoBlock) {
        // Too much between them: the heading alone.
        uint32_t between = 0;
        for (uint32_t j = heading; j < first; j = (blocks[j].end <= blocks[first].start ? blocks[j].after : j + 1)) {
          if (blocks[j].end <= blocks[first].start && blocks[j].start >= blocks[heading].end) {
            if (!c.header_junk(j)) between += blocks[j].chars;
          }
        }
        if (between > 1500) {
          pieces.push_back({blocks[heading].start, blocks[heading].end, heading + 1, heading + 1, true});
        } else {
          pieces.push_back({blocks[heading].start, blocks[first].start, heading, first, true});
        }
        break;
      }
      if (c.top_level(blocks[a])) break;
    }
  }
  for (uint32_t i : chosen) pieces.push_back({blocks[i].start, blocks[i].end, i, blocks[i].after, false});

  // The cuts inside each piece, then the pieces without them, joined with
  // block spacing.
  const std::string& out = s.output;
  std::string result;
  result.reserve(out.size() / 2);
  // (output start, output end, result start) of every copied span.
  std::vector<std::array<size_t, 3>> spans;
  const auto append = [&](size_t from, size_t to) {
    to = std::min(to, out.size());
    if (from >= to) return;
    std::string_view text(out.data() + from, to - from);
    if (!result.empty()) {
      // A join between blocks: no white space on either side but one
      // blank line.
      size_t lead = 0;
      while (lead < text.size() && is_html_space(static_cast<unsigned char>(text[lead]))) ++lead;
      text.remove_prefix(lead);
      from += lead;
      if (text.empty()) return;
      while (!result.empty() && is_html_space(static_cast<unsigned char>(result.back()))) result.pop_back();
      if (!result.empty()) result += "\n\n";
    }
    spans.push_back({from, from + text.size(), result.size()});
    result.append(text);
  };
  if (m.frontmatterEnd > m.frontmatterStart) {
    append(m.frontmatterStart, m.frontmatterEnd);
  }
  size_t cursor = 0;
  for (const Piece& piece : pieces) {
    size_t at = std::max(piece.start, cursor);
    for (uint32_t j = piece.first; j < piece.last;) {
      const ContentBlock& b = blocks[j];
      const bool inside = b.start >= piece.start && b.end <= piece.end && b.start >= at;
      if (inside && (b.flags & kBlockCuttable) && (piece.header ? c.header_junk(j) : c.junk(j))) {
        append(at, b.start);
        at = std::max(at, b.end);
        j = b.after;
        continue;
      }
      ++j;
    }
    append(at, piece.end);
    cursor = std::max(cursor, piece.end);
  }

  // Fragment links move with their text; those cut out are gone.
  auto& links = s.fragmentLinks;
  size_t kept = 0;
  size_t k = 0;
  for (auto& link : links) {
    while (k < spans.size() && spans[k][1] <= link.first) ++k;
    if (k == spans.size()) break;
    if (link.first >= spans[k][0] && link.second <= spans[k][1]) {
      const size_t shift = spans[k][2];
      links[kept++] = {link.first - spans[k][0] + shift, link.second - spans[k][0] + shift};
    }
  }
  links.resize(kept);
  s.output.swap(result);
}

}  // namespace brivel
