// Small text helpers shared by every module of the core: the Unicode
// White_Space set, HTML white space, UTF-8 character boundaries, and the
// attribute list type that the scanner produces and selectors read.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brivel {

// One attribute list per element: (name, value) pairs in source order,
// names ASCII lower-cased, values entity-decoded, one entry per name.
//
// The views borrow the document being read where they can (a name without
// upper case, a value without references); the rest lives in the list's
// own store. A list that outlives the bytes it borrows (a stream's chunk)
// is made to own them first (own()). The store's bytes never move under
// a view: when it grows, the views into it follow.
using Attribute = std::pair<std::string_view, std::string_view>;

class AttributeList {
 public:
  using const_iterator = std::vector<Attribute>::const_iterator;
  using iterator = const_iterator;

  AttributeList() = default;
  // Copies every name and value.
  AttributeList(std::initializer_list<Attribute> entries);
  AttributeList(const AttributeList& other);
  AttributeList& operator=(const AttributeList& other);
  AttributeList(AttributeList&&) noexcept = default;
  AttributeList& operator=(AttributeList&&) noexcept = default;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Attribute& operator[](size_t i) const { return entries_[i]; }
  const Attribute& front() const { return entries_.front(); }
  const Attribute& back() const { return entries_.back(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  friend bool operator==(const AttributeList& a, const AttributeList& b) { return a.entries_ == b.entries_; }

  // Empties the list; keeps its memory.
  void clear() {
    entries_.clear();
    store_.clear();
    borrowed_ = false;
  }
  void swap(AttributeList& other) noexcept {
    entries_.swap(other.entries_);
    store_.swap(other.store_);
    std::swap(borrowed_, other.borrowed_);
  }

  // Appends an entry. Its name and value borrow bytes that outlive the
  // list (or that own() is called for in time), or with copy_name and
  // copy_value are copied.
  void add(std::string_view name, std::string_view value, bool copy_name = false, bool copy_value = false) {
    if (copy_name || copy_value) {
      add_copies(name, value, copy_name, copy_value);
      return;
    }
    entries_.emplace_back(name, value);
    borrowed_ = true;
  }
  void add_copy(std::string_view name, std::string_view value) { add(name, value, true, true); }
  // Sets the value of entry i, borrowed or copied as add's.
  void set_value(size_t i, std::string_view value, bool copy = false) {
    entries_[i].second = copy ? keep(value) : value;
    borrowed_ = true;
  }
  // Copies into the store every byte a view borrows.
  void own() {
    if (borrowed_) own_borrowed();
  }

 private:
  void add_copies(std::string_view name, std::string_view value, bool copy_name, bool copy_value);
  // A copy of `bytes` in the store (`bytes` itself when it is there).
  std::string_view keep(std::string_view bytes);
  bool in_store(std::string_view bytes) const;
  // Room for `extra` more bytes in the store, the views into it moved along.
  void reserve_store(size_t extra);
  void own_borrowed();

  std::vector<Attribute> entries_;
  std::vector<char> store_;
  bool borrowed_ = false;  // some view may point outside the store
};

// The value of the entry named `name`, or nullptr when there is none.
const std::string_view* find_attribute(const AttributeList& attributes, std::string_view name);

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

// unicode_space_at for a position whose byte is 0xC2, 0xE1, 0xE2 or 0xE3
// (the lead bytes of the multi-byte white space characters).
size_t unicode_multibyte_space_at(std::string_view text, size_t i);

// Length in bytes of the Unicode White_Space character that starts at
// text[i], or 0 when the character there is not white space. The set is
// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
inline size_t unicode_space_at(std::string_view text, size_t i) {
  if (i >= text.size()) return 0;
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return ((c >= 0x09 && c <= 0x0D) || c == 0x20) ? 1 : 0;
  if (c != 0xC2 && (c < 0xE1 || c > 0xE3)) return 0;
  return unicode_multibyte_space_at(text, i);
}

// Length in bytes of the Unicode White_Space character that ends just
// before text[end], or 0.
size_t unicode_space_before(std::string_view text, size_t end);

// Trimming with the Unicode White_Space set.
std::string_view trim_unicode_left(std::string_view text);
std::string_view trim_unicode_right(std::string_view text);
std::string_view trim_unicode_slow(std::string_view text);
// Most texts start and end with a plain ASCII byte: nothing to trim.
inline std::string_view trim_unicode(std::string_view text) {
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    if (first > 0x20 && first < 0x80 && last > 0x20 && last < 0x80) return text;
  }
  return trim_unicode_slow(text);
}
bool is_all_unicode_space(std::string_view text);

// Trimming with HTML white space.
std::string_view trim_html_space(std::string_view text);

// Moves `pos` forward to the next character boundary (never past the end).
size_t utf8_boundary_forward(std::string_view text, size_t pos);

// Number of characters (non-continuation bytes).
size_t utf8_char_count(std::string_view text);

// The searches below read sixteen bytes at a time where SSE2 is there, the
// last bytes of a range of sixteen or more in one block that overlaps
// bytes already read (they held no match), so that no byte loop ends a
// search: its exit would be a branch that depends on the data.

// The position of the first byte of data[from, end) that equals one of a,
// b, c and d (repeat a byte to look for fewer), or `end` when there is none.
inline size_t find_first_of4(const char* data, size_t from, size_t end, char a, char b, char c, char d) {
  size_t i = from;
#if defined(__SSE2__)
  if (i + 16 <= end) {
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const __m128i vc = _mm_set1_epi8(c);
    const __m128i vd = _mm_set1_epi8(d);
    const auto hits = [&](size_t at) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                                                                 _mm_or_si128(_mm_cmpeq_epi8(x, vc), _mm_cmpeq_epi8(x, vd)))));
    };
    for (; i + 16 <= end; i += 16) {
      if (const unsigned mask = hits(i)) return i + static_cast<size_t>(std::countr_zero(mask));
    }
    if (i == end) return end;
    const unsigned mask = hits(end - 16);
    return mask != 0 ? end - 16 + static_cast<size_t>(std::countr_zero(mask)) : end;
  }
#endif
  for (; i < end; ++i) {
    const char x = data[i];
    if (x == a || x == b || x == c || x == d) return i;
  }
  return end;
}

#if defined(__SSE2__)
// The bytes of `x` that are HTML white space (0xFF) or not (0): a space,
// or a byte from tab to carriage return but the vertical tab. Seven
// operations where five compares take nine.
inline __m128i html_space_bytes(__m128i x) {
  const __m128i from_tab = _mm_sub_epi8(x, _mm_set1_epi8('\t'));
  const __m128i tab_to_return = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8('\r' - '\t')), from_tab);
  const __m128i vertical_tab = _mm_cmpeq_epi8(x, _mm_set1_epi8('\v'));
  return _mm_or_si128(_mm_andnot_si128(vertical_tab, tab_to_return), _mm_cmpeq_epi8(x, _mm_set1_epi8(' ')));
}
#endif

// The position of the first byte of data[from, end) that is not HTML white
// space, or `end`.
inline size_t skip_html_space(const char* data, size_t from, size_t end) {
  size_t i = from;
#if defined(__SSE2__)
  if (i + 16 <= end) {
    const auto others = [data](size_t at) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      return ~static_cast<unsigned>(_mm_movemask_epi8(html_space_bytes(x))) & 0xFFFFu;
    };
    for (; i + 16 <= end; i += 16) {
      if (const unsigned mask = others(i)) return i + static_cast<size_t>(std::countr_zero(mask));
    }
    if (i == end) return end;
    const unsigned mask = others(end - 16);
    return mask != 0 ? end - 16 + static_cast<size_t>(std::countr_zero(mask)) : end;
  }
#endif
  while (i < end && is_html_space(static_cast<unsigned char>(data[i]))) ++i;
  return i;
}

// Whether a[0, n) and b[0, n) hold the same bytes. Meant for names, mostly
// of eight bytes or fewer: those are compared by two overlapping loads a
// side rather than by a call.
inline bool same_bytes(const char* a, const char* b, size_t n) {
  if (n > 8) return std::memcmp(a, b, n) == 0;
  if (n >= 4) {
    uint32_t a_head, b_head, a_tail, b_tail;
    std::memcpy(&a_head, a, 4);
    std::memcpy(&b_head, b, 4);
    std::memcpy(&a_tail, a + n - 4, 4);
    std::memcpy(&b_tail, b + n - 4, 4);
    return ((a_head ^ b_head) | (a_tail ^ b_tail)) == 0;
  }
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The position of the first `byte` in data[from, end), or `end`. Meant for
// short distances (a quoted value), where a call to memchr costs more than
// the search: a range shorter than sixteen bytes (any range, without SSE2)
// is read eight bytes at a time, its last word overlapping the one before.
inline size_t find_byte(const char* data, size_t from, size_t end, char byte) {
  size_t i = from;
#if defined(__SSE2__)
  if (i + 16 <= end) {
    const __m128i wanted = _mm_set1_epi8(byte);
    const auto hits = [&](size_t at) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, wanted)));
    };
    for (; i + 16 <= end; i += 16) {
      if (const unsigned mask = hits(i)) return i + static_cast<size_t>(std::countr_zero(mask));
    }
    if (i == end) return end;
    const unsigned mask = hits(end - 16);
    return mask != 0 ? end - 16 + static_cast<size_t>(std::countr_zero(mask)) : end;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    if (i + 8 <= end) {
      // The bytes equal to `byte` become zero; the lowest byte flagged by
      // the borrow test is the first zero one.
      constexpr uint64_t kOnes = 0x0101010101010101ull;
      const uint64_t pattern = kOnes * static_cast<unsigned char>(byte);
      const auto zeros = [&](size_t at) {
        uint64_t word;
        std::memcpy(&word, data + at, 8);
        word ^= pattern;
        return (word - kOnes) & ~word & (kOnes << 7);
      };
      for (; i + 8 <= end; i += 8) {
        if (const uint64_t z = zeros(i)) return i + static_cast<size_t>(std::countr_zero(z)) / 8;
      }
      if (i == end) return end;
      const uint64_t z = zeros(end - 8);
      return z != 0 ? end - 8 + static_cast<size_t>(std::countr_zero(z)) / 8 : end;
    }
  }
  for (; i < end; ++i) {
    if (data[i] == byte) return i;
  }
  return end;
}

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
