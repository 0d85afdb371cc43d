// Links and images: the two halves of a link, URL resolution of href and
// src, the clean repairs made at the link close, and heading anchors for
// the fragment pass.
#pragma once

#include "../types.h"

namespace brivel {}  // namespace brivel
