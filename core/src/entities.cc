#include "entities.h"

namespace brivel {}  // namespace brivel
