#include "main_content.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <string_view>

#include "../text.h"
#include "../state.h"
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

// Every word once, with the hint bits of the lists it is on, and the words
// by first byte: a value is read once, each position tried against the few
// words that start with its byte.
struct HintWords {
  struct Word {
    std::string_view text;
    uint16_t hints;
  };
  std::vector<Word> words;
  std::array<std::vector<uint8_t>, 256> byFirst;
  // The first two bytes of some word: most positions of a value are
  // passed over by this one test.
  std::bitset<65536> pairs;

  template <size_t N>
  void add(const std::string_view (&list)[N], uint16_t hint) {
    for (std::string_view w : list) {
      auto it = std::find_if(words.begin(), words.end(), [w](const Word& x) { return x.text == w; });
      if (it == words.end()) {
        byFirst[static_cast<unsigned char>(w[0])].push_back(static_cast<uint8_t>(words.size()));
        pairs.set(pair_at(w.data()));
        words.push_back({w, hint});
      } else {
        it->hints |= hint;
      }
    }
  }

  HintWords() {
    add(kPositiveWords, kHintPositive);
    add(kNegativeWords, kHintNegative);
    add(kUnlikelyWords, kHintUnlikely);
    add(kMaybeWords, kHintMaybe);
    add(kBylineWords, kHintByline);
  }

  static size_t pair_at(const char* p) {
    return static_cast<size_t>(static_cast<unsigned char>(p[0])) << 8 | static_cast<unsigned char>(p[1]);
  }

  // Every word is at least two bytes long.
  uint16_t find_all(std::string_view lower) const {
    uint16_t found = 0;
    const size_t n = lower.size();
    for (size_t i = 0; i + 1 < n; ++i) {
      if (!pairs.test(pair_at(lower.data() + i))) continue;
      for (uint8_t k : byFirst[static_cast<unsigned char>(lower[i])]) {
        const std::string_view w = words[k].text;
        if (n - i < w.size() || lower[i + 1] != w[1]) continue;
        size_t j = 2;
        while (j < w.size() && lower[i + j] == w[j]) ++j;
        if (j == w.size()) found |= words[k].hints;
      }
    }
    return found;
  }
};

const HintWords& hint_words() {
  static const HintWords table;
  return table;
}

std::string_view lowered(std::string& scratch, std::string_view value) {
  scratch.resize(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    scratch[i] = static_cast<char>(ascii_lower(static_cast<unsigned char>(value[i])));
  }
  return scratch;
}

// FNV-1a: siblings that share the content's class list get a bonus.
uint32_t hash_of(std::string_view value) {
  uint32_t h = 2166136261u;
  for (char c : value) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h == 0 ? 1 : h;
}

// The weight of the hint bits of one class or id value.
int weight_of(uint16_t found) {
  int weight = 0;
  if (found & kHintPositive) weight += 25;
  if (found & kHintNegative) weight -= 25;
  return weight;
}

// The hint bits of a class value. Pages repeat their class lists from
// element to element: the bits of the last value seen under each of a
// few hash slots are kept, so most values are looked at once.
uint16_t class_hints(MainContentState& m, std::string_view value, uint32_t hash) {
  ClassHintSlot& slot = m.classHints[hash % m.classHints.size()];
  if (slot.hash == hash && slot.size == value.size()) return slot.hints;
  const uint16_t found = hint_words().find_all(lowered(m.scratch, value));
  slot = {hash, static_cast<uint32_t>(value.size()), found};
  return found;
}

bool hiding_style(std::string_view lower) {
  for (std::string_view s : {"display:none", "display: none", "visibility:hidden", "visibility: hidden"}) {
    if (lower.find(s) != std::string_view::npos) return true;
  }
  return false;
}

// Whether an inline element's attributes hide it from every reader: a
// hidden attribute or a hiding style (aria-hidden hides from screen
// readers only: a formula's picture carries it).
bool hides_itself(MainContentState& m, const ElementFrame& f) {
  for (const auto& [name, value] : f.attributes) {
    if (name.size() == 6 && name == "hidden") {
      if (lowered(m.scratch, value) != "until-found") return true;
    } else if (name.size() == 5 && name == "style") {
      if (hiding_style(lowered(m.scratch, value))) return true;
    }
  }
  return false;
}

// A formula's annotation (its TeX source, say) is another encoding of
// what the formula shows, which is never displayed itself.
bool alternative_encoding(const ElementFrame& f) {
  return !f.known && f.hasName && (f.name == "annotation" || f.name == "annotation-xml");
}

void read_hints(MainContentState& m, const ElementFrame& f, ContentBlock& b) {
  int weight = 0;
  for (const auto& [name, value] : f.attributes) {
    if (name.size() == 5 && name == "class") {
      if (value.empty()) continue;
      b.classHash = hash_of(value);
      const uint16_t found = class_hints(m, value, b.classHash);
      b.hints |= found;
      weight += weight_of(found);
    } else if (name.size() == 2 && name == "id") {
      if (value.empty()) continue;
      const uint16_t found = hint_words().find_all(lowered(m.scratch, value));
      b.hints |= found;
      weight += weight_of(found);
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
      const std::string_view item = lowered(m.scratch, value);
      if (item.find("articlebody") != std::string_view::npos) b.hints |= kHintArticleBody;
      if (item.find("author") != std::string_view::npos) b.hints |= kHintByline;
    }
  }
  if (b.hints & kHintArticleBody) weight += 25;
  b.weight = static_cast<int8_t>(std::clamp(weight, -100, 100));
}

bool is_heading(uint8_t tag) { return tag >= kH1 && tag <= kH6; }
bool is(const ContentBlock& b, TagId tag) { return b.known && b.tag == tag; }

// Blocks that reader views drop before any scoring: navigation roles, and
// those whose words say menu, footer or comment thread without also
// saying article or content.
bool unlikely_kind(const ConversionState& s, const ContentBlock& b) {
  if (b.known && (b.tag == kBody || b.tag == kHtml || b.tag == kArticle || b.tag == kMain)) return false;
  if (b.hints & kHintArticleBody) return false;
  if (b.hints & kHintNavRole) return true;
  if ((b.hints & kHintUnlikely) && !(b.hints & kHintMaybe)) {
    // Inside tables and code the words are not trusted.
    return s.elements.count(kTable) == 0 && s.elements.count(kPre) == 0 && s.elements.count(kCode) == 0;
  }
  return false;
}

// Whether a record can still be made; past the bound, those made are let
// go at once and none is made again.
bool room_for_record(MainContentState& m) {
  if (m.blocks.size() < kMaxContentRecords) return true;
  m.overflow = true;
  std::vector<ContentBlock>().swap(m.blocks);
  std::vector<uint32_t>().swap(m.open);
  std::vector<uint32_t>().swap(m.openInline);
  return false;
}

}  // namespace

void main_content_open(ConversionState& s) {
  MainContentState& m = s.plugins.mainContent;
  if (m.overflow) return;
  const ElementFrame& f = s.elements.elementStack.top();
  if (f.known && !m.open.empty()) {
    ContentBlock& near = m.blocks[m.open.back()];
    const auto add = [](uint16_t& n) { n = n == UINT16_MAX ? n : static_cast<uint16_t>(n + 1); };
    switch (f.tagId) {
      case kImg: add(near.images); break;
      case kA: {
        const std::string_view* href = find_attribute(f.attributes, "href");
        m.inPageLink = href != nullptr && !href->empty() && (*href)[0] == '#';
        // A link to the author makes its block a byline.
        const std::string_view* rel = find_attribute(f.attributes, "rel");
        if (rel != nullptr && lowered(m.scratch, *rel).find("author") != std::string_view::npos) {
          near.hints |= kHintByline;
        }
        break;
      }
      case kInput: add(near.inputs); break;
      case kTime: near.hints |= kHintDate; break;
      case kIframe:
      case kEmbed:
      case kObject:
      case kVideo:
      case kAudio: add(near.embeds); break;
      default: break;
    }
  }
  if (f.isInline) {
    // Text an inline element hides (a formula's hidden markup beside its
    // picture, a collapsed note, a formula's annotation) is not content: it
    // gets a record, so that its range is cut out and its text counts
    // nowhere.
    if (m.open.empty() || !(alternative_encoding(f) || (!f.attributes.empty() && hides_itself(m, f))) ||
        !room_for_record(m)) {
      return;
    }
    const uint32_t index = static_cast<uint32_t>(m.blocks.size());
    ContentBlock& b = m.blocks.emplace_back();
    b.start = document_offset(s);
    b.known = f.known;
    b.tag = f.known ? f.tagId : 0;
    b.parent = m.open.back();
    b.flags = kBlockHidden | kBlockInline | kBlockCuttable;
    m.open.push_back(index);
    m.openInline.push_back(f.depthAtOpen);
    return;
  }
  if (!room_for_record(m)) return;

  const uint32_t index = static_cast<uint32_t>(m.blocks.size());
  ContentBlock& b = m.blocks.emplace_back();
  b.start = document_offset(s);
  b.known = f.known;
  b.tag = f.known ? f.tagId : 0;
  if (!m.open.empty()) {
    b.parent = m.open.back();
    const ContentBlock& parent = m.blocks[b.parent];
    b.flags |= parent.flags & (kBlockInsideUnlikely | kBlockInsideHidden);
    if (parent.flags & kBlockUnlikely) b.flags |= kBlockInsideUnlikely;
    if (parent.flags & kBlockHidden) b.flags |= kBlockInsideHidden;
  }
  if (!f.attributes.empty()) read_hints(m, f, b);
  if (f.known && f.tagId == kAddress) b.hints |= kHintByline;
  // A range can be cut out of the Markdown around it only where it starts
  // and ends a block of its own: not inside a list item, quote, table, code
  // block, link, heading or inline element, whose Markdown would be torn.
  const size_t n = s.elements.elementStack.size();
  const bool parent_block = n < 2 || !s.elements.elementStack[n - 2].isInline;
  const ElementState& e = s.elements;
  const RenderState& r = s.render;
  if (parent_block && e.count(kLi) == 0 && e.count(kBlockquote) == 0 && e.count(kTable) == 0 && e.count(kPre) == 0 &&
      e.count(kA) == 0 && e.count(kDd) == 0 && e.count(kDt) == 0 && r.collapseDepth == 0 && r.spanCollapseDepth == 0 &&
      !r.linkBracketOpen && !r.preFenceOpen) {
    b.flags |= kBlockCuttable;
  }
  // What noscript holds shows only where scripts do not run: it is not
  // the page a reader sees.
  if ((b.hints & kHintHidden) || (f.known && f.tagId == kNoscript)) b.flags |= kBlockHidden;
  if (unlikely_kind(s, b)) b.flags |= kBlockUnlikely;
  m.open.push_back(index);
}

void main_content_text(ConversionState& s, const char* text, size_t size) {
  MainContentState& m = s.plugins.mainContent;
  if (m.open.empty() || size == 0) return;
  // Characters and ASCII commas in one plain loop the compiler can widen.
  uint32_t chars = 0;
  uint32_t commas = 0;
  for (size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    chars += is_utf8_continuation(c) ? 0u : 1u;
    commas += c == ',' ? 1u : 0u;
  }
  ContentBlock& b = m.blocks[m.open.back()];
  bool sentence = (b.flags & kBlockSentence) != 0;
  for (const char* dot = sentence ? nullptr : static_cast<const char*>(std::memchr(text, '.', size));
       dot != nullptr && !sentence;) {
    const size_t at = static_cast<size_t>(dot - text);
    sentence = at + 1 == size || text[at + 1] == ' ';
    dot = at + 1 < size ? static_cast<const char*>(std::memchr(dot + 1, '.', size - at - 1)) : nullptr;
  }
  // Commas and full stops of other scripts, where there are characters
  // of more than one byte.
  for (size_t i = 0; chars != size && i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0xD8) continue;
    if (c == 0xEF && i + 2 < size && static_cast<unsigned char>(text[i + 1]) == 0xBC &&
        static_cast<unsigned char>(text[i + 2]) == 0x8C) {
      ++commas;  // U+FF0C FULLWIDTH COMMA
    } else if (c == 0xE3 && i + 2 < size && static_cast<unsigned char>(text[i + 1]) == 0x80) {
      const auto third = static_cast<unsigned char>(text[i + 2]);
      if (third == 0x81) ++commas;      // U+3001 IDEOGRAPHIC COMMA
      if (third == 0x82) sentence = true;  // U+3002 IDEOGRAPHIC FULL STOP
    } else if (c == 0xD8 && i + 1 < size && static_cast<unsigned char>(text[i + 1]) == 0x8C) {
      ++commas;  // U+060C ARABIC COMMA
    }
  }
  b.chars += chars;
  b.commas += commas;
  // Links within the page (a table of contents, "next" tabs) say less
  // about boilerplate than links away from it: they weigh less.
  if (s.elements.count(kA) != 0) b.linkChars += m.inPageLink ? (chars * 3 + 9) / 10 : chars;
  if (sentence) b.flags |= kBlockSentence;
}

void main_content_close(ConversionState& s, const ElementFrame& frame) {
  MainContentState& m = s.plugins.mainContent;
  if (frame.known && frame.tagId == kA) m.inPageLink = false;
  if (frame.isInline) {
    if (m.openInline.empty() || m.openInline.back() != frame.depthAtOpen) return;
    m.openInline.pop_back();
  }
  if (m.open.empty()) return;
  ContentBlock& b = m.blocks[m.open.back()];
  m.open.pop_back();
  b.end = document_offset(s);
  b.after = static_cast<uint32_t>(m.blocks.size());
}

// ---------------------------------------------------------------------------
// The choice.

namespace {

// Subtree totals of one block, for one way of choosing.
struct Totals {
  uint32_t chars = 0;
  uint32_t linkChars = 0;
  uint32_t commas = 0;
  uint32_t paragraphs = 0;
  uint32_t images = 0;
  uint32_t items = 0;
  uint32_t inputs = 0;
  uint32_t embeds = 0;
  uint32_t blockChildren = 0;
  uint32_t listChars = 0;  // text inside lists
  uint16_t has = 0;  // kHas* bits
  float score = 0;   // paragraph scores propagated from below
};

constexpr uint16_t kHasH1 = 1;
constexpr uint16_t kHasHeading = 2;  // h2 to h6
constexpr uint16_t kHasCode = 4;
constexpr uint16_t kHasTable = 8;
constexpr uint16_t kHasFigure = 16;
constexpr uint16_t kHasByline = 32;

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
bool paragraph_like(const ContentBlock& b, const Totals& t) {
  if (!b.known) return false;
  switch (b.tag) {
    case kP:
    case kPre:
    case kTd:
    case kBlockquote:
      return true;
    default:
      return t.blockChildren == 0;
  }
}

float link_density(const Totals& t) {
  return t.chars == 0 ? 0.0f : static_cast<float>(t.linkChars) / static_cast<float>(t.chars);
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
    case kSelect:
    // A table's rows hold no header row of their own: the table is the
    // container, not its parts.
    case kTr:
    case kThead:
    case kTbody:
    case kTfoot:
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
  Chooser(const std::vector<ContentBlock>& records, bool strip_unlikely) : blocks(records), strip(strip_unlikely) {}

  const std::vector<ContentBlock>& blocks;
  bool strip;  // unlikely blocks are dropped before scoring
  std::vector<Totals> totals;
  std::vector<float> final;
  // The scores of paragraphs without a block around them: the score of
  // the document as a whole.
  float rootScore = 0;
  // The best score in each subtree, and the best of all.
  std::vector<float> bestInside;
  float bestScore = 0;

  const ContentBlock& at(uint32_t i) const { return blocks[i]; }
  const Totals& sum(uint32_t i) const { return totals[i]; }
  bool candidate(uint32_t i) const { return final[i] != 0.0f; }
  bool top_level(const ContentBlock& b) const { return b.parent == kNoBlock || is(b, kBody) || is(b, kHtml); }
  bool is_ancestor(uint32_t a, uint32_t i) const { return a < i && i < blocks[a].after; }

  bool dropped(const ContentBlock& b) const {
    if (b.flags & (kBlockHidden | kBlockInsideHidden)) return true;
    return strip && (b.flags & (kBlockUnlikely | kBlockInsideUnlikely));
  }

  // Subtree totals and paragraph scores, children before parents: the
  // records stand in document order, so one walk from the end does it.
  void sum_up() {
    const size_t n = blocks.size();
    totals.assign(n, Totals{});
    for (size_t i = n; i-- > 0;) {
      const ContentBlock& b = blocks[i];
      Totals& t = totals[i];
      t.chars += b.chars;
      t.linkChars += b.linkChars;
      t.commas += b.commas;
      t.images += b.images;
      t.inputs += b.inputs;
      t.embeds += b.embeds;
      if (b.known) {
        if (b.tag == kH1) t.has |= kHasH1;
        if (b.tag >= kH2 && b.tag <= kH6) t.has |= kHasHeading;
        if (b.tag == kPre) t.has |= kHasCode;
        if (b.tag == kTable) t.has |= kHasTable;
        if (b.tag == kFigure) t.has |= kHasFigure;
      }
      if (b.hints & kHintByline) t.has |= kHasByline;
      if (dropped(b)) continue;
      // A paragraph scores its container, half of that the next block up,
      // and a sixth, a ninth, a twelfth further up.
      if (b.chars >= 25 && scores_own_text(b)) {
        const float score =
            1.0f + static_cast<float>(b.commas) + static_cast<float>(std::min<uint32_t>(b.chars / 100, 3));
        uint32_t target = static_cast<uint32_t>(i);
        // A paragraph left without a block around it (a stray end tag
        // closed them all) scores itself, so that such paragraphs can
        // still come together as siblings.
        if (paragraph_like(b, t)) target = b.parent;
        for (uint32_t level = 0; level < 5; ++level) {
          const float divider = level == 0 ? 1.0f : level == 1 ? 2.0f : static_cast<float>(level * 3);
          if (target == kNoBlock) {
            // Above the outermost blocks stands the document.
            rootScore += score / divider;
            break;
          }
          totals[target].score += score / divider;
          target = blocks[target].parent;
        }
      }
      if (b.parent == kNoBlock) continue;
      Totals& p = totals[b.parent];
      p.chars += t.chars;
      p.linkChars += t.linkChars;
      p.commas += t.commas;
      p.paragraphs += t.paragraphs + (is(b, kP) ? 1 : 0);
      p.images += t.images;
      p.items += t.items + (is(b, kLi) ? 1 : 0);
      p.inputs += t.inputs;
      p.embeds += t.embeds;
      p.listChars += (is(b, kUl) || is(b, kOl)) ? t.chars : t.listChars;
      p.has |= t.has;
      ++p.blockChildren;
    }
  }

  void score_all() {
    final.assign(blocks.size(), 0.0f);
    for (size_t i = 0; i < blocks.size(); ++i) {
      const ContentBlock& b = blocks[i];
      const Totals& t = totals[i];
      if (t.score <= 0.0f || !container_tag(b) || dropped(b)) continue;
      float value = (static_cast<float>(tag_base(b) + b.weight) + t.score) * (1.0f - link_density(t));
      // Zero marks "no candidate".
      if (value == 0.0f) value = 1e-6f;
      final[i] = value;
    }
    bestInside = final;
    for (size_t i = blocks.size(); i-- > 0;) {
      bestScore = std::max(bestScore, final[i]);
      const uint32_t p = blocks[i].parent;
      if (p != kNoBlock && !dropped(blocks[i])) bestInside[p] = std::max(bestInside[p], bestInside[i]);
    }
  }

  uint32_t best() const {
    uint32_t top = kNoBlock;
    for (uint32_t i = 0; i < blocks.size(); ++i) {
      if (candidate(i) && (top == kNoBlock || final[i] > final[top])) top = i;
    }
    return top;
  }

  // When several of the best candidates share an ancestor of the top one,
  // the content is spread over them: that ancestor is the container.
  uint32_t common_container(uint32_t top) const {
    std::array<uint32_t, 4> best4{};
    size_t n4 = 0;
    // Candidates inside the top one, or around it, are no other branch.
    for (uint32_t i = 0; i < blocks.size(); ++i) {
      if (i == top || !candidate(i) || is_ancestor(top, i) || is_ancestor(i, top)) continue;
      if (n4 < best4.size()) {
        best4[n4++] = i;
        continue;
      }
      size_t low = 0;
      for (size_t k = 1; k < n4; ++k) {
        if (final[best4[k]] < final[best4[low]]) low = k;
      }
      if (final[i] > final[best4[low]]) best4[low] = i;
    }
    std::array<uint32_t, 4> alternatives{};
    size_t count = 0;
    for (size_t k = 0; k < n4; ++k) {
      if (final[best4[k]] >= final[top] * 0.75f) alternatives[count++] = best4[k];
    }
    if (count < 3) return top;
    uint32_t a = at(top).parent;
    for (; a != kNoBlock && !is(at(a), kBody) && !is(at(a), kHtml); a = at(a).parent) {
      size_t inside = 0;
      for (size_t k = 0; k < count; ++k) inside += is_ancestor(a, alternatives[k]) ? 1 : 0;
      if (inside >= 3) return a;
    }
    // Blocks without a parent share the document (kNoBlock stands for it).
    return a == kNoBlock ? kNoBlock : top;
  }

  // The score going up on the way to the root says that more content lies
  // in other branches of that ancestor.
  // Paragraphs count here, not class words: a wrapper whose words say
  // "content" does not draw the choice up to itself.
  uint32_t climb(uint32_t top) const {
    const auto paragraphs = [this](uint32_t i) { return sum(i).score * (1.0f - link_density(sum(i))); };
    float last = paragraphs(top);
    const float threshold = last / 3.0f;
    for (uint32_t a = at(top).parent; a != kNoBlock && !top_level(at(a)); a = at(a).parent) {
      if (!candidate(a)) continue;
      const float score = paragraphs(a);
      if (score < threshold) break;
      if (score > last) return a;
      last = score;
    }
    return top;
  }

  // An only child stands for its parent.
  uint32_t only_child_up(uint32_t top) const {
    while (true) {
      const uint32_t p = at(top).parent;
      if (p == kNoBlock || top_level(at(p)) || sum(p).blockChildren != 1 || at(p).chars > 25) return top;
      top = p;
    }
  }

  bool paragraph_shaped(uint32_t i) const {
    return is(at(i), kP) || (is(at(i), kDiv) && sum(i).blockChildren == 0);
  }

  // Whether a sibling of the container (of score `top_score`, class hash
  // `top_class`) belongs with it.
  bool sibling_joins(uint32_t i, float top_score, uint32_t top_class) const {
    const ContentBlock& b = at(i);
    const Totals& t = sum(i);
    if (dropped(b)) return false;
    const float threshold = std::max(10.0f, top_score * 0.2f);
    float bonus = 0.0f;
    if (b.classHash != 0 && b.classHash == top_class) bonus = top_score * 0.2f;
    if (candidate(i) && final[i] + bonus >= threshold) return true;
    // A sibling whose own score stayed low because its paragraphs lie
    // deep inside it, where the scores do not reach.
    if (bestInside[i] >= std::max(threshold, bestScore * 0.5f) && link_density(t) < 0.5f) return true;
    if (!paragraph_shaped(i)) return false;
    const float density = link_density(t);
    if (t.chars > 80 && density < 0.25f) return true;
    return t.chars > 0 && t.chars <= 80 && density == 0.0f && (b.flags & kBlockSentence);
  }

  // Whether a cell in the row of the content's cell belongs with it. A
  // table laid out as the page puts its columns side by side in one row;
  // each table nested in a cell adds three levels (table, body, row) that
  // the paragraph scores climb through, so the scores of neighbouring
  // cells say little. Their text does: a cell with a good share of the
  // content cell's text that is not mostly links is more of the page.
  bool cell_joins(uint32_t i, uint32_t top) const {
    const ContentBlock& b = at(i);
    const Totals& t = sum(i);
    if (dropped(b) || !(is(b, kTd) || is(b, kTh))) return false;
    return t.chars * 2 >= sum(top).chars && link_density(t) < 0.5f;
  }

  // Whether a block inside the content is boilerplate: share bars, related
  // lists, comment threads, forms, navigation. The tests are those reader
  // views apply to lists, tables and divisions; figures, code, tables and
  // the article's heading are kept.
  bool junk(uint32_t i) const {
    const ContentBlock& b = at(i);
    const Totals& t = sum(i);
    if ((b.flags & kBlockHidden) || is(b, kHead)) return true;
    if ((b.flags & kBlockUnlikely) && strip) return !(t.has & kHasH1);
    if (!b.known) return false;
    const float density = link_density(t);
    const bool keeps = (t.has & (kHasCode | kHasTable | kHasFigure | kHasH1)) != 0;
    switch (b.tag) {
      case kNav:
      case kAside:
      case kFooter:
      case kForm:
      case kFieldset:
        return !keeps || density > 0.5f;
      case kDiv:
      case kUl:
      case kOl:
      case kTable:
        break;
      default:
        return false;
    }
    if (keeps && density <= 0.5f) return false;
    const int weight = b.weight;
    // A division that holds no block is a paragraph: words in its class
    // that say "media" or "meta" do not make its running text boilerplate.
    const bool paragraph = is(b, kDiv) && t.blockChildren == 0 && density < 0.5f;
    if (weight < 0 && !paragraph) return true;
    if (t.commas >= 10) return false;
    const bool list = is(b, kUl) || is(b, kOl) || (t.chars != 0 && t.listChars * 10 > t.chars * 9);
    const float p = static_cast<float>(t.paragraphs);
    const float img = static_cast<float>(t.images);
    const float li = static_cast<float>(t.items) - 100.0f;
    if (t.images > 1 && p / img < 0.5f && !(t.has & kHasFigure)) return true;
    if (!list && li > p) return true;
    if (static_cast<float>(t.inputs) > p / 3.0f) return true;
    if (!list && t.chars < 25 && (t.images == 0 || t.images > 2) && !(t.has & (kHasFigure | kHasHeading))) return true;
    if (!list && weight < 25 && density > 0.2f) return true;
    if (weight >= 25 && density > 0.5f) return true;
    if ((t.embeds == 1 && t.chars < 75) || t.embeds > 1) return true;
    return false;
  }

  // A block between the article's heading and its content: a share bar or
  // a menu goes, a byline or a lead picture stays.
  bool header_junk(uint32_t i) const {
    const ContentBlock& b = at(i);
    const Totals& t = sum(i);
    if (is(b, kHead) || (b.flags & kBlockHidden) || (b.hints & kHintNavRole)) return true;
    if (b.hints & (kHintByline | kHintDate)) return false;
    // What holds the heading, or a short wrapper of the byline ("meta",
    // "header" in its class), is looked into, not cut whole.
    if ((t.has & kHasH1) || ((t.has & kHasByline) && t.chars < 300)) return false;
    if ((b.flags & kBlockUnlikely) || (b.hints & kHintNegative)) return true;
    if (b.known && (b.tag == kNav || b.tag == kAside || b.tag == kForm || b.tag == kFooter)) return true;
    if (t.chars > 0 && link_density(t) > 0.5f) return true;
    if (t.has & (kHasHeading | kHasFigure)) return false;
    // Short lines that are neither byline nor picture: counters, labels,
    // buttons ("2192 Shares", "Advertisement").
    return t.chars < 40 && t.images == 0;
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
  bool whole = false;  // the whole page: only head is cut
};

std::vector<Piece> pieces_of(const Chooser& c, const std::vector<uint32_t>& chosen);

// The pieces of the content chosen one way; empty when there is no
// paragraph to go by.
std::vector<Piece> choose_pieces(const Chooser& c) {
  const std::vector<ContentBlock>& blocks = c.blocks;
  std::vector<Piece> pieces;
  uint32_t top = c.best();
  if (top == kNoBlock && c.rootScore <= 0.0f) return pieces;
  std::vector<uint32_t> chosen;
  const uint32_t common = top == kNoBlock ? kNoBlock : c.common_container(top);
  if (common == kNoBlock || c.rootScore > c.final[top]) {
    // The content is spread over blocks without a parent (a stray end tag
    // closed every open element): those that qualify make it.
    const float score = std::max(c.rootScore, top == kNoBlock ? 0.0f : c.final[top]);
    for (uint32_t i = 0; i < blocks.size(); i = blocks[i].after) {
      if (c.sibling_joins(i, score, 0)) chosen.push_back(i);
    }
  }
  if (!chosen.empty()) return pieces_of(c, chosen);
  if (top == kNoBlock) return pieces;
  if (common != kNoBlock) top = common;
  top = c.climb(top);
  top = c.only_child_up(top);

  // The container and the siblings that join it, in document order.
  const uint32_t parent = blocks[top].parent;
  if (is(blocks[top], kBody) || is(blocks[top], kHtml)) {
    chosen.push_back(top);
  } else {
    // Blocks without a parent are siblings of one another.
    const uint32_t from = parent == kNoBlock ? 0 : parent + 1;
    const uint32_t to = parent == kNoBlock ? static_cast<uint32_t>(blocks.size()) : blocks[parent].after;
    const bool cell = is(blocks[top], kTd) || is(blocks[top], kTh);
    for (uint32_t i = from; i < to; i = blocks[i].after) {
      if (i == top || c.sibling_joins(i, c.final[top], blocks[top].classHash) || (cell && c.cell_joins(i, top))) {
        chosen.push_back(i);
      }
    }
  }

  return pieces_of(c, chosen);
}

// The pieces of the chosen blocks, with the article's heading before them.
std::vector<Piece> pieces_of(const Chooser& c, const std::vector<uint32_t>& chosen) {
  const std::vector<ContentBlock>& blocks = c.blocks;
  std::vector<Piece> pieces;
  // The article's heading, when the content holds none: the last h1 before
  // it within a few levels up, with what stands between (a byline, a date,
  // a lead picture). The ranges of nearer ancestors end the ranges of
  // farther ones, so the last h1 in the farthest is the nearest one.
  bool has_h1 = false;
  for (uint32_t i : chosen) has_h1 = has_h1 || (c.sum(i).has & kHasH1);
  const uint32_t first = chosen.front();
  const size_t content_start = blocks[first].start;
  constexpr uint32_t kHeadingReach = 4;
  uint32_t reach = blocks[first].parent;
  for (uint32_t level = 1; level < kHeadingReach && reach != kNoBlock && !c.top_level(blocks[reach]); ++level) {
    reach = blocks[reach].parent;
  }
  uint32_t heading = kNoBlock;
  for (uint32_t j = reach == kNoBlock ? 0 : reach + 1; !has_h1 && j < first; ++j) {
    const ContentBlock& h = blocks[j];
    // A heading that is mostly a link is the site's name, not the
    // article's title.
    if (is(h, kH1) && !(h.flags & (kBlockHidden | kBlockInsideHidden)) && h.end <= content_start &&
        link_density(c.sum(j)) <= 0.5f) {
      heading = j;
    }
  }
  if (heading != kNoBlock) {
    // What stands between, unless it is boilerplate; too much of it, and
    // the heading comes alone.
    uint32_t between = 0;
    for (uint32_t j = heading + 1; j < first;) {
      const ContentBlock& b = blocks[j];
      if (b.start >= blocks[heading].end && b.end <= content_start) {
        if (!c.header_junk(j)) between += c.sum(j).chars;
        j = b.after;
      } else {
        ++j;
      }
    }
    if (between > 1500) {
      pieces.push_back({blocks[heading].start, blocks[heading].end, heading + 1, heading + 1, true});
    } else {
      pieces.push_back({blocks[heading].start, content_start, heading + 1, first, true});
    }
  }
  for (uint32_t i : chosen) pieces.push_back({blocks[i].start, blocks[i].end, i + 1, blocks[i].after, false});
  return pieces;
}

// The characters of text the pieces keep (cuts not counted off).
uint32_t kept_chars(const Chooser& c, const std::vector<Piece>& pieces) {
  uint32_t chars = 0;
  for (const Piece& piece : pieces) {
    if (!piece.header) chars += c.sum(piece.first - 1).chars;
  }
  return chars;
}

// Whether the output holds a space or a line break at document offset
// `mark` (not at the end).
bool space_at(const ConversionState& s, size_t mark) {
  const size_t at = output_position(s, mark);
  return at < s.render.output.size() && is_html_space(static_cast<unsigned char>(s.render.output[at]));
}

char byte_at(const ConversionState& s, size_t mark) {
  const size_t at = output_position(s, mark);
  return at < s.render.output.size() ? s.render.output[at] : '\0';
}

// Whether what the output holds at `mark` wants a space before it: not
// white space, the end, or punctuation that closes up to a word.
bool word_at(const ConversionState& s, size_t mark) {
  const size_t at = output_position(s, mark);
  if (at >= s.render.output.size()) return false;
  const char c = s.render.output[at];
  if (c == '!') return at + 1 < s.render.output.size() && s.render.output[at + 1] == '[';
  return !is_html_space(static_cast<unsigned char>(c)) && std::string_view(",.;:?)]").find(c) == std::string_view::npos;
}

}  // namespace

void main_content_choose(ConversionState& s) {
  MainContentState& m = s.plugins.mainContent;
  const std::vector<ContentBlock>& blocks = m.blocks;
  if (blocks.empty()) return;
  // Unlikely blocks are dropped first; when that leaves too little (their
  // words misled), the choice is made again with them.
  Chooser c(blocks, true);
  c.sum_up();
  c.score_all();
  std::vector<Piece> pieces = choose_pieces(c);
  constexpr uint32_t kEnoughChars = 500;
  Chooser lenient(blocks, false);
  const Chooser* used = &c;
  if (pieces.empty() || kept_chars(c, pieces) < kEnoughChars) {
    lenient.sum_up();
    lenient.score_all();
    std::vector<Piece> second = choose_pieces(lenient);
    // Only when that finds much more: a short article beside a long
    // comment thread stays the article.
    const uint32_t before = pieces.empty() ? 0 : kept_chars(c, pieces);
    if (!second.empty() && kept_chars(lenient, second) >= std::max(kEnoughChars, 2 * before)) {
      pieces.swap(second);
      used = &lenient;
    }
  }
  // No paragraph anywhere: the whole page, but for what head wrote.
  if (pieces.empty()) pieces.push_back({0, document_offset(s), 0, static_cast<uint32_t>(blocks.size()), false, true});

  // The ranges to keep: each piece without the blocks cut out of it, in
  // document order, the front matter block first and only there.
  std::vector<KeptRange> ranges;
  const size_t matter_start = m.frontmatterStart;
  const size_t matter_end = m.frontmatterEnd;
  const bool matter = matter_end > matter_start;
  if (matter) ranges.push_back({matter_start, matter_end});
  // After an inline cut the next range closes the line up.
  bool close_up = false;
  const auto keep = [&](size_t from, size_t to) {
    if (from >= to) return;
    if (matter && from < matter_end && to > matter_start) {
      if (from < matter_start) ranges.push_back({from, matter_start, close_up});
      if (matter_end < to) ranges.push_back({matter_end, to});
    } else {
      ranges.push_back({from, to, close_up});
    }
    close_up = false;
  };
  size_t cursor = 0;
  uint32_t last_heading = kNoBlock;  // the last h2 to h6 kept, in the content's last piece
  for (const Piece& piece : pieces) {
    size_t at = std::max(piece.start, cursor);
    // A cell's range starts with the cell's own markup: the content is
    // what follows it.
    if (!piece.header && !piece.whole && (is(blocks[piece.first - 1], kTd) || is(blocks[piece.first - 1], kTh))) {
      size_t skip = at;
      while (skip < piece.end && space_at(s, skip)) ++skip;
      if (skip < piece.end && byte_at(s, skip) == '|') at = skip + 1;
    }
    last_heading = kNoBlock;
    for (uint32_t j = piece.first; j < piece.last;) {
      const ContentBlock& b = blocks[j];
      const bool inside = b.start >= piece.start && b.end <= piece.end && b.start >= at;
      const bool cut = piece.whole ? is(b, kHead) : piece.header ? used->header_junk(j) : used->junk(j);
      if (inside && (b.flags & kBlockCuttable) && cut) {
        size_t from = b.start;
        const bool inline_cut = (b.flags & kBlockInline) != 0;
        // An inline range mostly starts with the space before its text:
        // that space stays where a word or a picture follows the range.
        if (inline_cut && from < b.end && space_at(s, from) && word_at(s, b.end)) ++from;
        keep(at, from);
        close_up = inline_cut;
        at = std::max(at, b.end);
        j = b.after;
        continue;
      }
      if (inside && (b.flags & kBlockCuttable) && b.known && b.tag >= kH2 && b.tag <= kH6 && !piece.header &&
          !piece.whole) {
        last_heading = j;
      }
      ++j;
    }
    keep(at, piece.end);
    cursor = std::max(cursor, piece.end);
  }
  // A heading left last, its section cut away ("Related", "More stories"),
  // goes too.
  if (last_heading != kNoBlock) {
    const size_t from = blocks[last_heading].start;
    const size_t after = blocks[last_heading].end;
    const std::string_view out = s.render.output;
    bool alone = true;
    for (const KeptRange& range : ranges) {
      for (size_t i = std::max(range.from, after); alone && i < range.to; ++i) {
        const size_t at = output_position(s, i);
        alone = at >= out.size() || is_html_space(static_cast<unsigned char>(out[at]));
      }
    }
    if (alone) {
      while (!ranges.empty() && ranges.back().from >= from) ranges.pop_back();
      if (!ranges.empty() && ranges.back().to > from) ranges.back().to = from;
    }
  }
  keep_output_ranges(s, ranges);
}

}  // namespace brivel
