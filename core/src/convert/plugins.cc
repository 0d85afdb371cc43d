#include "plugins.h"

namespace brivel {

const TagOverride* find_override(const ConversionState& state, std::string_view name) {
  if (!state.tagOverridesPresent || !state.options.plugins || !state.options.plugins->tagOverrides) return nullptr;
  for (const auto& override_record : *state.options.plugins->tagOverrides) {
    if (override_record.name == name) return &override_record;
  }
  return nullptr;
}

const TagOverride* find_override_by_tag(const ConversionState& state, TagId tag) {
  return find_override(state, kTagTable[tag]);
}

}  // namespace brivel
