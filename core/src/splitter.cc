#include "splitter.h"

namespace brivel {}  // namespace brivel
