#include "plugins.h"

namespace brivel {}  // namespace brivel
