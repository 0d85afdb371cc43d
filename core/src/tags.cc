#include "tags.h"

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

}  // namespace brivel
