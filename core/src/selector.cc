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
