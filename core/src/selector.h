// A small CSS selector engine: a tag name, #id, .class and [attribute]
// tests written together without spaces form a compound selector. There are
// no lists, combinators or pseudo-classes; unsupported syntax parses into a
// name that no element carries. Parsing never fails.
#pragma once

#include <cstdint>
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
};

// The five variants: a single Tag/Class/Id/Attribute part, or a Compound of
// two or more parts (every part must match).
struct Selector {
  bool compound = false;
  SimpleSelector simple;               // when !compound
  std::vector<SimpleSelector> parts;   // when compound (two or more)
};

// The caller's source text (untrimmed, as given) and its parsed form.
struct SelectorEntry {
  std::string source;
  Selector selector;
};

Selector parse_selector(std::string_view source);

// What selectors read of one element: its tag name and attributes, with the
// class and id values looked up once (when first asked for) for all the
// selectors tested against it.
class SelectorSubject {
 public:
  SelectorSubject(std::string_view tag_name, const AttributeList& element_attributes)
      : tagName(tag_name), attributes(element_attributes) {}
  // With the class and id values already looked up (nullptr: none).
  SelectorSubject(std::string_view tag_name, const AttributeList& element_attributes, const std::string* classes,
                  const std::string* id)
      : tagName(tag_name), attributes(element_attributes), lookedUp_(true), classes_(classes), id_(id) {}
  // The class and id values (nullptr: no such attribute).
  const std::string* classes() const {
    if (!lookedUp_) look_up();
    return classes_;
  }
  const std::string* id() const {
    if (!lookedUp_) look_up();
    return id_;
  }

  std::string_view tagName;
  const AttributeList& attributes;

 private:
  void look_up() const;
  mutable bool lookedUp_ = false;
  mutable const std::string* classes_ = nullptr;
  mutable const std::string* id_ = nullptr;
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
  bool may_match(std::string_view text) const;
  // Whether it can ever say no (not after a test it cannot screen).
  bool screens() const { return !always_; }

 private:
  static constexpr size_t kVectorSingles = 4;
  static constexpr size_t kVectorPairs = 8;

  bool hit_at(const char* data, size_t n, size_t at) const;
  bool search_vectors(const char* data, size_t n) const;
  // hit_at for a candidate of the vector search.
  bool vector_hit_at(const char* data, size_t n, size_t at) const;

  struct Needle {
    std::string folded;  // two bytes or more, folded
    size_t window = 0;   // offset of the two bytes the vector search compares
    bool boundedBefore = false;
    bool boundedAfter = false;
  };

  // Whether the needle occurs whole, with its bounds, at `start`.
  static bool needle_at(const Needle& needle, const char* data, size_t n, size_t start);

  bool always_ = false;
  std::string singles_;           // one-byte needles, folded ('&' among them)
  std::vector<Needle> needles_;   // longer needles, none inside another, by window pair
  // The distinct window pairs, and where each one's needles start in
  // needles_ (pairStarts_[k] .. pairStarts_[k + 1]).
  std::vector<std::pair<char, char>> pairs_;
  std::vector<uint32_t> pairStarts_;
  // With few enough singles and distinct window pairs, sixteen positions
  // are compared at once before a needle is checked whole.
  bool vectors_ = false;
#if defined(__SSE2__)
  __m128i singleVectors_[kVectorSingles];
  __m128i firstVectors_[kVectorPairs];
  __m128i secondVectors_[kVectorPairs];
#endif
};

}  // namespace brivel
