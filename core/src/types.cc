#include "types.h"

#include <cstring>

namespace brivel {

namespace {

// kTagTable indexes grouped by name length and first byte: a lookup compares
// at most a handful of candidates.
struct TagIndex {
  std::array<std::array<std::array<uint8_t, 8>, 26>, 11> ids{};
  std::array<std::array<uint8_t, 26>, 11> counts{};
  constexpr TagIndex() {
    for (size_t id = 0; id < kTagCount; ++id) {
      const auto name = kTagTable[id];
      const size_t len = name.size();
      const size_t first = static_cast<size_t>(name[0] - 'a');
      ids[len][first][counts[len][first]++] = static_cast<uint8_t>(id);
    }
  }
};

constexpr TagIndex kTagIndex;

}  // namespace

int lookup_tag(std::string_view name) {
  const size_t len = name.size();
  if (len == 0 || len > 10) return kTagUnknown;
  const auto first = static_cast<unsigned char>(name[0]);
  if (first < 'a' || first > 'z') {
    return kTagUnknown;
  }
  const size_t f = first - 'a';
  const uint8_t n = kTagIndex.counts[len][f];
  for (uint8_t k = 0; k < n; ++k) {
    const uint8_t id = kTagIndex.ids[len][f][k];
    // The first bytes are equal; the names are too short for memcmp to pay.
    const char* const known = kTagTable[id].data();
    size_t i = 1;
    while (i < len && known[i] == name[i]) ++i;
    if (i == len) return id;
  }
  return kTagUnknown;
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
  attributesPartial = false;
}

std::string_view frame_name(const ElementFrame& frame) {
  if (frame.hasName) return frame.name;
  if (frame.known) return kTagTable[frame.tagId];
  return {};
}

ElementFrame& ElementStack::prepare() {
  if (size_ == slots_.size()) slots_.emplace_back();
  ElementFrame& frame = slots_[size_];
  recycle_attributes(frame.attributes, attributePool_);
  frame.reset();
  return frame;
}

}  // namespace brivel
