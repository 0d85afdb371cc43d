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

// Whether an element with this tag name and attribute list matches.
// Reads nothing else and allocates nothing.
bool selector_matches(const Selector& selector, std::string_view tag_name, const AttributeList& attributes);

}  // namespace brivel
