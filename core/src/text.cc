#include "text.h"

#include <algorithm>

namespace brivel {

const std::string_view* find_attribute(const AttributeList& attributes, std::string_view name) {
  if (name.empty()) {
    for (const auto& attribute : attributes) {
      if (attribute.first.empty()) return &attribute.second;
    }
    return nullptr;
  }
  // Length and first byte first: most names differ there.
  for (const auto& attribute : attributes) {
    const std::string_view key = attribute.first;
    if (key.size() == name.size() && key[0] == name[0] && same_bytes(key.data(), name.data(), name.size())) {
      return &attribute.second;
    }
  }
  return nullptr;
}

AttributeList::AttributeList(std::initializer_list<Attribute> entries) {
  for (const Attribute& entry : entries) add_copy(entry.first, entry.second);
}

AttributeList::AttributeList(const AttributeList& other) : AttributeList() { *this = other; }

AttributeList& AttributeList::operator=(const AttributeList& other) {
  if (this != &other) {
    clear();
    for (const Attribute& entry : other) add_copy(entry.first, entry.second);
  }
  return *this;
}

void AttributeList::add_copies(std::string_view name, std::string_view value, bool copy_name, bool copy_value) {
  // Room for both first, so that keeping the value cannot move the name.
  reserve_store((copy_name ? name.size() : 0) + (copy_value ? value.size() : 0));
  const std::string_view kept_name = copy_name ? keep(name) : name;
  const std::string_view kept_value = copy_value ? keep(value) : value;
  entries_.emplace_back(kept_name, kept_value);
  if (!copy_name || !copy_value) borrowed_ = true;
}

bool AttributeList::in_store(std::string_view bytes) const {
  const auto at = reinterpret_cast<uintptr_t>(bytes.data());
  const auto begin = reinterpret_cast<uintptr_t>(store_.data());
  return at >= begin && at + bytes.size() <= begin + store_.size() && !store_.empty();
}

void AttributeList::reserve_store(size_t extra) {
  if (store_.capacity() - store_.size() >= extra) return;
  std::vector<char> grown;
  grown.reserve(std::max(store_.capacity() * 2, store_.size() + extra));
  grown.assign(store_.begin(), store_.end());
  for (Attribute& entry : entries_) {
    for (std::string_view* view : {&entry.first, &entry.second}) {
      if (!view->empty() && in_store(*view)) {
        *view = std::string_view(grown.data() + (view->data() - store_.data()), view->size());
      }
    }
  }
  store_.swap(grown);
}

std::string_view AttributeList::keep(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (in_store(bytes)) return bytes;
  reserve_store(bytes.size());
  const size_t at = store_.size();
  store_.insert(store_.end(), bytes.begin(), bytes.end());
  return std::string_view(store_.data() + at, bytes.size());
}

void AttributeList::own_borrowed() {
  size_t needed = 0;
  for (const Attribute& entry : entries_) {
    if (!in_store(entry.first)) needed += entry.first.size();
    if (!in_store(entry.second)) needed += entry.second.size();
  }
  reserve_store(needed);
  for (Attribute& entry : entries_) {
    entry.first = keep(entry.first);
    entry.second = keep(entry.second);
  }
  borrowed_ = false;
}

size_t unicode_multibyte_space_at(std::string_view text, size_t i) {
  const size_t n = text.size();
  const auto c0 = static_cast<unsigned char>(text[i]);
  if (c0 == 0xC2) {
    // A character cut off by the end of the text counts as no white space, here and for the
    // three-byte forms below.
    if (i + 1 >= n) return 0;
    const auto c1 = static_cast<unsigned char>(text[i + 1]);
    return (c1 == 0x85 || c1 == 0xA0) ? 2 : 0;
  }
  if (c0 != 0xE1 && c0 != 0xE2 && c0 != 0xE3) return 0;
  if (i + 2 >= n) return 0;
  const auto c1 = static_cast<unsigned char>(text[i + 1]);
  const auto c2 = static_cast<unsigned char>(text[i + 2]);
  if (c0 == 0xE1) return (c1 == 0x9A && c2 == 0x80) ? 3 : 0;  // U+1680
  if (c0 == 0xE3) return (c1 == 0x80 && c2 == 0x80) ? 3 : 0;  // U+3000
  if (c1 == 0x80) {
    if (c2 >= 0x80 && c2 <= 0x8A) return 3;                 // U+2000..U+200A
    if (c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) return 3;   // U+2028, U+2029, U+202F
    return 0;
  }
  if (c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  return 0;
}

size_t unicode_space_before(std::string_view text, size_t end) {
  if (end == 0 || end > text.size()) return 0;
  const auto last = static_cast<unsigned char>(text[end - 1]);
  if (last < 0x80) return ((last >= 0x09 && last <= 0x0D) || last == 0x20) ? 1 : 0;
  // The width found must equal the distance to `end`. For U+3000 (E3 80 80), two bytes back is a
  // continuation byte and gives 0; three bytes back gives 3.
  if (end >= 2 && unicode_space_at(text, end - 2) == 2) return 2;
  if (end >= 3 && unicode_space_at(text, end - 3) == 3) return 3;
  return 0;
}

std::string_view trim_unicode_left(std::string_view text) {
  size_t i = 0, w;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (!((c >= 0x09 && c <= 0x0D) || c == 0x20)) break;
      ++i;
    } else if ((w = unicode_space_at(text, i)) != 0) {
      i += w;
    } else {
      break;
    }
  }
  return text.substr(i);
}

std::string_view trim_unicode_right(std::string_view text) {
  size_t end = text.size(), w;
  while (end > 0) {
    const auto c = static_cast<unsigned char>(text[end - 1]);
    if (c < 0x80) {
      if (!((c >= 0x09 && c <= 0x0D) || c == 0x20)) break;
      --end;
    } else if ((w = unicode_space_before(text, end)) != 0) {
      end -= w;
    } else {
      break;
    }
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_slow(std::string_view text) { return trim_unicode_right(trim_unicode_left(text)); }

// Empty text also gives true.
bool is_all_unicode_space(std::string_view text) { return trim_unicode_left(text).empty(); }

std::string_view trim_html_space(std::string_view text) {
  // The second loop stops at `b`, so text of white space alone gives an empty view.
  size_t b = 0, e = text.size();
  while (b < e && is_html_space(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && is_html_space(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

size_t utf8_boundary_forward(std::string_view text, size_t pos) {
  while (pos < text.size() && is_utf8_continuation(static_cast<unsigned char>(text[pos]))) ++pos;
  // A `pos` that was already past the end is brought back to the size.
  return pos > text.size() ? text.size() : pos;
}

size_t utf8_char_count(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += is_utf8_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return count;
}

}  // namespace brivel
