#include "links.h"

namespace brivel {}  // namespace brivel
