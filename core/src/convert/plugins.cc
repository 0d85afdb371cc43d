#include "plugins.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "../entities.h"
#include "../scan.h"
#include "../text.h"
#include "plugin_setup.h"

namespace brivel {

namespace {

bool is_heading(TagId tag) { return tag >= kH1 && tag <= kH6; }

bool is_known(const ElementFrame& frame, TagId tag) { return frame.known && frame.tagId == tag; }

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A text that does not parse gives an entry of no alternative, which never
// matches (the binding refuses such texts before they get here).
std::vector<SelectorEntry> parse_entries(const std::vector<std::string>& sources) {
  std::vector<SelectorEntry> entries;
  entries.reserve(sources.size());
  for (const auto& source : sources) entries.push_back(SelectorEntry{source, parse_selector_list(source).alternatives});
  return entries;
}

// Calls fn(compound) for every compound of every alternative of `entry`.
template <typename Fn>
void for_each_compound(const SelectorEntry& entry, Fn&& fn) {
  for (const ComplexSelector& alternative : entry.alternatives) {
    for (const Selector& compound : alternative.compounds) fn(compound);
  }
}

// Adds the attribute names the compound's tests look up (once each).
void add_attribute_names(const Selector& selector, std::vector<std::string>& names,
                         std::unordered_set<std::string_view>& seen) {
  const auto add = [&](const SimpleSelector& part) {
    std::string_view name;
    switch (part.kind) {
      case SimpleSelector::Kind::Tag: return;
      case SimpleSelector::Kind::Class: name = "class"; break;
      case SimpleSelector::Kind::Id: name = "id"; break;
      case SimpleSelector::Kind::Attribute: name = part.name; break;
    }
    if (seen.insert(name).second) names.emplace_back(name);
  };
  if (!selector.compound) add(selector.simple);
  for (const SimpleSelector& part : selector.parts) add(part);
}

// The first tag-name part of a compound, or nullptr when it has none.
const SimpleSelector* tag_part(const Selector& selector) {
  if (!selector.compound) return selector.simple.kind == SimpleSelector::Kind::Tag ? &selector.simple : nullptr;
  for (const SimpleSelector& part : selector.parts) {
    if (part.kind == SimpleSelector::Kind::Tag) return &part;
  }
  return nullptr;
}

// Whether the compound only matches elements of a kTagTable tag whose rule
// parses the attributes anyway (such elements never skip the parse).
bool only_parsed_tags(const Selector& selector) {
  const SimpleSelector* part = tag_part(selector);
  if (part == nullptr) return false;
  const int id = lookup_tag(part->name);
  if (id == kTagUnknown) return false;
  const TagHandler& rule = tag_handler(static_cast<TagId>(id));
  return rule.present && rule.needsAttributes;
}

// Appends the memo steps of a complex selector (all its compounds but the
// last) and returns the first one's bit.
uint32_t add_memo_steps(const ComplexSelector& selector, std::vector<MemoStep>& steps) {
  const auto first = static_cast<uint32_t>(steps.size());
  for (size_t k = 0; k + 1 < selector.compounds.size(); ++k) {
    steps.push_back({&selector.compounds[k], k == 0 ? Combinator::Descendant : selector.combinators[k - 1], k == 0});
  }
  return first;
}

bool memo_bit(const uint64_t* words, uint32_t bit) { return ((words[bit >> 6] >> (bit & 63)) & 1) != 0; }

// Whether the element matches a complex selector: its last compound, with
// its parent's memo (`parent`, nullptr for an element with no parent)
// saying whether the rest matches the parent or an ancestor.
bool complex_matches(const ComplexSelector& selector, uint32_t first_bit, const SelectorSubject& subject,
                     const uint64_t* parent, size_t words) {
  if (parent == nullptr) return false;
  const auto last = static_cast<uint32_t>(first_bit + selector.compounds.size() - 2);
  const bool reached =
      selector.combinators.back() == Combinator::Child ? memo_bit(parent, last) : memo_bit(parent + words, last);
  return reached && selector_matches(selector.compounds.back(), subject);
}

SelectorGroup make_group(const std::vector<SelectorEntry>& entries, std::vector<MemoStep>& steps) {
  SelectorGroup group;
  group.empty = entries.empty();
  std::unordered_set<std::string_view> tag_names;
  for (const SelectorEntry& entry : entries) {
    for (const ComplexSelector& alternative : entry.alternatives) {
      if (alternative.compounds.size() > 1) {
        group.complex.push_back({&alternative, add_memo_steps(alternative, steps)});
        continue;
      }
      const Selector& selector = alternative.compounds.front();
      if (selector.compound) {
        if (selector.parts.empty()) {
          group.matchesAll = true;
        } else {
          group.others.push_back(&selector);
        }
        continue;
      }
      const SimpleSelector& part = selector.simple;
      switch (part.kind) {
        case SimpleSelector::Kind::Tag: {
          const int id = lookup_tag(part.name);
          if (id != kTagUnknown) group.tableTags.set(static_cast<size_t>(id));
          if (tag_names.insert(part.name).second) group.tagNames.push_back(part.name);
          break;
        }
        case SimpleSelector::Kind::Class:
          if (!part.name.empty()) group.classNames.push_back(part.name);  // ".": matches nothing
          break;
        case SimpleSelector::Kind::Id: group.ids.push_back(part.name); break;
        case SimpleSelector::Kind::Attribute: group.others.push_back(&selector); break;
      }
    }
  }
  return group;
}

// The values of the attributes the plugins' own tests read, found in one
// walk over the list (nullptr: no such attribute).
struct CommonAttributes {
  const std::string_view* classes = nullptr;
  const std::string_view* id = nullptr;
  const std::string_view* style = nullptr;
  const std::string_view* hidden = nullptr;
};

CommonAttributes common_attributes(const AttributeList& attributes) {
  CommonAttributes found;
  const auto take = [](const std::string_view*& slot, const std::string_view& value) {
    if (slot == nullptr) slot = &value;  // the first entry of a name wins
  };
  for (const auto& [name, value] : attributes) {
    switch (name.size()) {
      case 2:
        if (name == "id") take(found.id, value);
        break;
      case 5:
        if (name == "class") {
          take(found.classes, value);
        } else if (name == "style") {
          take(found.style, value);
        }
        break;
      case 6:
        if (name == "hidden") take(found.hidden, value);
        break;
      default: break;
    }
  }
  return found;
}

// Whether one of `names` (none empty) is a token of the class list. A plain
// ASCII list is split once, at ASCII white space, for all the names.
bool class_list_has_any(std::string_view classes, const std::vector<std::string>& names) {
  const auto is_name = [&names](std::string_view token) {
    for (const std::string& name : names) {
      if (name.size() == token.size() && same_bytes(name.data(), token.data(), token.size())) return true;
    }
    return false;
  };
  size_t start = 0;
  for (size_t i = 0; i < classes.size(); ++i) {
    const auto c = static_cast<unsigned char>(classes[i]);
    if (c >= 0x80) {
      // Other characters may be white space too.
      for (const std::string& name : names) {
        if (class_list_has(classes, name)) return true;
      }
      return false;
    }
    if (c == 0x20 || (c >= 0x09 && c <= 0x0D)) {
      if (i > start && is_name(classes.substr(start, i - start))) return true;
      start = i + 1;
    }
  }
  return start < classes.size() && is_name(classes.substr(start));
}

// The tests of a group that read attributes, for an element that has some.
bool attributes_match(const SelectorGroup& group, const ElementFrame& frame, std::string_view name,
                      const CommonAttributes* common) {
  const SelectorSubject subject = common ? SelectorSubject(name, frame.attributes, common->classes, common->id)
                                         : SelectorSubject(name, frame.attributes);
  if (!group.classNames.empty() && subject.classes() && class_list_has_any(*subject.classes(), group.classNames)) {
    return true;
  }
  if (!group.ids.empty() && subject.id()) {
    for (const std::string& id : group.ids) {
      if (*subject.id() == id) return true;
    }
  }
  for (const Selector* selector : group.others) {
    if (selector_matches(*selector, subject)) return true;
  }
  return false;
}

// The memo of the parent of the element at stack index `index` (nullptr
// at the bottom, or without complex selectors).
const uint64_t* parent_memo(const ConversionState& state, size_t index) {
  const size_t words = state.switches.pluginSetup->memoWords;
  if (index == 0 || words == 0) return nullptr;
  return state.plugins.selectorMemo.data() + (index - 1) * 2 * words;
}

// The complex selectors of a group, for the element at stack index `index`
// (the one being opened when it is the stack's size).
bool complex_group_matches(const ConversionState& state, size_t index, const SelectorGroup& group,
                           const ElementFrame& frame, const CommonAttributes* common) {
  const uint64_t* parent = parent_memo(state, index);
  const size_t words = state.switches.pluginSetup->memoWords;
  if (parent == nullptr) return false;
  const std::string_view name = frame_name(frame);
  const SelectorSubject subject = common ? SelectorSubject(name, frame.attributes, common->classes, common->id)
                                         : SelectorSubject(name, frame.attributes);
  for (const SelectorGroup::Complex& complex : group.complex) {
    if (complex_matches(*complex.selector, complex.firstBit, subject, parent, words)) return true;
  }
  return false;
}

bool compound_matches(const SelectorGroup& group, const ElementFrame& frame, const CommonAttributes* common) {
  if (frame.known && !frame.hasName) {
    // The name is kTagTable's: only a selector naming that entry matches.
    if (group.tableTags[frame.tagId]) return true;
    return !frame.attributes.empty() && attributes_match(group, frame, kTagTable[frame.tagId], common);
  }
  const std::string_view name = frame_name(frame);
  for (const std::string& tag : group.tagNames) {
    if (tag == name) return true;
  }
  // Every other test needs an attribute.
  return !frame.attributes.empty() && attributes_match(group, frame, name, common);
}

// Whether a selector of the group matches the element at stack index
// `index`.
bool any_matches(const ConversionState& state, size_t index, const SelectorGroup& group, const ElementFrame& frame,
                 const CommonAttributes* common = nullptr) {
  if (group.empty) return false;
  if (group.matchesAll || compound_matches(group, frame, common)) return true;
  return !group.complex.empty() && complex_group_matches(state, index, group, frame, common);
}

// ---------------------------------------------------------------------------
// Tailwind classes.

// Breakpoint rank of a class token and the length of its breakpoint prefix.
struct Breakpoint {
  int rank = 0;
  size_t prefixLength = 0;
};

Breakpoint breakpoint_of(std::string_view token) {
  if (token.size() < 3) return {};
  if (starts_with(token, "sm:")) return {1, 3};
  if (starts_with(token, "md:")) return {2, 3};
  if (starts_with(token, "lg:")) return {3, 3};
  if (starts_with(token, "xl:")) return {4, 3};
  if (token.size() > 3 && starts_with(token, "2xl:")) return {5, 4};
  return {};
}

constexpr int kBreakpointRanks = 6;

struct TailwindWorking {
  bool bold = false;
  bool italic = false;
  bool strike = false;
  bool hidden = false;
  bool positioned = false;
};

void apply_tailwind_token(std::string_view u, TailwindWorking& w) {
  if (u == "bold" || u == "font-bold" || u == "font-black" || u == "font-medium" || u == "font-semibold" ||
      u == "font-extrabold") {
    w.bold = true;
    return;
  }
  if (u == "italic") {
    w.italic = true;
    return;
  }
  if (u == "not-italic") {
    w.italic = false;
    return;
  }
  if (contains(u, "font-")) {
    w.bold = false;  // font-normal, font-light, and font families alike
  } else if (contains(u, "line-through") || contains(u, "underline")) {
    w.strike = true;
  } else if (u == "hidden" || contains(u, "invisible")) {
    w.hidden = true;
  } else if (u == "block" || u == "flex" || u == "inline") {
    w.hidden = false;
  } else if (u == "absolute" || u == "fixed" || u == "sticky") {
    w.positioned = true;
  } else if (u == "static" || u == "relative") {
    w.positioned = false;
  }
}

// Applies the tokens of a class list in breakpoint order, keeping source
// order among tokens of equal rank (so the widest breakpoint wins). Walking
// the list once per rank present is a stable sort without any storage.
void apply_tailwind_classes(std::string_view classes, TailwindWorking& w) {
  unsigned ranks_present = 0;
  for_each_unicode_token(classes, [&](std::string_view token) {
    ranks_present |= 1u << breakpoint_of(token).rank;
    return false;
  });
  for (int rank = 0; rank < kBreakpointRanks; ++rank) {
    if ((ranks_present & (1u << rank)) == 0) continue;
    for_each_unicode_token(classes, [&](std::string_view token) {
      const Breakpoint bp = breakpoint_of(token);
      if (bp.rank == rank) apply_tailwind_token(token.substr(bp.prefixLength), w);
      return false;
    });
  }
}

std::unique_ptr<TailwindStyle> take_style(ConversionState& state) {
  if (state.plugins.tailwindStylePool.empty()) return std::make_unique<TailwindStyle>();
  std::unique_ptr<TailwindStyle> style = std::move(state.plugins.tailwindStylePool.back());
  state.plugins.tailwindStylePool.pop_back();
  style->prefix.reset();
  style->suffix.reset();
  style->hidden = false;
  return style;
}

// Builds the element's style (when it has markers or is hidden) and returns
// its hidden value.
bool tailwind_open(ConversionState& state, ElementFrame& frame) {
  const auto& stack = state.elements.elementStack;
  const bool inherited = !stack.empty() && stack.top().tailwindStyle && stack.top().tailwindStyle->hidden;
  TailwindWorking w;
  if (const std::string_view* classes = find_attribute(frame.attributes, "class")) apply_tailwind_classes(*classes, w);
  const bool hidden = inherited || w.hidden || w.positioned;
  const bool markers = w.bold || w.italic || w.strike;
  if (!markers && !hidden) return false;
  std::unique_ptr<TailwindStyle> style = take_style(state);
  style->hidden = hidden;
  if (markers) {
    std::string& prefix = style->prefix.emplace();
    std::string& suffix = style->suffix.emplace();
    if (w.bold) prefix += "**";
    if (w.italic) prefix += "*";
    if (w.strike) prefix += "~~";
    if (w.strike) suffix += "~~";
    if (w.italic) suffix += "*";
    if (w.bold) suffix += "**";
  }
  frame.tailwindStyle = std::move(style);
  return hidden;
}

// Replaces every non-overlapping occurrence of `from`, left to right, by the
// shorter `to`, in place.
void collapse_in_place(std::string& text, std::string_view from, std::string_view to) {
  size_t read = text.find(from);
  if (read == std::string::npos) return;
  size_t write = read;
  while (read < text.size()) {
    if (text.compare(read, from.size(), from) == 0) {
      text.replace(write, to.size(), to);
      write += to.size();
      read += from.size();
    } else {
      text[write++] = text[read++];
    }
  }
  text.resize(write);
}

// Wraps a direct text run in the style's markers and tidies the marker runs
// that meet at the seams: "****" and "~~~~" collapse to one marker, and when
// "***" occurs three or more times (counted without overlap, left to right)
// its second occurrence becomes a space, so the pieces read
// "{}***{} {}***{}" with any further pieces joined by "***".
void tailwind_wrap(std::string& run, const TailwindStyle& style) {
  run.insert(0, *style.prefix);
  run.append(*style.suffix);
  collapse_in_place(run, "****", "**");
  collapse_in_place(run, "~~~~", "~~");
  size_t count = 0;
  size_t second = std::string::npos;
  for (size_t pos = run.find("***"); pos != std::string::npos; pos = run.find("***", pos + 3)) {
    if (++count == 2) second = pos;
  }
  if (count >= 3) {
    run[second] = ' ';
    run.erase(second + 1, 2);
  }
}

// ---------------------------------------------------------------------------
// Filter and the hidden-content test.

constexpr std::array<std::string_view, 8> kHiddenStyles = {
    "display:none",      "display: none",      "visibility:hidden", "visibility: hidden",
    "position:absolute", "position: absolute", "position:fixed",    "position: fixed",
};

// Where the one ':' of each kHiddenStyles entry is (never first).
constexpr std::array<size_t, kHiddenStyles.size()> kHiddenStyleColons = [] {
  std::array<size_t, kHiddenStyles.size()> colons{};
  for (size_t i = 0; i < kHiddenStyles.size(); ++i) colons[i] = kHiddenStyles[i].find(':');
  return colons;
}();
static_assert([] {
  for (size_t i = 0; i < kHiddenStyles.size(); ++i) {
    const size_t colon = kHiddenStyleColons[i];
    if (colon == 0 || colon == std::string_view::npos) return false;
    if (kHiddenStyles[i].find(':', colon + 1) != std::string_view::npos) return false;
  }
  return true;
}());

// Whether the style value holds one of kHiddenStyles anywhere. An entry
// found there has its ':' on one of the value's, so the value is searched
// colon by colon, for the entries around each.
bool hiding_style(std::string_view style) {
  for (size_t colon = style.find(':'); colon != std::string_view::npos; colon = style.find(':', colon + 1)) {
    for (size_t i = 0; i < kHiddenStyles.size(); ++i) {
      const std::string_view entry = kHiddenStyles[i];
      const size_t offset = kHiddenStyleColons[i];
      if (colon < offset || style[colon - 1] != entry[offset - 1]) continue;
      const size_t at = colon - offset;
      if (style.size() - at >= entry.size() && style.compare(at, entry.size(), entry) == 0) return true;
    }
  }
  return false;
}

bool hidden_by_attributes(const CommonAttributes& common) {
  if (const std::string_view* style = common.style; style && hiding_style(*style)) return true;
  if (const std::string_view* hidden = common.hidden) return !ascii_iequals(*hidden, "until-found");
  return false;
}

// Whether a selector of `group` matches an open element. Every frame keeps the
// answer for itself and its ancestors in `scope`, so the walk only visits
// frames opened since the last question: each frame is tested once.
bool open_elements_match(ConversionState& state, const SelectorGroup& group, uint8_t ElementFrame::*scope) {
  auto& stack = state.elements.elementStack;
  size_t i = stack.size();
  while (i > 0 && stack[i - 1].*scope == kScopeUnknown) --i;
  bool matched = i > 0 && stack[i - 1].*scope == kScopeYes;
  for (; i < stack.size(); ++i) {
    matched = matched || any_matches(state, i, group, stack[i]);
    stack[i].*scope = matched ? kScopeYes : kScopeNo;
  }
  return matched;
}

// any_matches for the element being opened. A kTagTable element that kept
// no attribute, as most do, can only match by its tag: tested here.
bool own_match(const ConversionState& state, const SelectorGroup& group, const ElementFrame& frame,
               const CommonAttributes& common) {
  if (frame.known && !frame.hasName && frame.attributes.empty() && !group.matchesAll && group.complex.empty()) {
    return !group.empty && group.tableTags[frame.tagId];
  }
  return any_matches(state, state.elements.elementStack.size(), group, frame, &common);
}

// What the top frame knows of `scope` (kScopeNo for an empty stack): when
// not kScopeUnknown, the answer of open_elements_match.
uint8_t top_scope(const ConversionState& state, uint8_t ElementFrame::*scope) {
  return state.elements.elementStack.empty() ? kScopeNo : state.elements.elementStack.top().*scope;
}

// Include/exclude selector tests against the element and its open
// ancestors.
bool filtered_out_by_selectors(ConversionState& state, ElementFrame& frame, const CommonAttributes& common) {
  const PluginSetup& setup = *state.switches.pluginSetup;
  if (!setup.excludeSelectors.empty()) {
    // The ancestors first: inside an excluded element they answer at once.
    const uint8_t above = top_scope(state, &ElementFrame::excludeScope);
    const bool excluded =
        (above == kScopeUnknown ? open_elements_match(state, setup.excludeGroup, &ElementFrame::excludeScope)
                                : above == kScopeYes) ||
        own_match(state, setup.excludeGroup, frame, common);
    frame.excludeScope = excluded ? kScopeYes : kScopeNo;
    if (excluded) return true;
  }
  if (setup.includeSelectors.empty()) return false;
  if (own_match(state, setup.includeGroup, frame, common)) {
    frame.includeScope = kScopeYes;
    return false;
  }
  if (state.switches.processChildren) {
    const uint8_t above = top_scope(state, &ElementFrame::includeScope);
    const bool included = above == kScopeUnknown
                              ? open_elements_match(state, setup.includeGroup, &ElementFrame::includeScope)
                              : above == kScopeYes;
    frame.includeScope = included ? kScopeYes : kScopeNo;
    if (included) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Main-content isolation.

constexpr uint32_t kMaxMainDepth = 50;
constexpr uint32_t kFooterReach = 5;

// Whether isolation skips the element's markup; updates the isolation state.
bool isolation_skips(ConversionState& state, const ElementFrame& frame) {
  const uint32_t depth = frame.depthAtOpen;
  const bool head_open = state.elements.count(kHead) != 0;
  if (!frame.known) {
    if (state.plugins.mainFound) return state.plugins.mainClosed;
    if (state.plugins.headingFound) return state.plugins.footerReached;
    return !head_open;
  }
  if (state.plugins.mainFound) return state.plugins.mainClosed;
  if (frame.tagId == kMain && depth <= kMaxMainDepth) {
    state.plugins.mainFound = true;
    return false;
  }
  if (is_heading(frame.tagId) && !state.plugins.headingFound && state.elements.count(kHeader) == 0) {
    state.plugins.headingFound = true;
    state.plugins.headingDepth = depth;
    return false;
  }
  if (state.plugins.headingFound) {
    if (state.plugins.footerReached) return true;
    const uint32_t below = depth > state.plugins.headingDepth ? depth - state.plugins.headingDepth : 0;
    if (frame.tagId == kFooter && below <= kFooterReach) {
      state.plugins.footerReached = true;
      return true;
    }
    return false;
  }
  return !(frame.tagId == kHead || head_open);
}

// ---------------------------------------------------------------------------
// Front matter.

constexpr std::array<std::string_view, 8> kBuiltinMetaNames = {
    "description", "og:description", "twitter:description", "og:title",
    "twitter:title", "keywords",     "author",              "date",
};

bool skipped_field(std::string_view key) { return key == "title" || key == "description"; }

const FrontmatterOptions* frontmatter_options(const ConversionState& state) {
  if (!state.switches.options->plugins || !state.switches.options->plugins->frontmatter) return nullptr;
  return &*state.switches.options->plugins->frontmatter;
}

void frontmatter_open(ConversionState& state, const ElementFrame& frame) {
  if (!frame.known) return;
  if (frame.tagId == kHead) {
    state.plugins.inHead = true;
    return;
  }
  if (!state.plugins.inHead || frame.tagId != kMeta) return;
  const std::string_view* name = find_attribute(frame.attributes, "name");
  if (name == nullptr) name = find_attribute(frame.attributes, "property");
  if (name == nullptr) return;
  const std::string_view* content = find_attribute(frame.attributes, "content");
  if (content == nullptr) return;
  bool wanted = std::find(kBuiltinMetaNames.begin(), kBuiltinMetaNames.end(), *name) != kBuiltinMetaNames.end();
  const FrontmatterOptions* options = frontmatter_options(state);
  MetaIndex& index = state.plugins.metaIndex;
  if (!wanted && options && options->metaFields) {
    const auto& fields = *options->metaFields;
    wanted = index.fields.empty() ? std::find(fields.begin(), fields.end(), *name) != fields.end()
                                  : index.fields.contains(*name);
  }
  if (!wanted) return;
  auto& entries = state.plugins.metaEntries;
  if (entries.size() <= MetaIndex::kScanned) {
    for (auto& entry : entries) {
      if (entry.first == *name) {
        entry.second = *content;
        return;
      }
    }
  } else {
    if (index.entries.empty()) {
      for (size_t i = 0; i < entries.size(); ++i) index.entries.try_emplace(entries[i].first, i);
    }
    const auto [it, added] = index.entries.try_emplace(std::string(*name), entries.size());
    if (!added) {
      entries[it->second].second = *content;
      return;
    }
  }
  entries.emplace_back(*name, *content);
}

// The YAML form of a value: '"' escaped as '\"', and the whole wrapped in
// double quotes when it holds a line feed, ':', '#' or a space.
void append_yaml_value(std::string& out, std::string_view value) {
  const bool quoted = value.find_first_of("\n:# ") != std::string_view::npos;
  if (quoted) out += '"';
  for (char c : value) {
    if (c == '"') out += '\\';
    out += c;
  }
  if (quoted) out += '"';
}

// Writes the block at the close of head, straight into the output.
void write_frontmatter_block(ConversionState& state) {
  const FrontmatterOptions* options = frontmatter_options(state);
  std::vector<const std::pair<std::string, std::string>*> sorted_fields;
  if (options && options->additionalFields) {
    for (const auto& field : *options->additionalFields) {
      if (!skipped_field(field.first)) sorted_fields.push_back(&field);
    }
    std::sort(sorted_fields.begin(), sorted_fields.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
  }
  if (!state.plugins.title && sorted_fields.empty() && state.plugins.metaEntries.empty()) return;

  // Built aside and written whole: the block is the renderer's output, but
  // none of its merging rules apply to it.
  std::string out = "---\n";
  if (state.plugins.title) {
    out += "title: ";
    append_yaml_value(out, *state.plugins.title);
    out += '\n';
  }
  for (const auto* field : sorted_fields) {
    out += field->first;
    out += ": ";
    append_yaml_value(out, field->second);
    out += '\n';
  }
  if (!state.plugins.metaEntries.empty()) {
    std::sort(state.plugins.metaEntries.begin(), state.plugins.metaEntries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    state.plugins.metaIndex.entries.clear();  // the places moved
    out += "meta:\n";
    for (const auto& [name, content] : state.plugins.metaEntries) {
      out += "  ";
      const bool quote_key = name.find(':') != std::string::npos;
      if (quote_key) out += '"';
      out += name;
      if (quote_key) out += '"';
      out += ": ";
      append_yaml_value(out, content);
      out += '\n';
    }
  }
  out += "---\n\n";
  // Each head writes a block with everything collected so far, so many
  // heads after a long entry would repeat it without end.
  state.plugins.frontmatterWritten += out.size();
  if (state.plugins.frontmatterWritten > state.switches.options->limits.frontmatter) {
    state.note_limit(LimitHit::kFrontmatter);
    return;
  }
  write_block(state, out);
}

// ---------------------------------------------------------------------------
// Extraction.

// The next pending record; its text starts with the next run.
PendingExtraction& add_pending(ConversionState& state) {
  auto& pending = state.plugins.pendingExtractions;
  if (state.plugins.pendingCount == 0) state.plugins.extractionText.clear();
  if (state.plugins.pendingCount == pending.size()) pending.emplace_back();
  PendingExtraction& record = pending[state.plugins.pendingCount++];
  record.textStart = state.plugins.extractionText.size();
  return record;
}

// What each record counts toward the extraction limit beyond its text and
// attribute values: about what it costs as a JavaScript object, so that
// many records of little text are bounded too.
constexpr size_t kRecordShare = 128;

// Whether the records, with `more` bytes of text added, would pass the
// extraction limit; notes the limit when they would.
bool extraction_over(ConversionState& state, size_t more) {
  const ExtractedElements& done = state.plugins.extractedElements;
  const size_t records = done.size() + state.plugins.pendingCount;
  const size_t used = done.values().size() + state.plugins.pendingTextBytes + kRecordShare * records;
  const size_t limit = state.switches.options->limits.extracted;
  if (used <= limit && more <= limit - used) return false;
  state.note_limit(LimitHit::kExtracted);
  return true;
}

void complete_extraction(ConversionState& state, const PendingExtraction& record) {
  ExtractedElements& done = state.plugins.extractedElements;
  const std::string_view text = std::string_view(state.plugins.extractionText).substr(record.textStart);
  state.plugins.pendingTextBytes -= text.size();
  const size_t start = done.appendValue(trim_unicode(text));
  done.addRecord({record.selector, record.tagName, start, done.values().size(), record.attributesBegin,
                  record.attributesEnd});
}

// Parses the selectors of `plugins` and builds their tests.
std::shared_ptr<const PluginSetup> compile_plugins(const PluginOptions& plugins) {
  auto setup = std::make_shared<PluginSetup>();
  PluginSetup& c = *setup;
  if (plugins.extraction) {
    c.extractionSelectors = parse_entries(*plugins.extraction);
    std::unordered_set<std::string_view> other_tags;
    for (const SelectorEntry& entry : c.extractionSelectors) {
      const bool one = entry.alternatives.size() == 1 && entry.alternatives.front().compounds.size() == 1;
      c.extractionCompounds.push_back(one ? &entry.alternatives.front().compounds.front() : nullptr);
      for (const ComplexSelector& alternative : entry.alternatives) {
        if (alternative.compounds.size() > 1) {
          c.extractionFirstBits.push_back(add_memo_steps(alternative, c.memoSteps));
          c.extractionReadsAncestors = true;
        } else {
          c.extractionFirstBits.push_back(0);
        }
        // Only the last compound tests the element a record is made of.
        const Selector& subject = alternative.compounds.back();
        const SimpleSelector* part = tag_part(subject);
        if (part == nullptr) {
          c.extractionUntagged = true;
          if (subject.compound && subject.parts.empty()) {
            c.extractionScreen.add_needle("");  // `*`: every element
          } else {
            c.extractionScreen.add_selector(subject);
          }
          continue;
        }
        const int id = lookup_tag(part->name);
        if (id != kTagUnknown) {
          c.extractionTags.set(static_cast<size_t>(id));
        } else if (other_tags.insert(part->name).second) {
          c.extractionOtherTags.push_back(part->name);
        }
      }
    }
    c.extractionScreen.seal();
  }
  if (plugins.filter) {
    if (plugins.filter->include) c.includeSelectors = parse_entries(*plugins.filter->include);
    if (plugins.filter->exclude) c.excludeSelectors = parse_entries(*plugins.filter->exclude);
    c.includeGroup = make_group(c.includeSelectors, c.memoSteps);
    c.excludeGroup = make_group(c.excludeSelectors, c.memoSteps);
  }
  c.memoWords = (c.memoSteps.size() + 63) / 64;
  // Tailwind classes and tag overrides read every element's attributes; the
  // filter and extraction only the names their tests look at (an extraction
  // record parses the whole list again).
  if (plugins.tailwind || plugins.tagOverrides) {
    c.pluginAttributeNeed = kPluginsReadAll;
  } else if (plugins.filter || plugins.extraction || plugins.mainContent) {
    c.pluginAttributeNeed = kPluginsReadNamed;
    auto& names = c.pluginAttributeNames;
    std::unordered_set<std::string_view> seen;
    // Every compound, also those that test an ancestor, may read the
    // attributes of any element.
    AttributeScreen& screen = c.pluginAttributeScreen;
    for (const auto* list : {&c.includeSelectors, &c.excludeSelectors, &c.extractionSelectors}) {
      for (const SelectorEntry& entry : *list) {
        for_each_compound(entry, [&](const Selector& compound) {
          add_attribute_names(compound, names, seen);
          if (!only_parsed_tags(compound)) screen.add_selector(compound);
        });
      }
    }
    if (plugins.filter) {  // hidden_by_attributes
      for (std::string_view name : {"style", "hidden"}) {
        if (seen.insert(name).second) names.emplace_back(name);
      }
      // A hiding style value holds one of these; a hidden attribute its name.
      for (std::string_view needle : kHiddenStyles) screen.add_needle(needle);
      screen.add_needle("hidden", true, true);
    }
    if (plugins.mainContent) {
      for (std::string_view name : kMainContentAttributes) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
        screen.add_needle(name, true, true);
      }
      for (std::string_view name : {"style", "hidden"}) c.mainContentHidingScreen.add_needle(name, true, true);
      c.mainContentHidingScreen.seal();
    }
    screen.seal();
    // Selectors that test tag names only read no attribute: no start tag
    // needs its attributes looked at for them (a record candidate still
    // has its whole list read).
    if (names.empty()) c.pluginAttributeNeed = kPluginsReadNone;
  }
  return setup;
}

// The setup of `plugins`: the one made last on this thread when it came
// from equal selector options (conversions in a row mostly share theirs),
// else a new one.
std::shared_ptr<const PluginSetup> plugin_setup(const PluginOptions& plugins) {
  struct Kept {
    std::optional<std::vector<std::string>> extraction;
    std::optional<std::vector<std::string>> include;
    std::optional<std::vector<std::string>> exclude;
    bool filter = false;
    bool readsAll = false;
    bool mainContent = false;
    std::shared_ptr<const PluginSetup> setup;
  };
  thread_local Kept kept;
  const bool filter = plugins.filter.has_value();
  const bool reads_all = plugins.tailwind || plugins.tagOverrides.has_value();
  const auto& include = filter ? plugins.filter->include : std::nullopt;
  const auto& exclude = filter ? plugins.filter->exclude : std::nullopt;
  if (kept.setup && kept.filter == filter && kept.readsAll == reads_all && kept.mainContent == plugins.mainContent &&
      kept.extraction == plugins.extraction &&
      kept.include == include && kept.exclude == exclude) {
    return kept.setup;
  }
  kept = {plugins.extraction, include, exclude, filter, reads_all, plugins.mainContent, compile_plugins(plugins)};
  return kept.setup;
}

// Sets the memo bits of the element being opened (it goes to the stack
// index just above the top) from its parent's.
void update_memo(ConversionState& state, const ElementFrame& frame) {
  const PluginSetup& setup = *state.switches.pluginSetup;
  const size_t words = setup.memoWords;
  const size_t index = state.elements.elementStack.size();
  auto& memo = state.plugins.selectorMemo;
  if (memo.size() < (index + 1) * 2 * words) memo.resize((index + 1) * 2 * words);
  uint64_t* own = memo.data() + index * 2 * words;
  uint64_t* any = own + words;
  const uint64_t* parent = index > 0 ? own - 2 * words : nullptr;
  std::fill(own, own + words, 0);
  if (parent != nullptr) {
    std::copy(parent + words, parent + 2 * words, any);
  } else {
    std::fill(any, any + words, 0);
  }
  const SelectorSubject subject(frame_name(frame), frame.attributes);
  const auto& steps = setup.memoSteps;
  for (uint32_t b = 0; b < steps.size(); ++b) {
    const MemoStep& step = steps[b];
    // The compounds before this one must match the parent (child) or an
    // ancestor (descendant) first: a bit test, and most steps stop here.
    const bool reached =
        step.first || (parent != nullptr && (step.combinator == Combinator::Child ? memo_bit(parent, b - 1)
                                                                                   : memo_bit(parent + words, b - 1)));
    if (reached && selector_matches(*step.compound, subject)) {
      own[b >> 6] |= uint64_t{1} << (b & 63);
      any[b >> 6] |= uint64_t{1} << (b & 63);
    }
  }
}

}  // namespace

void plugins_decide(ConversionSwitches& sw) {
  if (!sw.options->plugins) return;
  const PluginOptions& plugins = *sw.options->plugins;
  sw.pluginsActive = true;
  sw.tailwindEnabled = plugins.tailwind;
  // The content choice made after the pass replaces isolation.
  sw.mainContentEnabled = plugins.mainContent;
  sw.isolateMainEnabled = plugins.isolateMain && !plugins.mainContent;
  sw.mainContentReadsAlone =
      plugins.mainContent && !plugins.filter && !plugins.extraction && !plugins.tailwind && !plugins.tagOverrides;
  sw.frontmatterEnabled = plugins.frontmatter.has_value();
  sw.filterEnabled = plugins.filter.has_value();
  sw.tagOverridesPresent = plugins.tagOverrides.has_value();
  sw.extractionEnabled = plugins.extraction.has_value();
  if (plugins.filter) sw.processChildren = plugins.filter->processChildren.value_or(true);
  sw.pluginSetup = plugin_setup(plugins);
  const PluginSetup& setup = *sw.pluginSetup;
  sw.pluginAttributeNeed = setup.pluginAttributeNeed;
  sw.extractionOtherTags = !setup.extractionOtherTags.empty();
  sw.extractionUntagged = setup.extractionUntagged;
  sw.extractionTags = setup.extractionTags;
  sw.extractionSelectorsPresent = !setup.extractionSelectors.empty();
  sw.filterAlone = sw.filterEnabled && !sw.tailwindEnabled && !sw.isolateMainEnabled;
  sw.markupUndecided = !sw.filterEnabled && !sw.tailwindEnabled && !sw.isolateMainEnabled;
  sw.selectorMemo = setup.memoWords != 0;
  sw.extractionReadsAncestors = setup.extractionReadsAncestors;
}

namespace {

// The first override of each name wins, as a search in list order would
// find it.
void index_overrides(OverrideIndex& index, const std::vector<TagOverride>& overrides) {
  for (const TagOverride& o : overrides) {
    if (const int tag = lookup_tag(o.name); tag != kTagUnknown) {
      const TagOverride*& slot = index.byTag[static_cast<size_t>(tag)];
      if (slot == nullptr) slot = &o;
    } else {
      index.others.push_back(&o);
    }
  }
  if (index.others.size() > OverrideIndex::kScanned) {
    index.othersByName.reserve(index.others.size());
    for (const TagOverride* o : index.others) index.othersByName.try_emplace(o->name, o);
  }
}

}  // namespace

void plugins_init(ConversionState& state, size_t capacity_hint) {
  const ConversionSwitches& sw = state.switches;
  if (!sw.pluginsActive) return;
  state.plugins.extractionSelectorNames.assign(sw.pluginSetup->extractionSelectors.size(), 0);
  if (sw.extractionSelectorsPresent) state.plugins.extractionTagNames.assign(kTagCount, 0);
  if (sw.extractionEnabled) state.plugins.extractedElements.reserve(capacity_hint);
  const PluginOptions& plugins = *sw.options->plugins;
  if (plugins.tagOverrides) index_overrides(state.plugins.overrideIndex, *plugins.tagOverrides);
  if (plugins.frontmatter && plugins.frontmatter->metaFields &&
      plugins.frontmatter->metaFields->size() > MetaIndex::kScanned) {
    for (const std::string& name : *plugins.frontmatter->metaFields) state.plugins.metaIndex.fields.insert(name);
  }
}

OpenDecision plugins_open(ConversionState& state, ElementFrame& frame) {
  OpenDecision decision;
  if (!state.switches.pluginsActive) return decision;
  if (state.switches.selectorMemo) update_memo(state, frame);

  // With extraction or front matter alone, every element keeps its markup.
  if (state.switches.markupUndecided) {
    if (state.switches.frontmatterEnabled) frontmatter_open(state, frame);
    frame.suppressed = false;
    return decision;
  }

  // Most elements kept no attribute: when the filter alone decides markup,
  // its selectors do, by the element's name and its ancestors.
  if (state.switches.filterAlone && !state.plugins.hiddenActive && frame.attributes.empty()) {
    const bool filtered_out = filtered_out_by_selectors(state, frame, CommonAttributes{});
    decision.filteredOut = decision.skipMarkup = filtered_out;
    if (state.switches.frontmatterEnabled) frontmatter_open(state, frame);
    frame.suppressed = filtered_out;
    return decision;
  }

  if (state.switches.tailwindEnabled) decision.skipMarkup = tailwind_open(state, frame);

  if (state.switches.filterEnabled) {
    const CommonAttributes common = state.plugins.hiddenActive || frame.attributes.empty()
                                        ? CommonAttributes{}
                                        : common_attributes(frame.attributes);
    if (state.plugins.hiddenActive) {
      decision.filteredOut = decision.skipMarkup = true;
    } else if (hidden_by_attributes(common)) {
      state.plugins.hiddenActive = true;
      state.plugins.hiddenDepth = state.elements.elementDepth;
      decision.filteredOut = decision.skipMarkup = true;
    } else if (!decision.skipMarkup) {
      decision.filteredOut = decision.skipMarkup = filtered_out_by_selectors(state, frame, common);
    }
  }

  if (state.switches.isolateMainEnabled && isolation_skips(state, frame)) decision.skipMarkup = true;

  if (state.switches.frontmatterEnabled) frontmatter_open(state, frame);

  // An element skipped only by isolation while the main content is still
  // being looked for keeps its text under the isolation text rule.
  if (decision.filteredOut || !decision.skipMarkup) {
    frame.suppressed = decision.filteredOut;
  } else {
    frame.suppressed = state.switches.isolateMainEnabled ? state.plugins.mainFound : true;
  }
  return decision;
}

void plugins_open_pushed(ConversionState& state) {
  const ElementFrame& frame = state.elements.elementStack.top();
  const std::string_view name = frame_name(frame);
  const SelectorSubject subject(name, frame.attributes);
  ExtractedElements& records = state.plugins.extractedElements;
  bool stored = false;
  uint32_t tag = 0;
  // The element's whole attribute list was read into the record list with
  // its tag, for all the records it opens.
  const uint32_t begin = records.listBegin();
  const uint32_t end = records.attributeCount();
  // Selectors and kTagTable names are interned once per conversion: `slot`
  // keeps the index + 1.
  const auto interned = [&records](uint32_t& slot, std::string_view text) {
    if (slot == 0) slot = records.intern(text) + 1;
    return slot - 1;
  };
  const PluginSetup& setup = *state.switches.pluginSetup;
  const auto& selectors = setup.extractionSelectors;
  size_t alternative_index = 0;
  for (size_t i = 0; i < selectors.size(); ++i) {
    const SelectorEntry& entry = selectors[i];
    bool matched = false;
    if (const Selector* compound = setup.extractionCompounds[i]) {
      // An entry of one compound, as most are.
      matched = selector_matches(*compound, subject);
      ++alternative_index;
    } else {
      const uint64_t* parent = parent_memo(state, state.elements.elementStack.size() - 1);
      for (const ComplexSelector& alternative : entry.alternatives) {
        const uint32_t first_bit = setup.extractionFirstBits[alternative_index++];
        if (matched) continue;
        matched = alternative.compounds.size() == 1
                      ? selector_matches(alternative.compounds.front(), subject)
                      : complex_matches(alternative, first_bit, subject, parent, setup.memoWords);
      }
    }
    if (!matched) continue;
    if (!stored) {
      stored = true;
      tag = frame.hasName ? records.intern(name) : interned(state.plugins.extractionTagNames[frame.tagId], name);
    }
    PendingExtraction& record = add_pending(state);
    record.selector = interned(state.plugins.extractionSelectorNames[i], entry.source);
    record.tagName = tag;
    record.attributesBegin = begin;
    record.attributesEnd = end;
    record.depth = state.elements.elementStack.size();
  }
  if (!stored) {
    records.dropList();
    return;
  }
  extraction_over(state, 0);
}

bool plugins_isolation_drops_text(const ConversionState& state) {
  if (state.plugins.mainFound) return state.plugins.mainClosed;
  if (state.plugins.headingFound) return state.plugins.footerReached;
  return state.elements.count(kHead) == 0;
}

bool plugins_capture_title_in_head(ConversionState& state, std::string_view run) {
  if (!state.switches.frontmatterEnabled || !state.plugins.inHead || state.elements.elementStack.empty()) return false;
  if (!is_known(state.elements.elementStack.top(), kTitle)) return false;
  // The title is decoded like any other text run, then trimmed.
  std::string_view title = trim_unicode(run);
  std::string decoded;
  if (title.find('&') != std::string_view::npos) {
    decode_references(run, decoded);
    title = trim_unicode(decoded);
  }
  if (!title.empty()) state.plugins.title.emplace(title);
  return true;
}

void plugins_text_styled_or_pending(ConversionState& state, std::string& run, bool& drop_text) {
  if (state.switches.tailwindEnabled && !state.elements.elementStack.empty()) {
    if (const TailwindStyle* style = state.elements.elementStack.top().tailwindStyle.get()) {
      if (style->hidden) {
        drop_text = true;
        if (state.plugins.pendingCount == 0) return;
      } else if (!drop_text && style->prefix) {
        tailwind_wrap(run, *style);
      }
    }
  }
  if (state.plugins.pendingCount == 0) return;
  // Every pending record takes a copy: nested matches multiply the text,
  // which the limit bounds before it is copied.
  if (run.size() > SIZE_MAX / state.plugins.pendingCount || extraction_over(state, run.size() * state.plugins.pendingCount)) return;
  state.plugins.pendingTextBytes += run.size() * state.plugins.pendingCount;
  state.plugins.extractionText += run;
}

void plugins_complete_extractions(ConversionState& state) {
  auto& pending = state.plugins.pendingExtractions;
  const size_t depth = state.elements.elementStack.size();
  // Records are made in the order their elements open, and complete when
  // those close, so the pending list stays ordered by depth (the removal
  // below only reorders records of the deepest element): the records of
  // the closing element are the last ones, and the walk starts at them
  // rather than at the front.
  size_t i = state.plugins.pendingCount;
  while (i > 0 && pending[i - 1].depth >= depth) --i;
  while (i < state.plugins.pendingCount) {
    if (pending[i].depth != depth) {
      ++i;
      continue;
    }
    // Swap-remove: the last pending record takes this place and the same
    // index is examined again.
    complete_extraction(state, pending[i]);
    --state.plugins.pendingCount;
    if (i != state.plugins.pendingCount) std::swap(pending[i], pending[state.plugins.pendingCount]);
  }
}

void plugins_close_steps(ConversionState& state, const ElementFrame& popped) {
  if (state.plugins.hiddenActive && popped.depthAtOpen == state.plugins.hiddenDepth) state.plugins.hiddenActive = false;
  if (state.switches.isolateMainEnabled && is_known(popped, kMain) && state.plugins.mainFound &&
      !state.plugins.mainClosed) {
    state.plugins.mainClosed = true;
  }
  if (state.switches.frontmatterEnabled && is_known(popped, kHead) && state.plugins.inHead) {
    state.plugins.inHead = false;
    const size_t start = document_offset(state);
    write_frontmatter_block(state);
    // Up to the closing "---": a later trim of trailing white space may
    // take the blank line after it.
    const size_t end = document_offset(state);
    state.plugins.mainContent.frontmatterStart = start;
    state.plugins.mainContent.frontmatterEnd = end > start ? end - 2 : start;
  }
  // The closed element's style goes back to the pool for the next one.
  if (popped.tailwindStyle && &state.elements.elementStack.popped() == &popped) {
    state.plugins.tailwindStylePool.push_back(std::move(state.elements.elementStack.popped().tailwindStyle));
  }
}

void plugins_result(ConversionState& state, ConversionResult& result) {
  if (state.switches.extractionEnabled && !state.plugins.extractedElements.empty()) {
    result.extracted = std::move(state.plugins.extractedElements);
  }
  if (state.switches.frontmatterEnabled) result.frontmatter = frontmatter_result(state);
}

std::vector<std::pair<std::string, std::string>> frontmatter_result(const ConversionState& state) {
  std::vector<std::pair<std::string, std::string>> result;
  if (state.plugins.title) result.emplace_back("title", *state.plugins.title);
  result.insert(result.end(), state.plugins.metaEntries.begin(), state.plugins.metaEntries.end());
  const FrontmatterOptions* options = frontmatter_options(state);
  if (options && options->additionalFields) {
    for (const auto& field : *options->additionalFields) {
      if (!skipped_field(field.first)) result.push_back(field);
    }
  }
  return result;
}

const TagOverride* find_override(const ConversionState& state, std::string_view name) {
  if (!state.switches.tagOverridesPresent) return nullptr;
  const OverrideIndex& index = state.plugins.overrideIndex;
  if (const int tag = lookup_tag(name); tag != kTagUnknown) return index.byTag[static_cast<size_t>(tag)];
  if (!index.othersByName.empty()) {
    const auto it = index.othersByName.find(name);
    return it == index.othersByName.end() ? nullptr : it->second;
  }
  for (const TagOverride* o : index.others) {
    if (o->name == name) return o;
  }
  return nullptr;
}

const TagOverride* find_override_by_tag(const ConversionState& state, TagId tag) {
  return state.switches.tagOverridesPresent ? state.plugins.overrideIndex.byTag[tag] : nullptr;
}

const TagOverride* find_frame_override(const ConversionState& state, const ElementFrame& frame) {
  if (frame.known && !frame.hasName) return find_override_by_tag(state, frame.tagId);
  return find_override(state, frame_name(frame));
}

}  // namespace brivel
