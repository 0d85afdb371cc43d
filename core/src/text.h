// Small text helpers shared by every module of the core: the Unicode
// White_Space set, HTML white space, UTF-8 character boundaries, and the
// attribute list type that the scanner produces and selectors read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brivel {

// One attribute list per element: (name, value) pairs in source order,
// names ASCII lower-cased, values entity-decoded, one entry per name.
using Attribute = std::pair<std::string, std::string>;
using AttributeList = std::vector<Attribute>;

// The value of the entry named `name`, or nullptr when there is none.
const std::string* find_attribute(const AttributeList& attributes, std::string_view name);

// HTML white space: tab, line feed, form feed, carriage return, space.
constexpr bool is_html_space(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

constexpr bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr unsigned char ascii_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}

// A UTF-8 continuation byte (10xxxxxx).
constexpr bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length in bytes of the Unicode White_Space character that starts at
// text[i], or 0 when the character there is not white space. The set is
// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
size_t unicode_space_at(std::string_view text, size_t i);

// Length in bytes of the Unicode White_Space character that ends just
// before text[end], or 0.
size_t unicode_space_before(std::string_view text, size_t end);

// Trimming with the Unicode White_Space set.
std::string_view trim_unicode_left(std::string_view text);
std::string_view trim_unicode_right(std::string_view text);
std::string_view trim_unicode(std::string_view text);
bool is_all_unicode_space(std::string_view text);

// Trimming with HTML white space.
std::string_view trim_html_space(std::string_view text);

// Moves `pos` forward to the next character boundary (never past the end).
size_t utf8_boundary_forward(std::string_view text, size_t pos);

// Number of characters (non-continuation bytes).
size_t utf8_char_count(std::string_view text);

// Calls fn(token) for every token of `text` separated by Unicode white space.
template <typename Fn>
void for_each_unicode_token(std::string_view text, Fn&& fn) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    size_t w;
    while (i < n && (w = unicode_space_at(text, i)) != 0) i += w;
    if (i >= n) break;
    size_t start = i;
    while (i < n && unicode_space_at(text, i) == 0) ++i;
    if (fn(text.substr(start, i - start))) return;  // fn returns true to stop
  }
}

}  // namespace brivel
