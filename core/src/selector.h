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

}  // namespace brivel
