#include "url.h"

namespace brivel {}  // namespace brivel
