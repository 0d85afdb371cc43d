#include "selector.h"

namespace brivel {}  // namespace brivel
