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

// The length goes into the top six bits and `high` into bits 40 to 55 before the multiplication;
// the product's top nine bits choose one of 512 slots.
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
          // The first byte lands lowest: "h1" (0x68, 0x31) packs to 0x3168. Bytes nine and ten go
          // to `high`, so a table name may have at most ten.
          key.low |= byte << (8 * i);
        } else {
          key.high = static_cast<uint16_t>(key.high | (byte << (8 * (i - 8))));
        }
      }
      // With 109 names in 512 slots, a free slot is always found, and a lookup's probe is sure to
      // end.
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
    // Ten bytes are read whatever `len` is, hence the padding callers must provide; the masks
    // below clear those past the name.
    std::memcpy(&key.low, name16, 8);
    std::memcpy(&key.high, name16 + 8, 2);
    // Two bytes keep the mask 0xFFFF. Length 8 must skip this, since shifting a 64-bit value by 64
    // is undefined.
    if (len < 8) key.low &= (uint64_t{1} << (8 * len)) - 1;
    key.high = static_cast<uint16_t>(len >= 10 ? key.high : len == 9 ? (key.high & 0xFF) : 0);
  } else {
    // Shifting bytes into place gives the same key as the table's constructor on any byte order.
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
  // The view may end where readable memory ends, so the name is copied into a buffer large enough
  // for the fixed-size loads.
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
  // Growing the vector can move every frame, so references taken before this call may no longer be
  // valid.
  if (size_ == slots_.size()) slots_.emplace_back();
  ElementFrame& frame = slots_[size_];
  // This has to come before the reset, whose clear would destroy the strings instead of passing
  // them to the pool.
  if (!frame.attributes.empty()) recycle_attributes(frame.attributes, attributePool_);
  frame.reset();
  return frame;
}

uint64_t ExtractedElements::key_of(std::string_view name) {
  const size_t n = name.size();
  const char* p = name.data();
  const auto load4 = [](const char* at) {
    uint32_t word;
    std::memcpy(&word, at, 4);
    return uint64_t{word};
  };
  // For "width" the two loads are "widt" and "idth", which together cover all five bytes.
  if (n >= 4) return load4(p) | load4(p + n - 4) << 32;  // overlapping for n < 8
  if (n == 0) return 0;
  const auto byte = [&](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
  // These three positions cover every byte of a name of one to three: "id" gives i, d, d.
  return byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
}

uint32_t ExtractedElements::intern(std::string_view name) {
  // The size starts at a power of two and doubles from there, so that `mask` can replace a modulo.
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
    // A longer name can share its ends and length with another, so its bytes are compared; the
    // sizes already match, so the stored name starts `n` bytes before its end offset.
    if (n <= 8 || std::memcmp(names_.data() + nameEnds_[index] - n, name.data(), n) == 0) return index;
  }
  const auto index = static_cast<uint32_t>(nameEnds_.size());
  names_.append(name);
  nameEnds_.push_back(static_cast<uint32_t>(names_.size()));
  slots_[slot] = {key, static_cast<uint32_t>(n), index + 1};
  // Growing past half full keeps probes short and free slots available: the 17th name takes 32
  // slots to 64. It comes after the insertion because it moves slots.
  if (2 * nameEnds_.size() > slots_.size()) grow();
  return index;
}

// The value must already be the last thing appended, since its end is taken from the current size
// of values_.
void ExtractedElements::setAttribute(std::string_view name, size_t valueStart) {
  const uint32_t index = intern(name);
  // New entries carry serial 0, while beginList gives the first list serial 1, so they do not pass
  // for names already in it.
  if (index >= placeOfName_.size()) placeOfName_.resize(nameEnds_.size(), {0, 0});
  auto& [serial, place] = placeOfName_[index];
  if (serial == listSerial_) {
    // The earlier value's bytes stay in values_; only the offsets move to the new one.
    attributes_[place].valueStart = valueStart;
    attributes_[place].valueEnd = values_.size();
    return;
  }
  serial = listSerial_;
  // The place is an index into the whole attributes_ vector, not into this list.
  place = attributeCount();
  attributes_.push_back({index, valueStart, values_.size()});
}

void ExtractedElements::grow() {
  std::vector<Slot> slots(2 * slots_.size());
  const size_t mask = slots.size() - 1;
  for (const Slot& s : slots_) {
    if (s.index == 0) continue;
    // The stored names are distinct, so reinsertion needs only a free slot and no comparison. Name
    // indexes stay as they were.
    size_t slot = slot_of(s.key, s.size, mask);
    while (slots[slot].index != 0) slot = (slot + 1) & mask;
    slots[slot] = s;
  }
  slots_.swap(slots);
}

// An attribute with an empty value gives an empty view, not nullopt. The view points into the
// owner's values and may dangle once more are appended.
std::optional<std::string_view> ExtractedAttributes::find(std::string_view name) const {
  for (const ExtractedAttribute attribute : *this) {
    if (attribute.first == name) return attribute.second;
  }
  return std::nullopt;
}

}  // namespace brivel

namespace brivel {

void ConversionState::note_markdown_limit() {
  const std::string_view out = output;
  const size_t leading = outputDropped != 0 ? 0 : out.size() - trim_unicode_left(out).size();
  const size_t end = trim_unicode_right(out).size();
  const size_t start = std::min(leading + streamEmitted, end);
  if (end - start > markdownLimit) limitHit = LimitHit::kMarkdown;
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
