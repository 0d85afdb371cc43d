#include "selector.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brivel {
namespace {

// A byte that can neither end a white space character nor start one, so
// no token boundary lies next to it.
bool is_ascii_word_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x80 && !((b >= 0x09 && b <= 0x0D) || b == 0x20);
}

// Values of a Contains test and tokens of a class or "~=" test at least
// this long are searched in linear time; shorter ones by the library's
// search, whose cost is bounded by this length times the text's.
constexpr size_t kBorderSearchFrom = 8;

bool has_token_walk(std::string_view list, std::string_view token) {
  bool found = false;
  for_each_unicode_token(list, [&](std::string_view t) { return found = (t == token); });
  return found;
}

// Whether `token` is one of the white-space separated tokens of `list`.
bool has_token(std::string_view list, std::string_view token) {
  if (token.empty()) return false;  // tokens are never empty
  // The search for pieces below repeats for each piece found, which a long
  // token would make cost its length for every byte of the list: such a
  // token goes straight to the walk over the tokens.
  if (token.size() >= kBorderSearchFrom) return has_token_walk(list, token);
  // A token of the list is a piece of it whose neighbours are white space
  // (or the ends): pieces next to a plain ASCII byte are not tokens, and
  // most lists have no other piece, often not even one.
  bool candidate = false;
  for (size_t at = list.find(token); at != std::string_view::npos; at = list.find(token, at + 1)) {
    const size_t after = at + token.size();
    if ((at == 0 || !is_ascii_word_byte(list[at - 1])) && (after == list.size() || !is_ascii_word_byte(list[after]))) {
      candidate = true;
      break;
    }
  }
  return candidate && has_token_walk(list, token);
}

// Whether `pattern` occurs in `text`, in time linear in the two: the
// failure function (`borders`) says how far a partial match can fall back
// without reading a byte of the text twice. Where no match is under way,
// the first byte of the pattern is looked for by memchr.
bool contains_linear(std::string_view text, std::string_view pattern, const std::vector<uint32_t>& borders) {
  const size_t n = text.size();
  const size_t m = pattern.size();
  if (m > n) return false;
  size_t matched = 0;
  for (size_t i = 0; i < n; ++i) {
    if (matched == 0) {
      if (n - i < m) return false;
      const void* next = std::memchr(text.data() + i, pattern[0], n - i - m + 1);
      if (next == nullptr) return false;
      i = static_cast<size_t>(static_cast<const char*>(next) - text.data());
    }
    while (matched > 0 && text[i] != pattern[matched]) matched = borders[matched - 1];
    if (text[i] == pattern[matched]) ++matched;
    if (matched == m) return true;
  }
  return false;
}

// Whether a short `pattern` (shorter than kBorderSearchFrom) occurs in
// `text`: its first byte by memchr, then the few others compared in place;
// at most the pattern's length per byte of text.
bool contains_short(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return true;
  if (pattern.size() > text.size()) return false;
  const char* at = text.data();
  const char* const last = text.data() + (text.size() - pattern.size());
  const size_t m = pattern.size();
  while (at <= last) {
    at = static_cast<const char*>(std::memchr(at, pattern[0], static_cast<size_t>(last - at) + 1));
    if (at == nullptr) return false;
    size_t k = 1;
    while (k < m && at[k] == pattern[k]) ++k;
    if (k == m) return true;
    ++at;
  }
  return false;
}

bool passes(AttributeOperator op, std::string_view v, std::string_view s) {
  switch (op) {
    case AttributeOperator::None: return true;
    case AttributeOperator::Equals: return v == s;
    case AttributeOperator::Prefix: return v.starts_with(s);
    case AttributeOperator::Suffix: return v.ends_with(s);
    case AttributeOperator::Contains: return contains_short(v, s);
    case AttributeOperator::Word: return !s.empty() && has_token(v, s);
    case AttributeOperator::Dash:
      return v == s || (v.size() > s.size() && v.starts_with(s) && v[s.size()] == '-');
  }
  return false;
}

bool simple_matches(const SimpleSelector& part, const SelectorSubject& subject) {
  switch (part.kind) {
    case SimpleSelector::Kind::Tag: return subject.tagName == part.name;
    case SimpleSelector::Kind::Id: return subject.id() && *subject.id() == part.name;
    case SimpleSelector::Kind::Class:
      return !part.name.empty() && subject.classes() && has_token(*subject.classes(), part.name);
    case SimpleSelector::Kind::Attribute: {
      const std::string_view* value = find_attribute(subject.attributes, part.name);
      if (value == nullptr) return false;
      // Only a long Contains value has borders.
      if (!part.borders.empty()) return contains_linear(*value, part.value, part.borders);
      return passes(part.op, *value, part.value);
    }
  }
  return false;
}

constexpr char kFoldBit = 0x20;

char fold(char c) { return static_cast<char>(c | kFoldBit); }

// What one part needs of the attribute text.
enum class PartNeed : uint8_t {
  Nothing,  // reads no attribute (a tag name)
  Needle,   // the text must contain the needle
  Never,    // no element matches the part
  Unknown,  // no needle can stand for it
};

// A needle and whether its occurrences in a matching element's text are
// bounded (see AttributeScreen::add_needle).
struct PartNeedle {
  std::string_view text;
  bool before = false;
  bool after = false;
};

PartNeed part_need(const SimpleSelector& part, PartNeedle& needle) {
  switch (part.kind) {
    case SimpleSelector::Kind::Tag: return PartNeed::Nothing;
    case SimpleSelector::Kind::Class:
      if (part.name.empty()) return PartNeed::Never;
      needle = {part.name, true, true};  // a token of the value
      return PartNeed::Needle;
    case SimpleSelector::Kind::Id:
      // The whole value, or the name of an empty one.
      needle = {part.name.empty() ? std::string_view("id") : std::string_view(part.name), true, true};
      return PartNeed::Needle;
    case SimpleSelector::Kind::Attribute: {
      if (part.op == AttributeOperator::Word && part.value.empty()) return PartNeed::Never;
      if (part.name.empty()) return PartNeed::Unknown;
      // The attribute's name, or the value the test looks for inside its
      // value (every operator's value is a piece of a passing value),
      // whichever is longer. The value is bounded where the operator puts
      // it at an end of the value or of one of its tokens.
      needle = {part.name, true, true};
      if (part.op != AttributeOperator::None && part.value.size() > needle.text.size()) {
        const AttributeOperator op = part.op;
        const bool whole = op == AttributeOperator::Equals || op == AttributeOperator::Word;
        needle = {part.value, whole || op == AttributeOperator::Prefix || op == AttributeOperator::Dash,
                  whole || op == AttributeOperator::Suffix};
      }
      return PartNeed::Needle;
    }
  }
  return PartNeed::Unknown;
}

// A byte that can stand next to a needle's occurrence inside a name, token
// or value, but never at its edge.
bool is_inner_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return is_ascii_alpha(b) || is_ascii_digit(b) || b == '-' || b == '_';
}

}  // namespace

void AttributeScreen::add_selector(const Selector& selector) {
  const auto parts = selector.compound ? std::span<const SimpleSelector>(selector.parts)
                                       : std::span<const SimpleSelector>(&selector.simple, 1);
  // Every part must match, so any part's needle will do: the longest.
  PartNeedle best;
  bool unknown = false;
  for (const SimpleSelector& part : parts) {
    PartNeedle needle;
    switch (part_need(part, needle)) {
      case PartNeed::Nothing: break;
      case PartNeed::Never: return;
      case PartNeed::Unknown: unknown = true; break;
      case PartNeed::Needle:
        if (needle.text.size() > best.text.size()) best = needle;
        break;
    }
  }
  if (!best.text.empty()) {
    add_needle(best.text, best.before, best.after);
  } else if (unknown) {
    always_ = true;
  }
}

void AttributeScreen::add_needle(std::string_view needle, bool bounded_before, bool bounded_after) {
  if (needle.empty()) {
    always_ = true;
    return;
  }
  if (needle.size() == 1) {
    const char c = fold(needle[0]);
    if (singles_.find(c) == std::string::npos) singles_.push_back(c);
    return;
  }
  if (needles_.empty()) {
    // Room for a typical set of selectors at once.
    needles_.reserve(16);
    texts_.reserve(256);
  }
  Needle added;
  added.start = static_cast<uint32_t>(texts_.size());
  added.size = static_cast<uint32_t>(needle.size());
  added.boundedBefore = bounded_before;
  added.boundedAfter = bounded_after;
  texts_.append(needle);
  for (size_t k = added.start; k < texts_.size(); ++k) texts_[k] = fold(texts_[k]);
  needles_.push_back(added);
}

namespace {

// Roughly how often a folded byte turns up in attribute text, per thousand
// bytes: class names, ids, inline styles, URLs and path data.
constexpr int byte_frequency_of(unsigned char c) {
  switch (c) {
    case 'e': case 'a': case 't': case 's': case ' ': case '"': return 50;
    case 'l': case 'i': case 'c': case 'o': case '-': case '.': return 36;
    case 'n': case 'r': case 'd': case '=': return 27;
    case 'm': case 'p': return 20;
    case 'h': case 'u': case 'b': case 'f': case 'g': return 13;
    case 'y': case 'w': case 'v': case 'x': case 0x7F: case '/': case ';': case ':': return 8;  // 0x7F: '_'
    case 'k': case 'q': case 'j': case 'z': case ',': case '%': case '&': case '(': case ')': case '\'': return 4;
    default: return (c >= '0' && c <= '9') ? 18 : 1;
  }
}

constexpr std::array<uint8_t, 256> make_frequencies() {
  std::array<uint8_t, 256> table{};
  for (size_t b = 0; b < 256; ++b) table[b] = static_cast<uint8_t>(byte_frequency_of(static_cast<unsigned char>(b)));
  return table;
}
constexpr std::array<uint8_t, 256> kByteFrequency = make_frequencies();

// What looking for a window pair costs per byte of text, in millionths of a
// candidate check: the pair's share of the sixteen-byte comparisons, plus
// how often the pair turns up (neighbouring letters together more often
// than their frequencies say) times the check that follows.
constexpr uint32_t kPairSearchCost = 7500;
constexpr uint32_t kPairCorrelation = 3;

uint32_t pair_cost(char a, char b) {
  return kPairSearchCost + kPairCorrelation * kByteFrequency[static_cast<unsigned char>(a)] *
                               kByteFrequency[static_cast<unsigned char>(b)];
}

// Buckets for counting the needles that hold each pair.
constexpr size_t kPairSlots = 512;

// A pair's two bytes as one number.
uint16_t pair_key(char a, char b) {
  return static_cast<uint16_t>(static_cast<unsigned char>(a) << 8 | static_cast<unsigned char>(b));
}

size_t pair_slot(char a, char b) {
  return (static_cast<unsigned char>(a) * 37u + static_cast<unsigned char>(b)) % kPairSlots;
}

}  // namespace

void AttributeScreen::seal() {
  // Nothing to look for, or a test that cannot be screened.
  if ((singles_.empty() && needles_.empty()) || always_) return;
  // A character reference can spell any value.
  if (singles_.find('&') == std::string::npos) singles_.push_back('&');
  // A needle that holds one of the single bytes, or another needle found
  // anywhere, adds nothing, nor does one that equals another with no more
  // bounds. Dropping them only saves work while searching: a screen that
  // keeps them gives the same answers. So the search for needles inside
  // others, which compares every pair, is left out for a large set, and
  // equal texts are found by sorting.
  std::array<bool, 256> is_single{};
  for (const char c : singles_) is_single[static_cast<unsigned char>(c)] = true;
  const auto holds_single = [&](std::string_view text) {
    for (const char c : text) {
      if (is_single[static_cast<unsigned char>(c)]) return true;
    }
    return false;
  };
  std::vector<uint32_t> order(needles_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    const std::string_view tx = text_of(needles_[x]);
    const std::string_view ty = text_of(needles_[y]);
    return tx != ty ? tx < ty : x < y;
  });
  std::vector<bool> redundant(needles_.size(), false);
  for (size_t g = 0; g < order.size();) {
    size_t end = g + 1;
    while (end < order.size() && text_of(needles_[order[end]]) == text_of(needles_[order[g]])) ++end;
    // Equal texts: a needle with a looser one beside it goes (of two as
    // loose, the later one). Four kinds of bounds leave at most four.
    std::vector<uint32_t> kinds;
    for (size_t k = g; k < end; ++k) {
      const uint32_t i = order[k];
      const Needle& a = needles_[i];
      bool dropped = false;
      for (const uint32_t j : kinds) {
        const Needle& b = needles_[j];
        const bool b_looser = (a.boundedBefore || !b.boundedBefore) && (a.boundedAfter || !b.boundedAfter);
        if (b_looser) dropped = true;
      }
      if (dropped) {
        redundant[i] = true;
        continue;
      }
      // Those looser than this one were kept above; those tighter go.
      for (const uint32_t j : kinds) {
        const Needle& b = needles_[j];
        const bool a_looser = (b.boundedBefore || !a.boundedBefore) && (b.boundedAfter || !a.boundedAfter);
        if (a_looser) redundant[j] = true;
      }
      std::erase_if(kinds, [&](uint32_t j) { return redundant[j]; });
      kinds.push_back(i);
    }
    g = end;
  }
  constexpr size_t kPairwiseLimit = 64;
  std::vector<Needle> kept;
  kept.reserve(needles_.size());
  for (size_t i = 0; i < needles_.size(); ++i) {
    const Needle& a = needles_[i];
    const std::string_view a_text = text_of(a);
    if (redundant[i] || holds_single(a_text)) continue;
    bool inside = false;
    for (size_t j = 0; needles_.size() <= kPairwiseLimit && j < needles_.size() && !inside; ++j) {
      const Needle& b = needles_[j];
      inside = j != i && b.size < a.size && !b.boundedBefore && !b.boundedAfter &&
               a_text.find(text_of(b)) != std::string_view::npos;
    }
    if (!inside) kept.push_back(a);
  }
  needles_ = std::move(kept);

  // Each needle is looked for by one of its pairs of neighbouring bytes (its
  // windows). Fewer pairs make the search cheaper, rarer ones leave fewer
  // candidates to check, so needles share a pair where they can: in turn, a
  // needle that no chosen pair covers picks the window whose cost, shared
  // among the uncovered needles that hold it, is lowest, and every
  // uncovered needle holding that pair takes it.
  std::array<uint32_t, kPairSlots> holders{};
  const auto count_windows = [&](const Needle& needle, int delta) {
    const std::string_view text = text_of(needle);
    for (size_t w = 0; w + 1 < text.size(); ++w) holders[pair_slot(text[w], text[w + 1])] += delta;
  };
  for (const Needle& needle : needles_) count_windows(needle, 1);
  constexpr uint32_t kNoPair = UINT32_MAX;
  for (Needle& needle : needles_) needle.pair = kNoPair;
  // Every window of every needle, by pair, then needle, then offset: the
  // needles holding a chosen pair are found without a walk over all of
  // them, so that choosing the pairs stays linear in the needles' text
  // (plus the sort).
  struct Window {
    uint16_t pair;  // its two bytes
    uint32_t needle;
    uint32_t offset;
  };
  std::vector<Window> windows;
  for (size_t i = 0; i < needles_.size(); ++i) {
    const std::string_view text = text_of(needles_[i]);
    for (size_t w = 0; w + 1 < text.size(); ++w) {
      windows.push_back({pair_key(text[w], text[w + 1]), static_cast<uint32_t>(i), static_cast<uint32_t>(w)});
    }
  }
  std::sort(windows.begin(), windows.end(), [](const Window& x, const Window& y) {
    if (x.pair != y.pair) return x.pair < y.pair;
    return x.needle != y.needle ? x.needle < y.needle : x.offset < y.offset;
  });
  std::vector<std::pair<char, char>> pairs;
  pairs.reserve(needles_.size());
  for (size_t i = 0; i < needles_.size(); ++i) {
    if (needles_[i].pair != kNoPair) continue;
    const std::string_view text = text_of(needles_[i]);
    size_t best = 0;
    uint64_t best_cost = 0;
    uint64_t best_holders = 0;
    for (size_t w = 0; w + 1 < text.size(); ++w) {
      const uint64_t cost = pair_cost(text[w], text[w + 1]);
      const uint64_t count = holders[pair_slot(text[w], text[w + 1])];  // this needle among them
      if (w == 0 || cost * best_holders < best_cost * count) {
        best = w;
        best_cost = cost;
        best_holders = count;
      }
    }
    const char first = text[best];
    const char second = text[best + 1];
    const auto index = static_cast<uint32_t>(pairs.size());
    pairs.emplace_back(first, second);
    // Every needle not yet covered that holds the pair takes it, at its
    // first window of that pair (the needles before this one are all
    // covered).
    const uint16_t key = pair_key(first, second);
    auto it = std::lower_bound(windows.begin(), windows.end(), key,
                               [](const Window& x, uint16_t k) { return x.pair < k; });
    for (; it != windows.end() && it->pair == key; ++it) {
      Needle& other = needles_[it->needle];
      if (other.pair != kNoPair) continue;
      other.pair = index;
      other.window = it->offset;
      count_windows(other, -1);
    }
  }
  for (Needle& needle : needles_) {
    if (needle.size < 4) continue;
    const size_t w = needle.window;
    needle.probeOffset = static_cast<uint32_t>(w >= 4 ? w - 4 : std::min<size_t>(w + 2, needle.size - 4));
    std::memcpy(&needle.probe, texts_.data() + needle.start + needle.probeOffset, 4);
  }

  // Needles grouped by pair bit.
  std::sort(needles_.begin(), needles_.end(),
            [](const Needle& a, const Needle& b) { return a.pair % kPairBits < b.pair % kPairBits; });
  bitStarts_.fill(0);
  for (const Needle& needle : needles_) ++bitStarts_[needle.pair % kPairBits + 1];
  for (size_t k = 0; k < kPairBits; ++k) bitStarts_[k + 1] += bitStarts_[k];

  // Both raw bytes that fold to a folded byte get its bits.
  masks_.assign(4 * 256, 0);
  const auto mark = [this](size_t table, char folded, uint32_t bit) {
    const auto b = static_cast<unsigned char>(folded);
    masks_[table + b] |= bit;
    masks_[table + (b & ~static_cast<unsigned char>(kFoldBit))] |= bit;
  };
  for (const char c : singles_) mark(kFirstMasks, c, kSingleBit);
  std::fill(masks_.begin() + kSecondMasks, masks_.end(), kSingleBit);
  for (size_t k = 0; k < pairs.size(); ++k) {
    const uint32_t bit = 1u << (k % kPairBits);
    mark(kFirstMasks, pairs[k].first, bit);
    mark(kSecondMasks, pairs[k].second, bit);
  }
  // The bytes each pair's needles allow beside it: the needle's own byte
  // there, or, at the needle's edge, any byte (only one that is not inner
  // when the edge is bounded).
  const auto mark_edge = [this](size_t table, bool bounded, uint32_t bit) {
    for (size_t b = 0; b < 256; ++b) {
      if (!bounded || !is_inner_byte(static_cast<char>(b))) masks_[table + b] |= bit;
    }
  };
  for (const Needle& needle : needles_) {
    const uint32_t bit = 1u << (needle.pair % kPairBits);
    const char* text = texts_.data() + needle.start;
    if (needle.window > 0) {
      mark(kBeforeMasks, text[needle.window - 1], bit);
    } else {
      mark_edge(kBeforeMasks, needle.boundedBefore, bit);
    }
    if (needle.window + 2 < needle.size) {
      mark(kAfterMasks, text[needle.window + 2], bit);
    } else {
      mark_edge(kAfterMasks, needle.boundedAfter, bit);
    }
  }
#if defined(__SSE2__)
  if (singles_.size() <= kVectorSingles && pairs.size() <= kVectorPairs) {
    search_ = static_cast<uint8_t>(pairs.size() + (singles_.size() > 1 ? kManySingles : 0));
    // Unused slots repeat the first single.
    for (size_t k = 0; k < kVectorSingles; ++k) {
      singleVectors_[k] = _mm_set1_epi8(singles_[k < singles_.size() ? k : 0]);
    }
    for (size_t k = 0; k < pairs.size(); ++k) {
      firstVectors_[k] = _mm_set1_epi8(pairs[k].first);
      secondVectors_[k] = _mm_set1_epi8(pairs[k].second);
    }
  }
#endif
}

bool AttributeScreen::needle_at(const Needle& needle, const char* data, size_t n, size_t start) const {
  if (needle.size > n - start) return false;
  if (needle.size >= 4) {
    uint32_t word;
    std::memcpy(&word, data + start + needle.probeOffset, 4);
    if ((word | 0x20202020u) != needle.probe) return false;
  }
  const char* text = texts_.data() + needle.start;
  for (size_t k = 0; k < needle.size; ++k) {
    if (fold(data[start + k]) != text[k]) return false;
  }
  if (needle.boundedBefore && start > 0 && is_inner_byte(data[start - 1])) return false;
  const size_t end = start + needle.size;
  return !(needle.boundedAfter && end < n && is_inner_byte(data[end]));
}

uint32_t AttributeScreen::bits_at(const char* data, size_t n, size_t at) const {
  const uint32_t* masks = masks_.data();
  uint32_t bits = masks[kFirstMasks + static_cast<unsigned char>(data[at])];
  if (at + 1 >= n) return bits & kSingleBit;
  bits &= masks[kSecondMasks + static_cast<unsigned char>(data[at + 1])];
  return bits & neighbour_bits(data, n, at);
}

uint32_t AttributeScreen::neighbour_bits(const char* data, size_t n, size_t at) const {
  const uint32_t* masks = masks_.data();
  const uint32_t before = at > 0 ? masks[kBeforeMasks + static_cast<unsigned char>(data[at - 1])] : ~0u;
  const uint32_t after = at + 2 < n ? masks[kAfterMasks + static_cast<unsigned char>(data[at + 2])] : ~0u;
  return before & after;
}

bool AttributeScreen::hit_at(const char* data, size_t n, size_t at, uint32_t bits) const {
  if ((bits & kSingleBit) != 0) return true;
  for (; bits != 0; bits &= bits - 1) {
    const auto k = static_cast<size_t>(std::countr_zero(bits));
    for (uint32_t i = bitStarts_[k]; i < bitStarts_[k + 1]; ++i) {
      const Needle& needle = needles_[i];
      if (at >= needle.window && needle_at(needle, data, n, at - needle.window)) return true;
    }
  }
  return false;
}

bool AttributeScreen::search_bytes(const char* data, size_t n) const {
  if (masks_.empty()) return true;  // not sealed
  // A position is a candidate when its first mask and the next byte's
  // second mask share a bit.
  const uint32_t* first = masks_.data() + kFirstMasks;
  const uint32_t* second = masks_.data() + kSecondMasks;
  uint32_t current = first[static_cast<unsigned char>(data[0])];
  for (size_t at = 0; at + 1 < n; ++at) {
    const auto next = static_cast<unsigned char>(data[at + 1]);
    uint32_t bits = current & second[next];
    if (bits != 0) bits &= neighbour_bits(data, n, at);
    if (bits != 0 && hit_at(data, n, at, bits)) return true;
    current = first[next];
  }
  return (current & kSingleBit) != 0;
}

#if defined(__SSE2__)
template <uint8_t Kind>
bool AttributeScreen::search_vectors_of(const char* data, size_t n) const {
  // Sixteen positions at a time: a position is a candidate when its byte
  // is a single-byte needle, or it and the next byte are a window pair.
  // Candidates are then checked whole.
  constexpr size_t kPairs = Kind % kManySingles;
  constexpr bool kMany = Kind >= kManySingles;
  const __m128i fold_bits = _mm_set1_epi8(kFoldBit);
  const auto candidates = [&](const char* q) {
    const __m128i x = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), fold_bits);
    __m128i hits = _mm_cmpeq_epi8(x, singleVectors_[0]);
    if constexpr (kMany) {
      hits = _mm_or_si128(hits, _mm_or_si128(_mm_cmpeq_epi8(x, singleVectors_[1]),
                                              _mm_or_si128(_mm_cmpeq_epi8(x, singleVectors_[2]),
                                                           _mm_cmpeq_epi8(x, singleVectors_[3]))));
    }
    if constexpr (kPairs > 0) {
      const __m128i y = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1)), fold_bits);
      for (size_t k = 0; k < kPairs; ++k) {
        const __m128i pair = _mm_and_si128(_mm_cmpeq_epi8(x, firstVectors_[k]), _mm_cmpeq_epi8(y, secondVectors_[k]));
        hits = _mm_or_si128(hits, pair);
      }
    }
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  };
  // Most candidates fail on the bytes around them, looked up here; the
  // needles themselves are compared only for the rest.
  const auto check = [&](size_t p, unsigned mask) {
    for (; mask != 0; mask &= mask - 1) {
      const size_t at = p + static_cast<size_t>(std::countr_zero(mask));
      const uint32_t bits = bits_at(data, n, at);
      if (bits != 0 && hit_at(data, n, at, bits)) return true;
    }
    return false;
  };
  if (n < 17) {
    // The text, padded with zeros: the fixed-size copies overlap to cover
    // any length without a library call. A pair that the padding seems to
    // finish at the last position is dropped by the check.
    alignas(16) char padded[32] = {};
    if (n >= 8) {
      std::memcpy(padded, data, 8);
      std::memcpy(padded + n - 8, data + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(padded, data, 4);
      std::memcpy(padded + n - 4, data + n - 4, 4);
    } else {
      for (size_t k = 0; k < n; ++k) padded[k] = data[k];
    }
    // Positions past the text are dropped.
    const unsigned mask = candidates(padded) & ((1u << n) - 1);
    return mask != 0 && check(0, mask);
  }
  // Blocks of sixteen positions up to the last one, which starts seventeen
  // bytes before the end (its second load ends there) and overlaps the
  // block before it: of its positions, those from p on are new. The text's
  // last position, which only a single-byte needle can take, comes after.
  const size_t last = n - 17;
  size_t p = 0;
  for (; p < last; p += 16) {
    const unsigned mask = candidates(data + p);
    if (mask != 0 && check(p, mask)) return true;
  }
  const unsigned mask = candidates(data + last) >> (p - last);
  if (mask != 0 && check(p, mask)) return true;
  return (masks_[kFirstMasks + static_cast<unsigned char>(data[n - 1])] & kSingleBit) != 0;
}
#endif

bool AttributeScreen::search(const char* data, size_t n) const {
  if (singles_.empty()) return false;  // nothing to look for
  switch (search_) {
#if defined(__SSE2__)
    case 0: return search_vectors_of<0>(data, n);
    case 1: return search_vectors_of<1>(data, n);
    case 2: return search_vectors_of<2>(data, n);
    case 3: return search_vectors_of<3>(data, n);
    case 4: return search_vectors_of<4>(data, n);
    case 5: return search_vectors_of<5>(data, n);
    case 6: return search_vectors_of<6>(data, n);
    case 7: return search_vectors_of<7>(data, n);
    case 8: return search_vectors_of<8>(data, n);
    case kManySingles + 0: return search_vectors_of<kManySingles + 0>(data, n);
    case kManySingles + 1: return search_vectors_of<kManySingles + 1>(data, n);
    case kManySingles + 2: return search_vectors_of<kManySingles + 2>(data, n);
    case kManySingles + 3: return search_vectors_of<kManySingles + 3>(data, n);
    case kManySingles + 4: return search_vectors_of<kManySingles + 4>(data, n);
    case kManySingles + 5: return search_vectors_of<kManySingles + 5>(data, n);
    case kManySingles + 6: return search_vectors_of<kManySingles + 6>(data, n);
    case kManySingles + 7: return search_vectors_of<kManySingles + 7>(data, n);
    case kManySingles + 8: return search_vectors_of<kManySingles + 8>(data, n);
#endif
    default: return search_bytes(data, n);
  }
}

namespace {

// White space between the parts of a selector (the text's ends are
// trimmed of the Unicode set beforehand).
bool is_selector_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A byte that may be part of a name written without escapes: ASCII
// letters, digits, '-', '_', and the bytes of characters outside ASCII.
bool is_name_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x80 || is_ascii_alpha(b) || is_ascii_digit(b) || b == '-' || b == '_';
}

bool is_hex_digit(char c) {
  const auto b = static_cast<unsigned char>(c);
  return is_ascii_digit(b) || ((b | 0x20) >= 'a' && (b | 0x20) <= 'f');
}

void append_code_point(std::string& out, uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void lower_ascii(std::string& text) {
  for (char& c : text) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
}

std::vector<uint32_t> borders_of(std::string_view pattern) {
  std::vector<uint32_t> borders(pattern.size(), 0);
  uint32_t k = 0;
  for (size_t i = 1; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = borders[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    borders[i] = k;
  }
  return borders;
}

// A recursive-descent parser over the trimmed text; offsets in errors are
// those of the text as the caller gave it.
class SelectorParser {
 public:
  SelectorParser(std::string_view text, size_t base) : text_(text), base_(base) {}

  ParsedSelector run() {
    ParsedSelector result;
    for (;;) {
      ComplexSelector complex;
      if (!parse_complex(complex)) break;
      result.alternatives.push_back(std::move(complex));
      skip_space();
      if (at_end()) return result;
      // parse_complex stops only at the end or at a comma.
      ++pos_;
      skip_space();
      if (at_end() || peek() == ',') {
        fail("a selector must follow ','");
        break;
      }
    }
    result.alternatives.clear();
    result.error = std::move(error_);
    return result;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip_space() {
    while (!at_end() && is_selector_space(peek())) ++pos_;
  }
  bool fail(std::string reason) { return fail_at(pos_, std::move(reason)); }
  bool fail_at(size_t at, std::string reason) {
    if (!error_) error_ = SelectorError{base_ + at, std::move(reason)};
    return false;
  }
  // Why the character at pos_ cannot go on a selector.
  bool fail_unexpected() {
    if (at_end()) return fail("a selector was expected");
    const char c = peek();
    switch (c) {
      case ':': return fail("pseudo-classes and pseudo-elements are not supported");
      case '+':
      case '~': return fail(std::string("the '") + c + "' combinator is not supported (only descendant and '>')");
      case '|': return fail("namespaces are not supported");
      case ',': return fail("a selector must come before ','");
      case '>': return fail("a selector must come before '>'");
      default: break;
    }
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return fail("unexpected control character");
    return fail(std::string("unexpected '") + c + "'");
  }

  bool parse_complex(ComplexSelector& complex) {
    Selector compound;
    if (!parse_compound(compound)) return false;
    complex.compounds.push_back(std::move(compound));
    for (;;) {
      const size_t before = pos_;
      skip_space();
      if (at_end() || peek() == ',') return true;
      Combinator combinator = Combinator::Descendant;
      if (peek() == '>') {
        ++pos_;
        skip_space();
        if (at_end() || peek() == ',' || peek() == '>') return fail("a selector must follow '>'");
        combinator = Combinator::Child;
      } else if (pos_ == before || peek() == '+' || peek() == '~') {
        return fail_unexpected();
      }
      if (!parse_compound(compound)) return false;
      complex.combinators.push_back(combinator);
      complex.compounds.push_back(std::move(compound));
    }
  }

  bool parse_compound(Selector& selector) {
    std::vector<SimpleSelector> parts;
    bool universal = false;
    if (!at_end() && peek() == '*') {
      ++pos_;
      universal = true;
    } else if (!at_end() && (is_name_byte(peek()) || peek() == '\\')) {
      SimpleSelector tag;
      if (!read_name(tag.name)) return false;
      lower_ascii(tag.name);
      parts.push_back(std::move(tag));
    }
    while (!at_end()) {
      const char c = peek();
      if (c == '#' || c == '.') {
        ++pos_;
        SimpleSelector part;
        part.kind = c == '#' ? SimpleSelector::Kind::Id : SimpleSelector::Kind::Class;
        if (!read_name(part.name)) return false;
        if (part.name.empty()) return fail(std::string("a name must follow '") + c + "'");
        parts.push_back(std::move(part));
      } else if (c == '[') {
        SimpleSelector part;
        if (!parse_attribute(part)) return false;
        parts.push_back(std::move(part));
      } else if (is_selector_space(c) || c == ',' || c == '>' || c == '+' || c == '~') {
        break;
      } else {
        return fail_unexpected();
      }
    }
    if (!universal && parts.empty()) return fail_unexpected();
    selector = Selector{};
    if (parts.size() == 1) {
      selector.simple = std::move(parts.front());
    } else {
      selector.compound = true;  // no part: `*`
      selector.parts = std::move(parts);
    }
    return true;
  }

  // A name with its escapes resolved (possibly empty).
  bool read_name(std::string& out) {
    while (!at_end()) {
      const char c = peek();
      if (c == '\\') {
        if (!read_escape(out)) return false;
      } else if (is_name_byte(c)) {
        out.push_back(c);
        ++pos_;
      } else {
        break;
      }
    }
    return true;
  }

  // At a backslash: "\" and up to six hex digits (and one white space
  // after them) give that character; "\" and any other character gives
  // the character itself.
  bool read_escape(std::string& out) {
    ++pos_;
    if (at_end()) return fail("an escape must not end the selector");
    if (is_hex_digit(peek())) {
      uint32_t cp = 0;
      for (int n = 0; n < 6 && !at_end() && is_hex_digit(peek()); ++n, ++pos_) {
        const auto b = static_cast<unsigned char>(peek());
        cp = cp * 16 + (is_ascii_digit(b) ? b - '0' : (b | 0x20) - 'a' + 10);
      }
      append_code_point(out, cp);
      if (!at_end() && is_selector_space(peek())) ++pos_;
      return true;
    }
    if (peek() == '\n' || peek() == '\r' || peek() == '\f') return fail("a line break cannot be escaped here");
    out.push_back(peek());
    ++pos_;
    return true;
  }

  bool parse_attribute(SimpleSelector& part) {
    const size_t open = pos_;
    ++pos_;  // '['
    part.kind = SimpleSelector::Kind::Attribute;
    skip_space();
    if (!read_name(part.name)) return false;
    if (part.name.empty()) {
      if (at_end()) return fail_at(open, "'[' is not closed");
      return fail("an attribute name must follow '['");
    }
    lower_ascii(part.name);
    skip_space();
    if (at_end()) return fail_at(open, "'[' is not closed");
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    static constexpr std::pair<char, AttributeOperator> kOperators[] = {
        {'~', AttributeOperator::Word},   {'|', AttributeOperator::Dash},   {'^', AttributeOperator::Prefix},
        {'$', AttributeOperator::Suffix}, {'*', AttributeOperator::Contains},
    };
    if (peek() == '=') {
      part.op = AttributeOperator::Equals;
      ++pos_;
    } else {
      for (const auto& [c, op] : kOperators) {
        if (peek() == c && pos_ + 1 < text_.size() && text_[pos_ + 1] == '=') {
          part.op = op;
          pos_ += 2;
          break;
        }
      }
      if (part.op == AttributeOperator::None) return fail("']' or an operator (=, ~=, |=, ^=, $=, *=) was expected");
    }
    skip_space();
    if (at_end()) return fail_at(open, "'[' is not closed");
    if (peek() == '"' || peek() == '\'') {
      if (!read_string(part.value)) return false;
    } else {
      // Unquoted values are taken as written, up to white space or ']':
      // "[href$=.pdf]" means what it says, though CSS would want quotes.
      const size_t start = pos_;
      while (!at_end() && !is_selector_space(peek()) && peek() != ']' && peek() != '"' && peek() != '\'' &&
             peek() != '[') {
        ++pos_;
      }
      if (pos_ == start) return fail("a value must follow the operator");
      part.value.assign(text_.substr(start, pos_ - start));
    }
    skip_space();
    if (at_end()) return fail_at(open, "'[' is not closed");
    if (peek() != ']') {
      if (is_name_byte(peek())) return fail("attribute flags (such as ' i') are not supported");
      return fail("']' was expected");
    }
    ++pos_;
    if (part.op == AttributeOperator::Contains && part.value.size() >= kBorderSearchFrom) {
      part.borders = borders_of(part.value);
    }
    return true;
  }

  bool read_string(std::string& out) {
    const size_t open = pos_;
    const char quote = peek();
    ++pos_;
    while (!at_end() && peek() != quote) {
      if (peek() == '\\') {
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
          pos_ += 2;  // an escaped line break continues the string
          continue;
        }
        if (!read_escape(out)) return false;
      } else {
        out.push_back(peek());
        ++pos_;
      }
    }
    if (at_end()) return fail_at(open, "the quoted value is not closed");
    ++pos_;
    return true;
  }

  std::string_view text_;
  size_t base_;
  size_t pos_ = 0;
  std::optional<SelectorError> error_;
};

}  // namespace

ParsedSelector parse_selector_list(std::string_view source) {
  const std::string_view text = trim_unicode(source);
  const size_t base = text.empty() ? 0 : static_cast<size_t>(text.data() - source.data());
  if (text.empty()) {
    ParsedSelector result;
    result.error = SelectorError{0, "the selector is empty"};
    return result;
  }
  return SelectorParser(text, base).run();
}

std::string describe_selector_error(std::string_view source, const SelectorError& error) {
  // JavaScript counts UTF-16 units: one per character, two for those of
  // four bytes in UTF-8.
  size_t position = 0;
  for (size_t i = 0; i < error.offset && i < source.size(); ++i) {
    const auto b = static_cast<unsigned char>(source[i]);
    if ((b & 0xC0) != 0x80) ++position;
    if (b >= 0xF0) ++position;
  }
  std::string message = "Invalid selector \"";
  message.append(source);
  message += "\": ";
  message += error.reason;
  message += " (position ";
  message += std::to_string(position);
  message += ')';
  return message;
}

void SelectorSubject::look_up() const {
  // find_attribute for both names in one walk (the first entry of a name wins).
  for (const auto& [name, value] : attributes) {
    if (!classes_ && name == "class") {
      classes_ = &value;
    } else if (!id_ && name == "id") {
      id_ = &value;
    }
  }
  lookedUp_ = true;
}

bool class_list_has(std::string_view classes, std::string_view name) { return has_token(classes, name); }

bool selector_matches_parts(const Selector& selector, const SelectorSubject& subject) {
  if (!selector.compound) return simple_matches(selector.simple, subject);
  for (const auto& part : selector.parts) {
    if (!simple_matches(part, subject)) return false;
  }
  return true;
}

bool selector_matches(const Selector& selector, std::string_view tag_name, const AttributeList& attributes) {
  return selector_matches(selector, SelectorSubject(tag_name, attributes));
}

}  // namespace brivel
