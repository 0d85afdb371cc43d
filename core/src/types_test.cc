/*
 * Checks only that types.h compiles here, since the test body succeeds unconditionally.
 */
#include <gtest/gtest.h>

#include "types.h"

TEST(types, Builds) { SUCCEED(); }
