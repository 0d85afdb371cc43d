#include "mod.h"

namespace brivel {}  // namespace brivel
