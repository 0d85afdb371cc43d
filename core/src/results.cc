#include "results.h"

#include <cstring>

namespace brivel {

uint64_t ExtractedElements::key_of(std::string_view name) {
  const size_t n = name.size();
  const char* p = name.data();
  const auto load4 = [](const char* at) {
    uint32_t word;
    std::memcpy(&word, at, 4);
    return uint64_t{word};
  };
  if (n >= 4) return load4(p) | load4(p + n - 4) << 32;  // overlapping for n < 8
  if (n == 0) return 0;
  const auto byte = [&](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
  return byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
}

uint32_t ExtractedElements::intern(std::string_view name) {
  if (slots_.empty()) slots_.resize(32);
  const size_t mask = slots_.size() - 1;
  const uint64_t key = key_of(name);
  const size_t n = name.size();
  size_t slot = slot_of(key, n, mask);
  for (; slots_[slot].index != 0; slot = (slot + 1) & mask) {
    const Slot& s = slots_[slot];
    if (s.key != key || s.size != n) continue;
    // Attribute names mostly have eight bytes or fewer: then the key says
    // it all.
    const uint32_t index = s.index - 1;
    if (n <= 8 || std::memcmp(names_.data() + nameEnds_[index] - n, name.data(), n) == 0) return index;
  }
  const auto index = static_cast<uint32_t>(nameEnds_.size());
  names_.append(name);
  nameEnds_.push_back(static_cast<uint32_t>(names_.size()));
  slots_[slot] = {key, static_cast<uint32_t>(n), index + 1};
  if (2 * nameEnds_.size() > slots_.size()) grow();
  return index;
}

void ExtractedElements::setAttribute(std::string_view name, size_t valueStart) {
  const uint32_t index = intern(name);
  if (index >= placeOfName_.size()) placeOfName_.resize(nameEnds_.size(), {0, 0});
  auto& [serial, place] = placeOfName_[index];
  if (serial == listSerial_) {
    attributes_[place].valueStart = valueStart;
    attributes_[place].valueEnd = values_.size();
    return;
  }
  serial = listSerial_;
  place = attributeCount();
  attributes_.push_back({index, valueStart, values_.size()});
}

void ExtractedElements::grow() {
  std::vector<Slot> slots(2 * slots_.size());
  const size_t mask = slots.size() - 1;
  for (const Slot& s : slots_) {
    if (s.index == 0) continue;
    size_t slot = slot_of(s.key, s.size, mask);
    while (slots[slot].index != 0) slot = (slot + 1) & mask;
    slots[slot] = s;
  }
  slots_.swap(slots);
}

std::optional<std::string_view> ExtractedAttributes::find(std::string_view name) const {
  for (const ExtractedAttribute attribute : *this) {
    if (attribute.first == name) return attribute.second;
  }
  return std::nullopt;
}

std::string limit_message(LimitHit hit, const Limits& limits) {
  std::string_view what = "the conversion";
  std::string_view name = "limits";
  size_t value = 0;
  switch (hit) {
    case LimitHit::kNone: return {};
    case LimitHit::kMarkdown:
      what = "the Markdown";
      name = "limits.markdown";
      value = limits.markdown;
      break;
    case LimitHit::kExtracted:
      what = "the extraction records";
      name = "limits.extracted";
      value = limits.extracted;
      break;
    case LimitHit::kFrontmatter:
      what = "the front matter";
      name = "limits.frontmatter";
      value = limits.frontmatter;
      break;
  }
  std::string message = "brivel: ";
  message += what;
  message += " would pass ";
  message += name;
  message += " (";
  message += std::to_string(value);
  message += " bytes)";
  return message;
}

}  // namespace brivel
