#include "entities.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text.h"

namespace brivel {
namespace {

struct NamedReference {
  std::string_view name;
  char32_t code_point;
};

#include "entities_table.inc"

static_assert(kNamedReferenceCount == 245);
static_assert(std::ranges::is_sorted(kNamedReferences, {}, &NamedReference::name),
              "the named references must be sorted for binary search");

constexpr char32_t kReplacementCharacter = 0xFFFD;

// For every first byte, where the names starting with it begin in the
// sorted table (the names of byte b are [kFirstByteStart[b], kFirstByteStart[b + 1])).
constexpr std::array<uint16_t, 257> make_first_byte_starts() {
  std::array<uint16_t, 257> starts{};
  size_t entry = 0;
  for (size_t byte = 0; byte < 256; ++byte) {
    starts[byte] = static_cast<uint16_t>(entry);
    while (entry < kNamedReferenceCount && static_cast<unsigned char>(kNamedReferences[entry].name[0]) == byte) ++entry;
  }
  starts[256] = static_cast<uint16_t>(entry);
  return starts;
}
constexpr std::array<uint16_t, 257> kFirstByteStart = make_first_byte_starts();
static_assert(kFirstByteStart[256] == kNamedReferenceCount);

// A numeric reference's ';' stands at most this far after its '&': nine
// decimal or eight hexadecimal digit positions (a leading '+' counts as one),
// so the value always fits in 32 bits.
constexpr size_t kNumericSemicolonReach = 11;

// A named reference's ';' can end a known name only within the longest
// name's reach of its '&', so the search stops there.
constexpr size_t kNamedSemicolonReach = kLongestReferenceName + 1;

// The first ';' in in[from, last], or npos. `last` may lie past the end.
size_t find_semicolon(std::string_view in, size_t from, size_t last) {
  if (from >= in.size()) return std::string_view::npos;
  const size_t end = std::min(last + 1, in.size());
  const size_t at = find_byte(in.data(), from, end, ';');  // a few bytes: no library call
  return at != end ? at : std::string_view::npos;
}

int digit_value(unsigned char c, bool hex) {
  if (is_ascii_digit(c)) return c - '0';
  if (!hex) return -1;
  const unsigned char lower = static_cast<unsigned char>(c | 0x20);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

char32_t sanitize_code_point(uint32_t value) {
  if (value >= 0x80 && value <= 0x9F) return kWindows1252[value - 0x80];
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return kReplacementCharacter;
  return static_cast<char32_t>(value);
}

// A numeric reference whose '&' is at in[amp] and whose '#' follows it.
// On success appends the character and returns the position after the ';';
// otherwise returns 0 and appends nothing.
size_t scan_numeric_reference(std::string_view in, size_t amp, std::string& out) {
  const bool hex = in[amp + 2] == 'x' || in[amp + 2] == 'X';
  size_t start = amp + (hex ? 3 : 2);
  const size_t semicolon = find_semicolon(in, start, amp + kNumericSemicolonReach);
  if (semicolon == std::string_view::npos || semicolon == start) return 0;
  if (in[start] == '+') ++start;
  if (start == semicolon) return 0;  // a lone '+'
  const uint32_t base = hex ? 16 : 10;
  uint32_t value = 0;
  for (size_t i = start; i < semicolon; ++i) {
    const int digit = digit_value(static_cast<unsigned char>(in[i]), hex);
    if (digit < 0) return 0;
    value = value * base + static_cast<uint32_t>(digit);
  }
  append_utf8(sanitize_code_point(value), out);
  return semicolon + 1;
}

// Same contract as scan_numeric_reference, for a named reference.
size_t scan_named_reference(std::string_view in, size_t amp, std::string& out) {
  const size_t semicolon = find_semicolon(in, amp + 1, amp + kNamedSemicolonReach);
  if (semicolon == std::string_view::npos || semicolon == amp + 1) return 0;
  const std::string_view name = in.substr(amp + 1, semicolon - amp - 1);
  const auto first = static_cast<unsigned char>(name[0]);
  const NamedReference* const begin = kNamedReferences + kFirstByteStart[first];
  const NamedReference* const end = kNamedReferences + kFirstByteStart[first + 1];
  const auto* it = std::lower_bound(begin, end, name,
                                    [](const NamedReference& entry, std::string_view key) { return entry.name < key; });
  if (it == end || it->name != name) return 0;
  append_utf8(it->code_point, out);
  return semicolon + 1;
}

}  // namespace

void append_utf8(char32_t code_point, std::string& out) {
  char bytes[4];
  size_t length;
  if (code_point < 0x80) {
    bytes[0] = static_cast<char>(code_point);
    length = 1;
  } else if (code_point < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (code_point >> 6));
    bytes[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    length = 2;
  } else if (code_point < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (code_point >> 12));
    bytes[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    length = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (code_point >> 18));
    bytes[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    length = 4;
  }
  out.append(bytes, length);
}

void decode_references(std::string_view in, std::string& out) {
  const size_t n = in.size();
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  while (i < n) {
    const void* hit = std::memchr(in.data() + i, '&', n - i);
    if (!hit) break;
    const size_t amp = static_cast<size_t>(static_cast<const char*>(hit) - in.data());
    out.append(in.data() + run, amp - run);
    run = amp;
    // "&amp;" is as good as every reference of a URL (and many of text):
    // it is taken without the table.
    if (n - amp >= 5 && std::memcmp(in.data() + amp + 1, "amp;", 4) == 0) {
      out.push_back('&');
      run = i = amp + 5;
      continue;
    }
    // "&#" needs at least one more byte to be numeric; "&#" at the very end
    // is looked up as a name and so stays as written.
    const bool numeric = amp + 2 < n && in[amp + 1] == '#';
    const size_t after = numeric ? scan_numeric_reference(in, amp, out) : scan_named_reference(in, amp, out);
    if (after != 0) {
      run = i = after;
    } else {
      i = amp + 1;  // the '&' stays pending with the run; what follows is examined again
    }
  }
  out.append(in.data() + run, n - run);
}

std::string decode_references(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  decode_references(in, out);
  return out;
}

}  // namespace brivel
