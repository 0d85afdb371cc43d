#include "parse.h"

namespace brivel {}  // namespace brivel
