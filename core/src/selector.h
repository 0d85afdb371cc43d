// A small CSS selector engine: a tag name or `*`, #id, .class and
// [attribute] tests written together form a compound selector; compounds
// joined by the descendant (white space) and child (`>`) combinators form a
// complex selector, and a comma separates the alternatives of a list. What
// the engine does not know (pseudo-classes, the `+` and `~` combinators,
// attribute flags, namespaces) is a parse error with its position, never a
// selector that silently matches nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text.h"

namespace brivel {

enum class AttributeOperator : uint8_t {
  None,      // [name]
  Equals,    // [name=value]
  Prefix,    // [name^=value]
  Suffix,    // [name$=value]
  Contains,  // [name*=value]
  Word,      // [name~=value]
  Dash,      // [name|=value]
};

// One non-compound part: Tag, Class, Id or Attribute.
struct SimpleSelector {
  enum class Kind : uint8_t { Tag, Class, Id, Attribute };
  Kind kind = Kind::Tag;
  std::string name;   // tag name, class name, id, or attribute name
  AttributeOperator op = AttributeOperator::None;
  std::string value;  // meaningful only when op != None
  // For a Contains test of a long value: the value's failure function (the
  // length of the longest proper border of each prefix), so that the test
  // runs in time linear in the attribute's value whatever the two hold.
  std::vector<uint32_t> borders;
};

// A compound selector: a single Tag/Class/Id/Attribute part, or a Compound
// of the parts that must all match. `*` alone is a Compound of no parts,
// which every element matches.
struct Selector {
  bool compound = false;
  SimpleSelector simple;               // when !compound
  std::vector<SimpleSelector> parts;   // when compound
};

// How a compound is tied to the compound after it: that element is a
// descendant of (Descendant) or a child of (Child) the element it matches.
enum class Combinator : uint8_t { Descendant, Child };

// Compounds read left to right; the last one tests the element itself (the
// subject), the others its ancestors.
struct ComplexSelector {
  std::vector<Selector> compounds;      // one or more
  std::vector<Combinator> combinators;  // combinators[k] joins compounds[k] and compounds[k + 1]
};

// Where a selector text stops parsing (a byte offset into the text as
// given) and why.
struct SelectorError {
  size_t offset = 0;
  std::string reason;
};

// A selector list: its alternatives in source order, or the first fault
// (then no alternative).
struct ParsedSelector {
  std::vector<ComplexSelector> alternatives;
  std::optional<SelectorError> error;
};

// Parses a selector list. White space (the Unicode set) around the whole
// text is ignored; tag and attribute names are ASCII lower-cased, as HTML
// names are; class names, ids and values are compared as written.
ParsedSelector parse_selector_list(std::string_view source);

// The caller's source text (untrimmed, as given) and its parsed form.
struct SelectorEntry {
  std::string source;
  std::vector<ComplexSelector> alternatives;  // none when the text does not parse
};

// The error message for a selector text that does not parse: the text, the
// reason and the position, counted in UTF-16 units as JavaScript counts.
std::string describe_selector_error(std::string_view source, const SelectorError& error);

// What selectors read of one element: its tag name and attributes, with the
// class and id values looked up once (when first asked for) for all the
// selectors tested against it.
class SelectorSubject {
 public:
  SelectorSubject(std::string_view tag_name, const AttributeList& element_attributes)
      : tagName(tag_name), attributes(element_attributes) {}
  // With the class and id values already looked up (nullptr: none).
  SelectorSubject(std::string_view tag_name, const AttributeList& element_attributes, const std::string_view* classes,
                  const std::string_view* id)
      : tagName(tag_name), attributes(element_attributes), lookedUp_(true), classes_(classes), id_(id) {}
  // The class and id values (nullptr: no such attribute).
  const std::string_view* classes() const {
    if (!lookedUp_) look_up();
    return classes_;
  }
  const std::string_view* id() const {
    if (!lookedUp_) look_up();
    return id_;
  }

  std::string_view tagName;
  const AttributeList& attributes;

 private:
  void look_up() const;
  mutable bool lookedUp_ = false;
  mutable const std::string_view* classes_ = nullptr;
  mutable const std::string_view* id_ = nullptr;
};

// Whether an element with this tag name and attribute list matches.
// Reads nothing else and allocates nothing.
bool selector_matches(const Selector& selector, std::string_view tag_name, const AttributeList& attributes);
bool selector_matches_parts(const Selector& selector, const SelectorSubject& subject);

// Whether `name` is one of the white-space separated tokens of a class
// list (what a ".name" selector tests).
bool class_list_has(std::string_view classes, std::string_view name);
// The tag-name selectors, the most common, are tested right here.
inline bool selector_matches(const Selector& selector, const SelectorSubject& subject) {
  if (!selector.compound && selector.simple.kind == SimpleSelector::Kind::Tag) {
    return subject.tagName == selector.simple.name;
  }
  return selector_matches_parts(selector, subject);
}

// A quick test of a start tag's attribute text, made before its attributes
// are parsed: when it says no, no selector added to it can match the
// element, whatever its tag name, so the attributes need not be parsed.
// It looks for needles: pieces of text that every matching element's
// attribute text must contain (a class name, an id, an attribute name or a
// value). Bytes are compared with bit 0x20 set on both sides, which finds
// every exact and every ASCII case-insensitive occurrence (attribute names
// are lower-cased when parsed), and any '&' makes it say yes, since a
// character reference can spell out a value.
class AttributeScreen {
 public:
  // Adds what `selector` needs; a selector that reads no attribute, or can
  // never match, needs nothing.
  void add_selector(const Selector& selector);
  // Adds a needle directly (for attribute tests other than selectors).
  // With `bounded_before` (`bounded_after`), the needle only counts where
  // the byte before (after) it is not an ASCII letter, digit, '-' or '_'
  // (or there is none): true of every attribute name, token and whole
  // value in the text, whose neighbours are white space, quotes, '=' or
  // the text's ends.
  void add_needle(std::string_view needle, bool bounded_before = false, bool bounded_after = false);
  // Makes the screen ready: call once after the last add and before
  // may_match.
  void seal();
  // Whether `text` may hold an attribute that a test added here reads.
  bool may_match(std::string_view text) const {
    // Many start tags have no attribute text at all.
    if (always_ || text.empty()) return always_;
    return search(text.data(), text.size());
  }
  // Whether it can ever say no (not after a test it cannot screen).
  bool screens() const { return !always_; }

 private:
  // A candidate position's bits: one for each window pair that starts
  // there (pair k takes bit k % kPairBits), and kSingleBit when its byte is
  // a single-byte needle.
  static constexpr size_t kPairBits = 31;
  static constexpr uint32_t kSingleBit = 1u << kPairBits;
  // With this many single-byte needles and window pairs at most, sixteen
  // positions are compared at once.
  static constexpr size_t kVectorSingles = 4;
  static constexpr size_t kVectorPairs = 8;
  // How may_match searches (search_): kSearchBytes tests positions one by
  // one; any other kind compares sixteen at a time, for its number of
  // window pairs, plus kManySingles when more than one single-byte needle
  // is compared.
  static constexpr uint8_t kManySingles = 16;
  static constexpr uint8_t kSearchBytes = 255;

  struct Needle {
    uint32_t start = 0;   // the folded text: texts_[start, start + size)
    uint32_t size = 0;    // two bytes or more
    uint32_t pair = 0;    // the pair it is looked for by (its index)
    uint32_t window = 0;  // and that pair's offset in the text
    // A needle of four bytes or more: four of its bytes, from probeOffset,
    // beside the window where it has room, as one load reads them. A
    // candidate is tested against them first.
    uint32_t probe = 0;
    uint32_t probeOffset = 0;
    bool boundedBefore = false;
    bool boundedAfter = false;
  };

  std::string_view text_of(const Needle& needle) const { return {texts_.data() + needle.start, needle.size}; }
  // Whether the needle occurs whole, with its bounds, at `start`.
  bool needle_at(const Needle& needle, const char* data, size_t n, size_t start) const;
  // Whether a needle occurs at `at`, whose bits are `bits` (not zero).
  bool hit_at(const char* data, size_t n, size_t at, uint32_t bits) const;
  // The bits of position `at` (its byte and the next one, and the bytes
  // beside them).
  uint32_t bits_at(const char* data, size_t n, size_t at) const;
  // The bits of the pairs whose needles allow the bytes before and after
  // a pair at `at` (any at the text's ends), with kSingleBit.
  uint32_t neighbour_bits(const char* data, size_t n, size_t at) const;
  // may_match for a text that is not empty, by the kind in search_.
  bool search(const char* data, size_t n) const;
  // Positions one by one, and sixteen at a time (for the kind in search_).
  bool search_bytes(const char* data, size_t n) const;
  template <uint8_t Kind>
  bool search_vectors_of(const char* data, size_t n) const;

  bool always_ = false;
  std::string singles_;          // one-byte needles, folded ('&' among them)
  std::string texts_;            // the longer needles' folded texts, end to end
  // After seal, by pair bit; in a small set, none inside another.
  std::vector<Needle> needles_;
  // The needles of pair bit k: bitStarts_[k] .. bitStarts_[k + 1].
  std::array<uint32_t, kPairBits + 1> bitStarts_{};
  // masks_[kFirstMasks + b]: the bits of the pairs whose first byte folds
  // to fold(b), with kSingleBit when fold(b) is a single;
  // masks_[kSecondMasks + b]: those whose second byte does, all with
  // kSingleBit. A position's bits are the first mask of its byte and the
  // second mask of the next. masks_[kBeforeMasks + b] and
  // masks_[kAfterMasks + b]: the pairs that some needle lets b stand just
  // before and just after, all with kSingleBit; they weed out most
  // candidates before any needle is compared.
  static constexpr size_t kFirstMasks = 0;
  static constexpr size_t kSecondMasks = 256;
  static constexpr size_t kBeforeMasks = 512;
  static constexpr size_t kAfterMasks = 768;
  std::vector<uint32_t> masks_;
  uint8_t search_ = kSearchBytes;
#if defined(__SSE2__)
  __m128i singleVectors_[kVectorSingles];
  __m128i firstVectors_[kVectorPairs];
  __m128i secondVectors_[kVectorPairs];
#endif
};

}  // namespace brivel
