#include "parse.h"

#include <utility>

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstring>
#include <initializer_list>

#include "../entities.h"
#include "../scan.h"
#include "main_content.h"
#include "output.h"
#include "plugin_setup.h"
#include "plugins.h"

namespace brivel {

namespace {

using TagSet = std::bitset<kTagCount>;

TagSet make_set(std::initializer_list<TagId> tags) {
  TagSet set;
  for (TagId t : tags) set.set(t);
  return set;
}

// Tags that may stand inside head without ending it.
const TagSet kHeadContent = make_set({kTitle, kMeta, kScript, kStyle, kLink, kBase, kTemplate, kNoscript});

// Tags whose open runs the implied-close rules.
const TagSet kTriggers = make_set({kDetails, kSummary, kH1, kH2, kH3, kH4, kH5, kH6, kHr, kBlockquote, kUl, kLi,
                                   kA, kTable, kThead, kTr, kTh, kTd, kOl, kPre, kP, kDiv, kTbody, kTfoot, kForm,
                                   kNav, kCenter, kFooter, kArticle, kSection, kFieldset, kDialog, kAside, kDd, kDt,
                                   kAddress, kDl, kFigure, kMain, kHeader, kFigcaption});

// Tags an open `a` search passes over; any other known tag stops it.
const TagSet kLinkSearchPasses = make_set(
    {kHead,   kDetails, kSummary, kTitle, kMeta,     kBr,     kHr,       kStrong,   kB,        kEm,     kI,
     kDel,    kSub,     kSup,     kIns,   kCode,     kImg,    kThead,    kPre,      kSpan,     kTbody,  kTfoot,
     kLabel,  kBody,    kCenter,  kKbd,   kPath,     kSvg,    kScript,   kStyle,    kLink,     kArea,   kBase,
     kCol,    kEmbed,   kInput,   kKeygen, kParam,   kSource, kTrack,    kWbr,      kSelect,   kTextarea,
     kOption, kLegend,  kAudio,   kVideo, kCanvas,   kIframe, kMap,      kDialog,   kMeter,    kProgress,
     kAbbr,   kMark,    kQ,       kSamp,  kSmall,    kNoscript, kNoframes, kXmp,    kPlaintext, kU,
     kCite,   kDfn,     kVar,     kTime,  kBdo,      kRuby,   kRt,       kRp,       kAddress,  kObject,
     kFigcaption, kDatalist});

// What an element's open looks up by tag, in one byte: whether it may
// stand in head, runs the implied closes, or switches a scanner mode.
constexpr uint8_t kOpenHeadContent = 1;
constexpr uint8_t kOpenTrigger = 2;
constexpr uint8_t kOpenMode = 4;
constexpr uint8_t kOpenMayPassUnseen = 8;  // see passes_unseen
std::array<uint8_t, kTagCount> make_open_flags() {
  std::array<uint8_t, kTagCount> flags{};
  for (size_t t = 0; t < kTagCount; ++t) {
    if (kHeadContent.test(t)) flags[t] |= kOpenHeadContent;
    if (kTriggers.test(t)) flags[t] |= kOpenTrigger;
  }
  for (TagId t : {kA, kTable, kBlockquote, kCode, kPre, kBr}) flags[t] |= kOpenMode;
  for (TagId t : {kMeta, kLink, kInput}) flags[t] |= kOpenMayPassUnseen;
  return flags;
}
const std::array<uint8_t, kTagCount> kOpenFlags = make_open_flags();

const TagSet kTableSections = make_set({kThead, kTr, kTh, kTd, kTbody, kTfoot, kCaption});
const TagSet kRowParts = make_set({kTr, kTh, kTd});
const TagSet kCellStops = make_set({kHtml, kTable, kThead, kTr, kTbody, kTfoot, kTemplate, kCaption});
const TagSet kParagraphStops = make_set({kHtml, kUl, kLi, kTable, kTh, kTd, kOl, kButton, kTemplate, kDl, kCaption});
const TagSet kItemStops = make_set({kHtml, kUl, kTable, kTh, kTd, kOl, kTemplate, kCaption});
const TagSet kDefinitionStops = make_set({kHtml, kUl, kLi, kTable, kTh, kTd, kOl, kTemplate, kDl, kCaption});

bool is_heading(TagId t) { return t >= kH1 && t <= kH6; }

bool top_is(const ConversionState& s, TagId tag) {
  return !s.elements.elementStack.empty() && s.elements.elementStack.top().known &&
         s.elements.elementStack.top().tagId == tag;
}

// Closes elements from the top down to and including `index`.
void pop_down_to(ConversionState& s, size_t index) {
  while (s.elements.elementStack.size() > index) close_element(s);
}

void pop_all(ConversionState& s) { pop_down_to(s, 0); }

// The searches of the implied closes. Each looks down the stack from the top
// for a known frame whose tag is in `targets`; frames of unknown elements are
// passed over, and a known frame in `ends` (and not in `targets`) ends the
// search without a find.
enum ImpliedSearch : uint8_t { kSearchLink, kSearchCell, kSearchParagraph, kSearchItem, kSearchDefinition };

struct SearchRule {
  TagSet targets;
  TagSet ends;
};

TagSet all_but(const TagSet& set) { return ~set; }

// An open `a` search passes over the kLinkSearchPasses tags only.
const SearchRule kSearchRules[kImpliedSearchCount] = {
    {make_set({kA}), all_but(kLinkSearchPasses)},
    {make_set({kTh, kTd}), kCellStops},
    {make_set({kP}), kParagraphStops},
    {make_set({kLi}), kItemStops},
    {make_set({kDd, kDt}), kDefinitionStops},
};

// Bit k of entry t: the search k ends at a frame of tag t.
std::array<uint8_t, kTagCount> make_search_end_bits() {
  std::array<uint8_t, kTagCount> bits{};
  for (size_t k = 0; k < kImpliedSearchCount; ++k) {
    for (size_t t = 0; t < kTagCount; ++t) {
      if (kSearchRules[k].targets[t] || kSearchRules[k].ends[t]) bits[t] |= static_cast<uint8_t>(1u << k);
    }
  }
  return bits;
}
const std::array<uint8_t, kTagCount> kSearchEndBits = make_search_end_bits();

// Sets the frame's nearest search ends from the frame below it: a search
// from the top then reads one index instead of walking the stack, which a
// deep stack of passed-over frames would make quadratic.
void note_search_ends(ElementFrameFields& f, const ElementFrame* below, size_t index) {
  if (below) {
    std::memcpy(f.impliedCloseNearest, below->impliedCloseNearest, sizeof f.impliedCloseNearest);
  } else {
    std::fill(std::begin(f.impliedCloseNearest), std::end(f.impliedCloseNearest), UINT32_MAX);
  }
  unsigned ends_here = f.known ? kSearchEndBits[f.tagId] : 0u;
  while (ends_here != 0) {
    f.impliedCloseNearest[std::countr_zero(ends_here)] = static_cast<uint32_t>(index);
    ends_here &= ends_here - 1;
  }
}

// The index of the frame the search finds, or -1.
long search(const ConversionState& s, ImpliedSearch kind) {
  if (s.elements.elementStack.empty()) return -1;
  const uint32_t at = s.elements.elementStack.top().impliedCloseNearest[kind];
  if (at == UINT32_MAX) return -1;
  return kSearchRules[kind].targets[s.elements.elementStack[at].tagId] ? static_cast<long>(at) : -1;
}

void close_search(ConversionState& s, ImpliedSearch kind) {
  const long found = search(s, kind);
  if (found >= 0) pop_down_to(s, static_cast<size_t>(found));
}

void implied_closes(ConversionState& s, TagId tag) {
  if (tag == kA) {
    if (s.elements.count(kA) != 0) close_search(s, kSearchLink);
    return;
  }
  if (tag == kThead || tag == kTbody || tag == kTfoot) {
    if (s.elements.count(kTable) == 0) return;
    while (!s.elements.elementStack.empty() && s.elements.elementStack.top().known &&
           kTableSections.test(s.elements.elementStack.top().tagId)) {
      close_element(s);
    }
    return;
  }
  if (tag == kTr) {
    if (s.elements.count(kTable) == 0 || s.elements.count(kTr) == 0) return;
    while (!s.elements.elementStack.empty() && s.elements.elementStack.top().known &&
           kRowParts.test(s.elements.elementStack.top().tagId)) {
      close_element(s);
    }
    return;
  }
  if (tag == kTh || tag == kTd) {
    if (s.elements.count(kTable) == 0 || (s.elements.count(kTh) == 0 && s.elements.count(kTd) == 0)) return;
    close_search(s, kSearchCell);
    return;
  }
  if (s.elements.count(kP) != 0) close_search(s, kSearchParagraph);
  if (is_heading(tag)) {
    if (!s.elements.elementStack.empty() && s.elements.elementStack.top().known &&
        is_heading(s.elements.elementStack.top().tagId)) {
      close_element(s);
    }
  } else if (tag == kLi) {
    if (s.elements.count(kLi) != 0) close_search(s, kSearchItem);
  } else if (tag == kDd || tag == kDt) {
    if (s.elements.count(kDd) != 0 || s.elements.count(kDt) != 0) close_search(s, kSearchDefinition);
  }
}

// The fields a frame starts with, by tag: the rule fields copied from the
// tag's handler (an unknown element is inline and wants no newlines).
ElementFrameFields rule_fields(const TagHandler* rule, bool known, TagId tag) {
  ElementFrameFields f;
  f.known = known;
  f.tagId = known ? tag : 0;
  if (!known) {
    f.isInline = true;
    f.spacingSet = true;
    return f;
  }
  if (!rule->present) return f;
  f.isInline = rule->isInline;
  f.dropsText = rule->dropsText;
  f.rawText = rule->rawText;
  f.collapsesInnerWhiteSpace = rule->collapsesInnerWhiteSpace;
  f.spacingSet = rule->spacingSet;
  f.spacing[0] = rule->spacing[0];
  f.spacing[1] = rule->spacing[1];
  return f;
}

struct FrameStarts {
  std::array<ElementFrameFields, kTagCount> known;
  ElementFrameFields unknown;
};

FrameStarts make_frame_starts() {
  FrameStarts starts;
  for (size_t t = 0; t < kTagCount; ++t) {
    starts.known[t] = rule_fields(&tag_handler(static_cast<TagId>(t)), true, static_cast<TagId>(t));
  }
  starts.unknown = rule_fields(nullptr, false, 0);
  return starts;
}
const FrameStarts kFrameStarts = make_frame_starts();

// Whether an extraction record can be made of an element of this name
// (lower-cased) and attribute text (trimmed; `attribute_text()` gives it):
// a selector names its tag, or names none and the text may hold what it
// tests. Elements that match no selector have no record list made.
template <typename AttributeText>
bool record_candidate(const ConversionState& s, const TagResolution& res, std::string_view lower_name,
                      const AttributeText& attribute_text) {
  if (!s.switches.extractionRecorded || !s.switches.extractionSelectorsPresent) return false;
  if (res.fromTable) {
    if (s.switches.extractionTags.test(res.tagId)) return true;
  } else if (s.switches.extractionOtherTags) {
    const auto& names = s.switches.pluginSetup->extractionOtherTags;
    if (std::find(names.begin(), names.end(), lower_name) != names.end()) return true;
  }
  return s.switches.extractionUntagged && s.switches.pluginSetup->extractionScreen.may_match(attribute_text());
}

// Whether the element will be pushed right above the current top: no open
// head ends and no implied close runs before its push (see open_parsed).
bool pushed_on_top(const ConversionState& s, const TagResolution& res) {
  return s.elements.count(kHead) == 0 && !(res.known && kTriggers.test(res.tagId));
}

// Whether the content choice reads the attributes of an element of this
// tag: block elements get a record, inline ones only when they hide what
// they hold.
bool main_content_reads(const ConversionState& s, const TagResolution& res, std::string_view attribute_text) {
  if (res.known && (!tag_handler(res.tagId).present || !tag_handler(res.tagId).isInline)) return true;
  return s.switches.pluginSetup->mainContentHidingScreen.may_match(attribute_text);
}

// Element open after the tag has been read and its attributes parsed into
// state.text.scratchAttributes (all of them, or only the names its rule and the
// plugins read); for a record candidate, also into the record list.
void open_parsed(ConversionState& s, std::string_view lower_name, const TagResolution& res, bool self_closing,
                 bool candidate) {
  const uint8_t open_flags = res.known ? kOpenFlags[res.tagId] : 0;
  // A body element ends an open head.
  if (s.elements.count(kHead) != 0 && !(open_flags & kOpenHeadContent)) {
    while (!s.elements.elementStack.empty()) {
      const bool was_head = top_is(s, kHead);
      close_element(s);
      if (was_head) break;
    }
  }
  if (open_flags & kOpenTrigger) implied_closes(s, res.tagId);

  if (res.known) {
    uint8_t& count = s.elements.tagCounts[res.tagId];
    if (count < 255) ++count;
  }
  if (open_flags & kOpenMode) {
    switch (res.tagId) {
      case kA: s.text.escapeFlags |= kEscapeLink; break;
      case kTable: s.text.escapeFlags |= kEscapeTable; break;
      case kBlockquote: s.text.escapeFlags |= kEscapeQuote; break;
      case kCode: s.text.escapeFlags |= kEscapeCode; break;
      case kPre:
        s.text.escapeFlags |= kEscapeCode;
        s.text.inPre = true;
        s.text.preLineSpaces = 0;
        break;
      case kBr:
        if (s.text.inPre) s.text.preLineSpaces = 0;
        break;
      default: break;
    }
  }

  ++s.elements.elementDepth;
  const bool has_parent = !s.elements.elementStack.empty();
  ElementFrame& f = s.elements.elementStack.prepare(res.known ? kFrameStarts.known[res.tagId] : kFrameStarts.unknown);
  const size_t index = s.elements.elementStack.size();
  ElementFrame* parent = has_parent ? &s.elements.elementStack[index - 1] : nullptr;
  f.hasName = !res.fromTable;
  f.depthAtOpen = s.elements.elementDepth;
  f.siblingIndex = parent ? parent->childCount : 0;
  note_search_ends(f, parent, index);
  f.attributes.swap(s.text.scratchAttributes);
  if (!res.fromTable) f.name.assign(lower_name);

  OpenDecision decision;
  if (s.switches.pluginsActive) decision = plugins_open(s, f);
  f.skipMarkup = decision.skipMarkup;

  if (parent) parent->childCount++;
  // A figure caption is inline for its markup but a block for its text,
  // which drops its leading white space.
  if (!f.isInline || (f.known && f.tagId == kFigcaption)) {
    s.elements.hasTextAnchor = true;
    s.elements.textAnchor = index;
    s.elements.textAnchorStack.push_back(index);
  }
  s.elements.elementStack.push();

  if (candidate) plugins_open_pushed(s);
  if (s.switches.mainContentEnabled) {
    settle_unwraps(s);
    main_content_open(s);
  }
  output_open(s, decision);

  s.text.runHasAmpersand = false;
  if (!self_closing) {
    // No step since the push opens or closes an element: f is the top.
    if (f.rawText) {
      s.text.rawTextMode = true;
      s.text.quoteTracking = res.known && (res.tagId == kScript || res.tagId == kStyle);
      s.text.openQuote = 0;
      s.text.quoteEscape = false;
    }
    s.text.afterClose = false;
  }
}

// Marks a delivered text run on the open frames from the text anchor (the
// bottom when there is none) up to the top. Only whether a frame has seen
// text is ever read (textRunCount is not a count of runs: once marked, a
// frame may not be counted again), so a frame that already holds text lets the walk jump
// to the floor it recorded. A second pass over the same path records the
// lowest frame reached on every frame it passed (all frames from there up
// have now seen text), so the next run over the same frames jumps at once:
// a deep stack costs nothing per run once marked.
void count_run(ConversionState& s) {
  if (s.elements.elementStack.empty()) return;
  const size_t floor = s.elements.hasTextAnchor ? s.elements.textAnchor : 0;
  const size_t top = s.elements.elementStack.size() - 1;
  // The top has seen text down to the floor already (a second run in the
  // same element): every frame on the path is marked, nothing changes.
  if (const ElementFrame& t = s.elements.elementStack[top];
      t.textRunCount != 0 && t.textFloor != UINT32_MAX && t.textFloor <= floor) {
    return;
  }
  const auto next_below = [&](const ElementFrame& f, size_t i) -> size_t {
    const bool jump = f.textRunCount != 0 && f.textFloor != UINT32_MAX && f.textFloor < i - 1;
    return jump ? f.textFloor : i - 1;
  };
  size_t reached = top + 1;
  for (size_t i = top + 1; i > floor;) {
    i = next_below(s.elements.elementStack[i - 1], i);
    reached = i;
  }
  for (size_t i = top + 1; i > floor;) {
    ElementFrame& f = s.elements.elementStack[i - 1];
    const size_t next = next_below(f, i);
    if (f.textRunCount < UINT32_MAX) ++f.textRunCount;
    f.textFloor = static_cast<uint32_t>(reached);
    i = next;
  }
}

// Without plugins a meta, a link, or an input outside a list item writes
// nothing and changes nothing it does not set back at its close; opening
// and closing it costs more than the few fields it leaves changed. When no
// trim, unwrapped link, code fence or saturated counter makes its open or
// close do more, those fields are set here and no frame is pushed.
bool passes_unseen(ConversionState& s, const TagResolution& res) {
  if (!res.known || !(kOpenFlags[res.tagId] & kOpenMayPassUnseen)) return false;
  const TagId tag = res.tagId;
  if (tag == kInput && (s.elements.count(kLi) != 0 || s.elements.count(kHead) != 0)) return false;
  if (s.render.trailingTrimPending || !s.render.unwrapHoles.empty() || s.render.preFencePending ||
      s.render.collapseDepth == 255 || s.elements.tagCounts[tag] == 255) {
    return false;
  }
  ElementStack& stack = s.elements.elementStack;
  const bool is_inline = tag_handler(tag).isInline;
  if (!stack.empty()) stack.top().childCount++;
  if (!is_inline) {
    // The text anchor it set at its open and took back at its close.
    if (!s.elements.textAnchorStack.empty()) {
      s.elements.hasTextAnchor = true;
      s.elements.textAnchor = s.elements.textAnchorStack.back();
    } else {
      s.elements.hasTextAnchor = !stack.empty();
      s.elements.textAnchor = 0;
    }
  }
  s.render.lastMarkupInline = is_inline;
  s.text.runHasAmpersand = false;
  s.text.afterClose = true;
  s.text.rawTextMode = !stack.empty() && stack.top().rawText;
  if (!s.text.rawTextMode) {
    s.text.quoteTracking = false;
    s.text.openQuote = 0;
    s.text.quoteEscape = false;
  }
  return true;
}

}  // namespace

void count_text_run(ConversionState& state) { count_run(state); }

TagResolution resolve_override_alias(const ConversionState& s, std::string_view lower_name) {
  TagResolution res;
  if (s.switches.tagOverridesPresent) {
    if (const TagOverride* ov = find_override(s, lower_name); ov && ov->aliasKnown) {
      res.known = true;
      res.tagId = ov->aliasTag;
    }
  }
  return res;
}

OpenResult open_element(ConversionState& s, std::string_view lower_name, const TagResolution& res,
                        std::string_view input, size_t after_name, size_t search_from, char search_quote) {
  OpenResult result;
  const TagEnd end = find_tag_end(input, search_from, search_quote);
  if (!end.found) {
    result.quoteBeforeLast = end.quoteBeforeLast;
    return result;
  }
  // Attributes are parsed only when something reads them, and only those
  // names are kept: what the tag's own rule reads, and what the plugins test
  // (some plugins read them all). An element that an extraction record can
  // be made of also has its whole list read into the record list, in the
  // same pass.
  const TagHandler* rule = res.known && tag_handler(res.tagId).present ? &tag_handler(res.tagId) : nullptr;
  bool rule_needs = rule && rule->needsAttributes;
  // Without plugins nothing reads a meta's attributes (the front matter
  // does), nor an input's outside a list item (a task's checkbox): no
  // implied close of theirs can close an item.
  if (rule_needs && !s.switches.pluginsActive &&
      (res.tagId == kMeta || (res.tagId == kInput && s.elements.count(kLi) == 0))) {
    rule_needs = false;
  }
  std::span<const std::string_view> rule_names;
  if (rule_needs) rule_names = rule->attributeNames;
  // The attribute text, trimmed, made once when first asked for. It mostly
  // starts with the space after the name: HTML white space is skipped here,
  // the rest of the trim left to trim_unicode.
  std::string_view trimmed_text;
  bool trimmed = false;
  const auto text = [&]() -> std::string_view {
    if (!trimmed) {
      const std::string_view raw = input.substr(after_name, end.lastMarkup - after_name);
      size_t lead = 0;
      while (lead < raw.size() && is_html_space(static_cast<unsigned char>(raw[lead]))) ++lead;
      trimmed_text = trim_unicode(raw.substr(lead));
      trimmed = true;
    }
    return trimmed_text;
  };
  // A div can name the language of the code block inside it
  // ("highlight-source-js"); its class is read only when the tag holds that.
  if (!rule_needs && res.known && res.tagId == kDiv && end.lastMarkup > after_name + 1 &&
      input.substr(after_name, end.lastMarkup - after_name).find(kHighlightSourcePrefix) != std::string_view::npos) {
    static constexpr std::string_view kClassOnly[] = {"class"};
    rule_needs = true;
    rule_names = kClassOnly;
  }
  const bool self_closing = end.selfClosing || (rule && rule->isSelfClosing);
  if (!s.switches.pluginsActive) [[likely]] {
    if (passes_unseen(s, res)) {
      // Opened and closed here: nothing is left for the scanner to close.
      result.finished = true;
      result.after = end.after;
      return result;
    }
    // Without plugins only the rule reads attributes, and no record is made.
    if (rule_needs) {
      AttributeNames names;
      names.rule = rule_names;
      parse_attributes(text(), s.text.scratchAttributes, &names, nullptr);
    } else {
      s.text.scratchAttributes.clear();
    }
    open_parsed(s, lower_name, res, self_closing, false);
    result.finished = true;
    result.after = end.after;
    result.selfClosing = self_closing;
    return result;
  }
  const bool candidate = record_candidate(s, res, lower_name, text);
  ExtractedElements* records = candidate ? &plugins_record_list(s) : nullptr;
  bool parsed = false;
  if (rule_needs || s.switches.pluginAttributeNeed != kPluginsReadNone || records != nullptr) {
    const std::string_view attribute_text = text();
    AttributeNames names;  // as it stands, none
    bool kept = true;      // some attribute can be kept
    if (!rule_needs && s.switches.pluginAttributeNeed == kPluginsReadNamed &&
        ((!candidate && plugins_inside_filtered_out(s) && !s.switches.extractionReadsAncestors &&
          pushed_on_top(s, res)) ||
         (s.switches.mainContentReadsAlone && !main_content_reads(s, res, attribute_text)) ||
         !s.switches.pluginSetup->pluginAttributeScreen.may_match(attribute_text))) {
      // Nothing the plugins test can be in the text, or the filter drops
      // the element whatever it holds (and no record can be made of it).
      kept = false;
    } else if (s.switches.pluginAttributeNeed != kPluginsReadAll) {
      if (rule_needs) names.rule = rule_names;
      if (s.switches.pluginAttributeNeed == kPluginsReadNamed)
        names.plugins = &s.switches.pluginSetup->pluginAttributeNames;
    }
    if (kept || records != nullptr) {
      const AttributeNames* only = kept && s.switches.pluginAttributeNeed == kPluginsReadAll ? nullptr : &names;
      parse_attributes(attribute_text, s.text.scratchAttributes, only, records);
      parsed = true;
    }
  }
  if (!parsed) {
    s.text.scratchAttributes.clear();
    if (records != nullptr) records->beginList();
  }
  // The name view may point into the scanner's scratch buffer, which the
  // implied closes leave alone.
  open_parsed(s, lower_name, res, self_closing, candidate);
  result.finished = true;
  result.after = end.after;
  result.selfClosing = self_closing;
  return result;
}

bool open_element_without_tag(ConversionState& s, std::string_view lower_name, const TagResolution& res) {
  s.text.scratchAttributes.clear();
  const bool candidate = record_candidate(s, res, lower_name, [] { return std::string_view(); });
  if (candidate) plugins_record_list(s).beginList();
  const bool self_closing = res.known && tag_handler(res.tagId).present && tag_handler(res.tagId).isSelfClosing;
  open_parsed(s, lower_name, res, self_closing, candidate);
  if (self_closing) close_element(s);
  return self_closing;
}

void close_element(ConversionState& s) {
  if (s.elements.elementStack.empty()) return;
  if (s.switches.pluginsActive) plugins_close_before_pop(s);
  output_close_prepare(s);

  const size_t index = s.elements.elementStack.size() - 1;
  s.elements.elementStack.pop();
  if (s.elements.hasTextAnchor && s.elements.textAnchor == index) {
    if (!s.elements.textAnchorStack.empty()) s.elements.textAnchorStack.pop_back();
    if (!s.elements.textAnchorStack.empty()) {
      s.elements.textAnchor = s.elements.textAnchorStack.back();
    } else if (!s.elements.elementStack.empty()) {
      s.elements.textAnchor = 0;
    } else {
      s.elements.hasTextAnchor = false;
      s.elements.textAnchor = 0;
    }
  }
  ElementFrame& f = s.elements.elementStack.popped();
  if (s.switches.pluginsActive) plugins_close(s, f);
  output_close(s, f);
  if (s.switches.mainContentEnabled) {
    // The block's end is an offset into the output as it will stay.
    settle_unwraps(s);
    main_content_close(s, f);
  }

  if (f.known) {
    uint8_t& count = s.elements.tagCounts[f.tagId];
    if (count > 0) --count;
    switch (f.tagId) {
      case kA:
        if (s.elements.count(kA) == 0) s.text.escapeFlags &= static_cast<uint8_t>(~kEscapeLink);
        break;
      case kTable:
        if (s.elements.count(kTable) == 0) s.text.escapeFlags &= static_cast<uint8_t>(~kEscapeTable);
        break;
      case kBlockquote:
        if (s.elements.count(kBlockquote) == 0) s.text.escapeFlags &= static_cast<uint8_t>(~kEscapeQuote);
        break;
      case kPre:
        if (s.elements.count(kPre) == 0) {
          s.text.inPre = false;
          if (s.elements.count(kCode) == 0) s.text.escapeFlags &= static_cast<uint8_t>(~kEscapeCode);
        }
        break;
      case kCode:
        if (s.elements.count(kPre) == 0 && s.elements.count(kCode) == 0)
          s.text.escapeFlags &= static_cast<uint8_t>(~kEscapeCode);
        break;
      default:
        break;
    }
  }
  if (s.elements.elementDepth > 0) --s.elements.elementDepth;
  s.text.runHasAmpersand = false;
  s.text.afterClose = true;
  s.text.rawTextMode = !s.elements.elementStack.empty() && s.elements.elementStack.top().rawText;
  if (!s.text.rawTextMode) {
    s.text.quoteTracking = false;
    s.text.openQuote = 0;
    s.text.quoteEscape = false;
  }
}

EndTagResult end_tag(ConversionState& s, std::string_view in, size_t p, size_t search_from) {
  EndTagResult result;
  const size_t gt = find_byte(in.data(), search_from > p + 2 ? search_from : p + 2, in.size(), '>');
  if (gt == in.size()) return result;
  result.finished = true;
  result.after = gt + 1;

  const std::string_view raw = trim_unicode(in.substr(p + 2, gt - p - 2));
  s.text.afterClose = true;
  if (raw.empty() || s.elements.elementStack.empty()) return result;  // "</>" pops nothing

  // Most end tags close the top element, known by its table name: that
  // needs no lookup (the table maps the name to the top's tag).
  if (const ElementFrame& top = s.elements.elementStack.top(); top.known && !top.hasName) {
    const std::string_view name = kTagTable[top.tagId];
    if (raw.size() == name.size()) {
      size_t i = 0;
      while (i < raw.size() && ascii_lower(static_cast<unsigned char>(raw[i])) == static_cast<unsigned char>(name[i])) ++i;
      if (i == raw.size()) {
        close_element(s);
        return result;
      }
    }
  }

  // Resolve the name: the table, then an override alias.
  bool known = false;
  bool via_alias = false;
  TagId id = 0;
  char buf[16] = {};
  std::string_view lower;
  if (raw.size() <= 10) {
    for (size_t i = 0; i < raw.size(); ++i) buf[i] = static_cast<char>(ascii_lower(static_cast<unsigned char>(raw[i])));
    lower = std::string_view(buf, raw.size());
    const int found = lookup_tag_zero_padded(buf, raw.size());
    if (found != kTagUnknown) {
      known = true;
      id = static_cast<TagId>(found);
    }
  }
  if (!known && s.switches.tagOverridesPresent) {
    if (raw.size() > 10) {
      s.text.nameScratch.assign(raw);
      for (char& c : s.text.nameScratch) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
      lower = s.text.nameScratch;
    }
    if (const TagOverride* ov = find_override(s, lower); ov && ov->aliasKnown) {
      known = true;
      via_alias = true;
      id = ov->aliasTag;
    }
  }

  const ElementFrame& top = s.elements.elementStack.top();
  if (top.rawText) {
    close_element(s);
    return result;
  }
  const bool direct = (top.known && known && top.tagId == id) || (!top.known && !known);
  if (direct && !via_alias) {
    close_element(s);
    return result;
  }
  if (direct && via_alias && top.hasName && top.name == lower) {
    close_element(s);
    return result;
  }
  if (top.known && !known) {
    // Down to the nearest element that is not known.
    for (size_t i = s.elements.elementStack.size(); i-- > 1;) {
      if (!s.elements.elementStack[i].known) {
        pop_down_to(s, i);
        return result;
      }
    }
    pop_all(s);
    return result;
  }
  for (size_t i = s.elements.elementStack.size(); i-- > 0;) {
    const ElementFrame& f = s.elements.elementStack[i];
    if (!f.known || f.tagId != id) continue;
    if (via_alias && !(f.hasName && f.name == lower)) continue;
    pop_down_to(s, i);
    return result;
  }
  pop_all(s);
  return result;
}

void last_text_event(ConversionState& s, std::string_view held_back) {
  if (!held_back.empty() && held_back.front() != '<') {
    if (held_back.data() != s.text.textRun.data() || held_back.size() != s.text.textRun.size()) {
      s.text.textRun.assign(held_back);
    }
    text_event(s);
  }
  s.text.textRun.clear();
  s.text.runHasText = false;
  s.text.runHasSpace = false;
  s.text.runContinues = false;
}

void text_event_now(ConversionState& s) {
  const bool has_text = s.text.runHasText;
  const bool has_space = s.text.runHasSpace;
  s.text.runHasText = false;
  s.text.runHasSpace = false;
  // The rest of a run whose first part a stream already wrote: the steps
  // that happen once per run (leading trim, counting) happened then.
  const bool continues = std::exchange(s.text.runContinues, false);

  const bool stack_empty = s.elements.elementStack.empty();
  // A text event opens and closes no element: the top stays.
  ElementFrame* const top = stack_empty ? nullptr : &s.elements.elementStack.top();
  bool drop_text = top && (top->dropsText || top->suppressed);
  if (s.switches.pluginsActive && s.switches.isolateMainEnabled && plugins_isolation_drops_text(s)) drop_text = true;

  if (s.switches.frontmatterEnabled && plugins_capture_title(s, s.text.textRun)) {
    s.text.textRun.clear();
    s.text.runHasAmpersand = false;
    return;
  }

  // White space between blocks is ignored; white space after text in the
  // same element is kept.
  if (!has_text && !s.text.inPre && (!top || top->textRunCount == 0)) {
    // Between inline elements outside every element the space still
    // separates words ("<b>a</b> <i>b</i>"); block spacing trims it again.
    if (stack_empty && has_space && !drop_text && !s.render.output.empty() &&
        unicode_space_before(s.render.output, s.render.output.size()) == 0) {
      write_text(s, " ", true);
    }
    s.text.textRun.clear();
    return;
  }

  std::string& run = s.text.textRun;
  if (drop_text && !s.switches.pluginsActive) {
    // Nothing reads dropped text (script, style): it is only counted.
    s.text.runHasAmpersand = false;
    if (top && !continues) {
      top->childCount++;
      count_run(s);
    }
    run.clear();
    return;
  }
  const bool consider_trim =
      !continues && (s.elements.hasTextAnchor ? s.elements.elementStack[s.elements.textAnchor].textRunCount == 0
                                              : output_at_line_start(s));
  if (consider_trim && has_space) {
    size_t start = 0;
    if (s.text.inPre) {
      while (start < run.size() && (run[start] == '\r' || run[start] == '\n')) ++start;
    } else {
      while (start < run.size() && is_html_space(static_cast<unsigned char>(run[start]))) ++start;
    }
    if (start) run.erase(0, start);
  }

  if (s.text.runHasAmpersand) {
    s.text.runHasAmpersand = false;
    if (run.find('&') != std::string::npos) {
      s.text.scratchText.clear();
      decode_references(run, s.text.scratchText);
      run.swap(s.text.scratchText);
    }
  }

  if (s.switches.pluginsActive) plugins_text(s, run, drop_text);
  if (!drop_text) {
    s.text.writingContinuation = continues;
    write_text(s, run, has_space);
    s.text.writingContinuation = false;
    if (s.switches.mainContentEnabled) main_content_text(s, run.data(), run.size());
  }

  if (top && !continues) {
    top->childCount++;
    count_run(s);
  }
  s.text.textRun.clear();
}

void flow_text_run(ConversionState& s) {
  std::string& run = s.text.textRun;
  // A run that starts with a literal '<' is dropped whole when it ends the
  // input, so it is written only once something follows it.
  if (run.size() < 2 || s.text.rawTextMode || run.front() == '<') return;
  // Code in a table cell writes its line feeds as "<br>" only once more
  // code follows them, so a part would not end with the line feed the
  // rest expects to follow.
  if (s.text.inPre && (s.elements.count(kTd) != 0 || s.elements.count(kTh) != 0)) return;
  if (!s.elements.elementStack.empty()) {
    const ElementFrame& top = s.elements.elementStack.top();
    // A title is captured whole; a Tailwind style wraps each run in its
    // markers.
    if ((top.known && top.tagId == kTitle) || top.tailwindStyle) return;
  }
  // The part up to the last break before the run's last byte (so that the
  // rest is never empty), where no character reference can be cut: inside
  // pre, a line feed, which the part keeps; elsewhere a space (spaces are
  // collapsed already), which the rest keeps, so that the writers see the
  // word after it as one that follows a space (wrapping decides there).
  const char separator = s.text.inPre ? '\n' : ' ';
  // What was learnt belongs to this run only while the run is at least as
  // long (a run delivered since started a new one; one that grew past it
  // again is searched from there, which only ever delays a cut).
  if (s.text.flowSearched >= run.size()) {
    s.text.flowSearched = 0;
    s.text.flowBlank = 0;
  }
  size_t found = std::string::npos;
  for (size_t i = run.size() - 1, low = std::max<size_t>(s.text.flowSearched, 1); i-- > low;) {
    if (run[i] == separator) {
      found = i;
      break;
    }
  }
  s.text.flowSearched = run.size() - 1;
  if (found == std::string::npos) return;
  const size_t cut = s.text.inPre ? found + 1 : found;
  if (!s.text.inPre) {
    // A line made of one marker repeated ("---", "* * *", "==") is escaped
    // where it starts, a decision that reads the whole line: a part whose
    // last word is only such markers waits for what follows it.
    size_t word = found;
    while (word > 0 && run[word - 1] != ' ') --word;
    bool markers = true;
    for (size_t k = word; k < found && markers; ++k) markers = run[k] == '-' || run[k] == '*' || run[k] == '_' || run[k] == '=';
    if (markers) return;
  }
  if (!s.text.inPre && s.text.runHasAmpersand) {
    // A reference that decodes to white space must not end the part: the
    // wrapping writer would keep that space at the end of a line, where the
    // whole run lets it fall at the break. References hold no space, so
    // only the part's last word can end in one.
    const size_t word = run.rfind(' ', found - 1);
    const std::string_view last(run.data() + (word == std::string::npos ? 0 : word + 1),
                                found - (word == std::string::npos ? 0 : word + 1));
    if (last.find('&') != std::string_view::npos) {
      std::string decoded;
      decode_references(last, decoded);
      if (decoded.empty() || is_html_space(static_cast<unsigned char>(decoded.back()))) return;
    }
  }
  const std::string_view part(run.data(), cut);
  // The part must hold text: a run of white space alone may still be
  // dropped whole (between blocks, or before a code fence).
  size_t blank = s.text.flowBlank;
  while (blank < part.size() && (part[blank] == ' ' || part[blank] == '\t' || part[blank] == '\n' || part[blank] == '\r')) {
    ++blank;
  }
  if (blank == part.size()) {
    s.text.flowBlank = blank;
    return;
  }
  const bool has_text = s.text.runHasText;
  const bool has_space = s.text.runHasSpace;
  const bool has_ampersand = s.text.runHasAmpersand;
  std::string rest(run, cut);
  run.resize(cut);
  s.text.writingFlowPart = true;
  text_event(s);
  s.text.writingFlowPart = false;
  s.text.flowSearched = 0;
  s.text.flowBlank = 0;
  // The flags of the run so far stay with the rest: the whole run had them.
  s.text.textRun = std::move(rest);
  s.text.runHasText = has_text;
  s.text.runHasSpace = has_space;
  s.text.runHasAmpersand = has_ampersand;
  s.text.runContinues = true;
}

}  // namespace brivel
