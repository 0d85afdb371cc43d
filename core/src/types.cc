#include "types.h"

#include <bit>
#include <cstring>

namespace brivel {

namespace {

// kTagTable as an open-addressing hash table keyed by the name's bytes
// packed into two words (little-endian, zero past the name): a lookup
// hashes the words and compares them, with no loop over the name.
struct TagKey {
  uint64_t low = 0;
  uint16_t high = 0;
};

constexpr size_t kTagSlots = 512;

constexpr size_t tag_slot(const TagKey& key, size_t len) {
  const uint64_t mixed = (key.low ^ (static_cast<uint64_t>(key.high) << 40) ^ (static_cast<uint64_t>(len) << 58)) *
                         0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(mixed >> 55);  // 9 bits: kTagSlots
}

struct TagSlot {
  TagKey key;
  uint8_t len = 0;  // 0: empty
  uint8_t id = 0;
};

struct TagHash {
  std::array<TagSlot, kTagSlots> slots{};
  constexpr TagHash() {
    for (size_t id = 0; id < kTagCount; ++id) {
      const std::string_view name = kTagTable[id];
      TagKey key;
      for (size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<uint64_t>(static_cast<unsigned char>(name[i]));
        if (i < 8) {
          key.low |= byte << (8 * i);
        } else {
          key.high = static_cast<uint16_t>(key.high | (byte << (8 * (i - 8))));
        }
      }
      size_t at = tag_slot(key, name.size());
      while (slots[at].len != 0) at = (at + 1) % kTagSlots;
      slots[at] = TagSlot{key, static_cast<uint8_t>(name.size()), static_cast<uint8_t>(id)};
    }
  }
};

constexpr TagHash kTagHash;

}  // namespace

int lookup_tag_padded(const char* name16, size_t len) {
  if (len == 0 || len > 10) return kTagUnknown;
  TagKey key;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&key.low, name16, 8);
    std::memcpy(&key.high, name16 + 8, 2);
    if (len < 8) key.low &= (uint64_t{1} << (8 * len)) - 1;
    key.high = static_cast<uint16_t>(len >= 10 ? key.high : len == 9 ? (key.high & 0xFF) : 0);
  } else {
    for (size_t i = 0; i < len; ++i) {
      const auto byte = static_cast<uint64_t>(static_cast<unsigned char>(name16[i]));
      if (i < 8) {
        key.low |= byte << (8 * i);
      } else {
        key.high = static_cast<uint16_t>(key.high | (byte << (8 * (i - 8))));
      }
    }
  }
  for (size_t at = tag_slot(key, len);; at = (at + 1) % kTagSlots) {
    const TagSlot& slot = kTagHash.slots[at];
    if (slot.len == 0) return kTagUnknown;
    if (slot.len == len && slot.key.low == key.low && slot.key.high == key.high) return slot.id;
  }
}

int lookup_tag(std::string_view name) {
  if (name.empty() || name.size() > 10) return kTagUnknown;
  char padded[16] = {};
  std::memcpy(padded, name.data(), name.size());
  return lookup_tag_padded(padded, name.size());
}

void ElementFrame::reset() {
  attributes.clear();
  name.clear();
  hasName = false;
  known = false;
  tagId = 0;
  tailwindStyle.reset();
  depthAtOpen = 0;
  siblingIndex = 0;
  childCount = 0;
  textRunCount = 0;
  textFloor = UINT32_MAX;
  suppressed = false;
  isInline = false;
  dropsText = false;
  rawText = false;
  collapsesInnerWhiteSpace = false;
  spacingSet = false;
  spacing[0] = spacing[1] = 0;
  skipMarkup = false;
  raisedCollapse = false;
  raisedSpanCollapse = false;
  wroteLinkBracket = false;
  excludeScope = 0;
  includeScope = 0;
}

ElementFrame& ElementStack::prepare() {
  if (size_ == slots_.size()) slots_.emplace_back();
  ElementFrame& frame = slots_[size_];
  if (!frame.attributes.empty()) recycle_attributes(frame.attributes, attributePool_);
  frame.reset();
  return frame;
}

// Names are short and few: the length and the two bytes at each end tell
// most of them apart, and the table compares the rest.
uint32_t ExtractedElements::hash(std::string_view text) {
  const size_t n = text.size();
  if (n == 0) return 0;
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i])); };
  const uint32_t ends = byte(0) | byte(n > 1 ? 1 : 0) << 8 | byte(n - 1) << 16 | byte(n > 1 ? n - 2 : 0) << 24;
  return (ends ^ static_cast<uint32_t>(n) * 0x9E3779B1u) * 0x85EBCA6Bu >> 7;
}

uint32_t ExtractedElements::intern(std::string_view name) {
  if (slots_.empty()) slots_.assign(32, 0);
  const size_t mask = slots_.size() - 1;
  size_t slot = hash(name) & mask;
  while (slots_[slot] != 0) {
    const uint32_t index = slots_[slot] - 1;
    const uint32_t start = index == 0 ? 0 : nameEnds_[index - 1];
    if (nameEnds_[index] - start == name.size()) {
      // Names are a few bytes long: compared here rather than by a call.
      const char* kept = names_.data() + start;
      size_t i = 0;
      while (i < name.size() && kept[i] == name[i]) ++i;
      if (i == name.size()) return index;
    }
    slot = (slot + 1) & mask;
  }
  const auto index = static_cast<uint32_t>(nameEnds_.size());
  names_.append(name);
  nameEnds_.push_back(static_cast<uint32_t>(names_.size()));
  slots_[slot] = index + 1;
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
  std::vector<uint32_t> slots(2 * slots_.size(), 0);
  const size_t mask = slots.size() - 1;
  for (uint32_t index = 0; index < nameEnds_.size(); ++index) {
    size_t slot = hash(name(index)) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = index + 1;
  }
  slots_.swap(slots);
}

std::optional<std::string_view> ExtractedAttributes::find(std::string_view name) const {
  for (const ExtractedAttribute attribute : *this) {
    if (attribute.first == name) return attribute.second;
  }
  return std::nullopt;
}

}  // namespace brivel
