#include "scan.h"

namespace brivel {}  // namespace brivel
