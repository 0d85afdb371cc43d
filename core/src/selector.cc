#include "selector.h"

#include <array>
#include <utility>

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

// Whether `token` is one of the white-space separated tokens of `list`.
bool has_token(std::string_view list, std::string_view token) {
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

bool simple_matches(const SimpleSelector& part, std::string_view tag_name, const AttributeList& attributes) {
  switch (part.kind) {
    case SimpleSelector::Kind::Tag: return tag_name == part.name;
    case SimpleSelector::Kind::Id: {
      const std::string* id = find_attribute(attributes, "id");
      return id && *id == part.name;
    }
    case SimpleSelector::Kind::Class: {
      if (part.name.empty()) return false;
      const std::string* classes = find_attribute(attributes, "class");
      return classes && has_token(*classes, part.name);
    }
    case SimpleSelector::Kind::Attribute: {
      const std::string* value = find_attribute(attributes, part.name);
      return value && passes(part.op, *value, part.value);
    }
  }
  return false;
}

}  // namespace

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

bool selector_matches(const Selector& selector, std::string_view tag_name, const AttributeList& attributes) {
  if (!selector.compound) return simple_matches(selector.simple, tag_name, attributes);
  for (const auto& part : selector.parts) {
    if (!simple_matches(part, tag_name, attributes)) return false;
  }
  return true;
}

}  // namespace brivel
