#include "output.h"

namespace brivel {}  // namespace brivel
