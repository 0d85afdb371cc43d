#include "tags.h"

#include <cstring>

namespace brivel {

int lookup_tag(std::string_view name) {
  if (name.empty() || name.size() > 10) return kTagUnknown;
  char padded[16] = {};
  std::memcpy(padded, name.data(), name.size());
  return lookup_tag_padded(padded, name.size());
}

}  // namespace brivel
