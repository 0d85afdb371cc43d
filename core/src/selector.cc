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

// A token outside brackets: "#id", ".class" or a tag name taken as written.
SimpleSelector simple_token(std::string_view token) {
  SimpleSelector part;
  if (token.front() == '#') {
    part.kind = SimpleSelector::Kind::Id;
    part.name = token.substr(1);
  } else if (token.front() == '.') {
    part.kind = SimpleSelector::Kind::Class;
    part.name = token.substr(1);
  } else {
    part.kind = SimpleSelector::Kind::Tag;
    part.name = token;
  }
  return part;
}

// Attribute operators in the order they are looked for: the first one that
// occurs anywhere in the brackets wins, at its first occurrence, so "=" comes
// last and "[a=b^=c]" is the name "a=b" with "^=" and the value "c".
constexpr std::array<std::pair<std::string_view, AttributeOperator>, 6> kOperators = {{
    {"^=", AttributeOperator::Prefix},
    {"$=", AttributeOperator::Suffix},
    {"*=", AttributeOperator::Contains},
    {"~=", AttributeOperator::Word},
    {"|=", AttributeOperator::Dash},
    {"=", AttributeOperator::Equals},
}};

std::string_view strip_quotes(std::string_view value) {
  while (!value.empty() && (value.front() == '\'' || value.front() == '"')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.remove_suffix(1);
  return value;
}

// REQUIRES: bracketed is "[" inner "]".
SimpleSelector attribute_token(std::string_view bracketed) {
  const std::string_view inner = bracketed.substr(1, bracketed.size() - 2);
  SimpleSelector part;
  part.kind = SimpleSelector::Kind::Attribute;
  for (const auto& [text, op] : kOperators) {
    const size_t at = inner.find(text);
    if (at == std::string_view::npos) continue;
    part.name = trim_unicode(inner.substr(0, at));
    part.op = op;
    part.value = strip_quotes(trim_unicode(inner.substr(at + text.size())));
    return part;
  }
  part.name = trim_unicode(inner);
  return part;
}

// A byte that can neither end a white space character nor start one, so
// no token boundary lies next to it.
bool is_ascii_word_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x80 && !((b >= 0x09 && b <= 0x0D) || b == 0x20);
}

// Whether `token` is one of the white-space separated tokens of `list`.
bool has_token(std::string_view list, std::string_view token) {
  if (token.empty()) return false;  // tokens are never empty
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
  if (!candidate) return false;
  bool found = false;
  for_each_unicode_token(list, [&](std::string_view t) { return found = (t == token); });
  return found;
}

bool passes(AttributeOperator op, std::string_view v, std::string_view s) {
  switch (op) {
    case AttributeOperator::None: return true;
    case AttributeOperator::Equals: return v == s;
    case AttributeOperator::Prefix: return v.starts_with(s);
    case AttributeOperator::Suffix: return v.ends_with(s);
    case AttributeOperator::Contains: return v.find(s) != std::string_view::npos;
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
      const std::string* value = find_attribute(subject.attributes, part.name);
      return value && passes(part.op, *value, part.value);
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
  std::string folded(needle);
  for (char& c : folded) c = fold(c);
  if (folded.size() == 1) {
    if (singles_.find(folded[0]) == std::string::npos) singles_.push_back(folded[0]);
  } else {
    needles_.push_back(Needle{std::move(folded), 0, bounded_before, bounded_after});
  }
}

namespace {

// How often a folded byte turns up in attribute text, roughly: letters by
// their frequency in English, white space, quotes and '=' often.
constexpr int byte_commonness_of(char c) {
  constexpr std::string_view kLettersByFrequency = "etaoinshrdlcumwfgypbvkjxqz";
  const size_t letter = kLettersByFrequency.find(c);
  if (letter != std::string_view::npos) return 26 - static_cast<int>(letter);
  switch (c) {
    case ' ': return 30;
    case '"': case '=': return 25;
    case '-': return 20;
    case ':': case ';': return 10;
    default: return (c >= '0' && c <= '9') ? 8 : 5;
  }
}

constexpr std::array<uint8_t, 256> make_commonness() {
  std::array<uint8_t, 256> table{};
  for (size_t b = 0; b < 256; ++b) table[b] = static_cast<uint8_t>(byte_commonness_of(static_cast<char>(b)));
  return table;
}
constexpr std::array<uint8_t, 256> kByteCommonness = make_commonness();

int byte_commonness(char c) { return kByteCommonness[static_cast<unsigned char>(c)]; }

}  // namespace

void AttributeScreen::seal() {
  if (singles_.empty() && needles_.empty()) return;  // nothing to look for
  // A character reference can spell any value.
  if (singles_.find('&') == std::string::npos) singles_.push_back('&');
  // A needle that holds another one found anywhere (or one of the single
  // bytes) adds nothing, nor does one that equals another with no more
  // bounds.
  std::vector<Needle> kept;
  for (size_t i = 0; i < needles_.size(); ++i) {
    const Needle& a = needles_[i];
    bool redundant = a.folded.find_first_of(singles_) != std::string::npos;
    for (size_t j = 0; j < needles_.size() && !redundant; ++j) {
      const Needle& b = needles_[j];
      if (i == j) continue;
      const bool b_looser = (a.boundedBefore || !b.boundedBefore) && (a.boundedAfter || !b.boundedAfter);
      if (a.folded == b.folded) {
        // Equal texts: the one with fewer bounds stays (the first of equals).
        const bool a_looser = (b.boundedBefore || !a.boundedBefore) && (b.boundedAfter || !a.boundedAfter);
        redundant = b_looser && (!a_looser || j < i);
      } else {
        redundant = !b.boundedBefore && !b.boundedAfter && a.folded.find(b.folded) != std::string::npos;
      }
    }
    if (!redundant) kept.push_back(a);
  }
  needles_ = std::move(kept);
  // Each needle is looked for by its rarest two bytes, or by two bytes
  // another needle is already looked for by.
  std::vector<std::pair<char, char>> pairs;
  std::vector<size_t> pair_of(needles_.size());
  for (size_t i = 0; i < needles_.size(); ++i) {
    Needle& needle = needles_[i];
    const std::string& text = needle.folded;
    int best_score = 1 << 20;
    for (size_t w = 0; w + 1 < text.size(); ++w) {
      const std::pair<char, char> pair(text[w], text[w + 1]);
      if (std::find(pairs.begin(), pairs.end(), pair) != pairs.end()) {
        needle.window = w;
        break;
      }
      const int score = byte_commonness(text[w]) + byte_commonness(text[w + 1]);
      if (score < best_score) {
        best_score = score;
        needle.window = w;
      }
    }
    const std::pair<char, char> pair(text[needle.window], text[needle.window + 1]);
    const auto found = std::find(pairs.begin(), pairs.end(), pair);
    pair_of[i] = static_cast<size_t>(found - pairs.begin());
    if (found == pairs.end()) pairs.push_back(pair);
  }
  // Needles grouped by pair, in the pairs' order.
  std::vector<Needle> grouped;
  grouped.reserve(needles_.size());
  pairStarts_.clear();
  for (size_t k = 0; k < pairs.size(); ++k) {
    pairStarts_.push_back(static_cast<uint32_t>(grouped.size()));
    for (size_t i = 0; i < needles_.size(); ++i) {
      if (pair_of[i] == k) grouped.push_back(std::move(needles_[i]));
    }
  }
  pairStarts_.push_back(static_cast<uint32_t>(grouped.size()));
  needles_ = std::move(grouped);
  pairs_ = pairs;
#if defined(__SSE2__)
  vectors_ = singles_.size() <= kVectorSingles && pairs.size() <= kVectorPairs;
  if (vectors_) {
    // Unused slots repeat the first single or pair.
    for (size_t k = 0; k < kVectorSingles; ++k) {
      singleVectors_[k] = _mm_set1_epi8(k < singles_.size() ? singles_[k] : singles_[0]);
    }
    for (size_t k = 0; k < kVectorPairs; ++k) {
      const std::pair<char, char> pair = pairs.empty() ? std::pair<char, char>('&', '&') : pairs[k < pairs.size() ? k : 0];
      firstVectors_[k] = _mm_set1_epi8(pair.first);
      secondVectors_[k] = _mm_set1_epi8(pair.second);
    }
  }
#endif
}

bool AttributeScreen::needle_at(const Needle& needle, const char* data, size_t n, size_t start) {
  const std::string& text = needle.folded;
  if (text.size() > n - start) return false;
  for (size_t k = 0; k < text.size(); ++k) {
    if (fold(data[start + k]) != text[k]) return false;
  }
  if (needle.boundedBefore && start > 0 && is_inner_byte(data[start - 1])) return false;
  const size_t end = start + text.size();
  return !(needle.boundedAfter && end < n && is_inner_byte(data[end]));
}

bool AttributeScreen::hit_at(const char* data, size_t n, size_t at) const {
  const char first = fold(data[at]);
  for (const char c : singles_) {
    if (c == first) return true;
  }
  const char second = at + 1 < n ? fold(data[at + 1]) : 0;
  for (const Needle& needle : needles_) {
    const size_t w = needle.window;
    if (needle.folded[w] != first || needle.folded[w + 1] != second || at < w) continue;
    if (needle_at(needle, data, n, at - w)) return true;
  }
  return false;
}

bool AttributeScreen::vector_hit_at(const char* data, size_t n, size_t at) const {
  const char first = fold(data[at]);
  for (const char c : singles_) {
    if (c == first) return true;
  }
  if (at + 1 >= n) return false;  // a window needs two bytes
  const std::pair<char, char> pair(first, fold(data[at + 1]));
  for (size_t k = 0; k < pairs_.size(); ++k) {
    if (pairs_[k] != pair) continue;
    for (uint32_t i = pairStarts_[k]; i < pairStarts_[k + 1]; ++i) {
      const Needle& needle = needles_[i];
      if (at >= needle.window && needle_at(needle, data, n, at - needle.window)) return true;
    }
    return false;
  }
  return false;
}

bool AttributeScreen::search_vectors(const char* data, size_t n) const {
#if defined(__SSE2__)
  // Sixteen positions at a time: a position is a candidate when its byte
  // is a single-byte needle, or it and the next byte are the window of a
  // longer needle. Candidates are then checked whole.
  alignas(16) char padded[32] = {};
  const char* base = data;
  if (n < 17) {
    // Fixed-size copies that overlap cover any length (no library call).
    if (n >= 8) {
      std::memcpy(padded, data, 8);
      std::memcpy(padded + n - 8, data + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(padded, data, 4);
      std::memcpy(padded + n - 4, data + n - 4, 4);
    } else {
      for (size_t k = 0; k < n; ++k) padded[k] = data[k];
    }
    base = padded;
  }
  const __m128i fold_bits = _mm_set1_epi8(kFoldBit);
  const auto candidates = [&](size_t p) {
    const __m128i x = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + p)), fold_bits);
    const __m128i y = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + p + 1)), fold_bits);
    __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, singleVectors_[0]), _mm_cmpeq_epi8(x, singleVectors_[1])),
                                _mm_or_si128(_mm_cmpeq_epi8(x, singleVectors_[2]), _mm_cmpeq_epi8(x, singleVectors_[3])));
    for (size_t k = 0; k < kVectorPairs; ++k) {
      hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpeq_epi8(x, firstVectors_[k]), _mm_cmpeq_epi8(y, secondVectors_[k])));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  };
  const auto check = [&](size_t p, unsigned mask) {
    for (; mask != 0; mask &= mask - 1) {
      const size_t at = p + static_cast<size_t>(std::countr_zero(mask));
      if (at >= n) break;
      if (vector_hit_at(data, n, at)) return true;
    }
    return false;
  };
  if (n < 17) return check(0, candidates(0));
  size_t p = 0;
  for (; p + 17 <= n; p += 16) {
    if (check(p, candidates(p))) return true;
  }
  // The last block overlaps the one before it; it covers every position
  // but the last, which only a single-byte needle can take.
  if (p < n - 1 && check(n - 17, candidates(n - 17))) return true;
  return singles_.find(fold(data[n - 1])) != std::string::npos;
#else
  (void)data;
  (void)n;
  return true;
#endif
}

bool AttributeScreen::may_match(std::string_view text) const {
  if (always_) return true;
  const size_t n = text.size();
  if (singles_.empty() || n == 0) return false;  // nothing to look for
  if (vectors_) return search_vectors(text.data(), n);
  for (size_t at = 0; at < n; ++at) {
    if (hit_at(text.data(), n, at)) return true;
  }
  return false;
}

Selector parse_selector(std::string_view source) {
  const std::string_view text = trim_unicode(source);
  std::vector<SimpleSelector> parts;
  std::string buffer;
  bool in_brackets = false;

  auto close_simple = [&] {
    if (buffer.empty()) return;
    parts.push_back(simple_token(buffer));
    buffer.clear();
  };

  // Every byte that steers the walk is ASCII, so walking bytes walks
  // characters: the bytes of a multi-byte character go to the buffer whole.
  for (const char c : text) {
    switch (c) {
      case '[':
        close_simple();
        buffer.push_back('[');
        in_brackets = true;
        break;
      case ']':
        if (!in_brackets) break;  // a stray ']' is dropped
        buffer.push_back(']');
        parts.push_back(attribute_token(buffer));
        buffer.clear();
        in_brackets = false;
        break;
      case '#':
      case '.':
        if (!in_brackets) close_simple();
        buffer.push_back(c);
        break;
      default:
        buffer.push_back(c);
    }
  }
  close_simple();  // an unclosed "[..." becomes a tag name starting with '['

  Selector selector;
  if (parts.size() == 1) {
    selector.simple = std::move(parts.front());
  } else if (parts.size() > 1) {
    selector.compound = true;
    selector.parts = std::move(parts);
  }
  // No part: the default, a tag with an empty name.
  return selector;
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
