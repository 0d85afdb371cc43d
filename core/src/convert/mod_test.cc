#include <gtest/gtest.h>

#include "convert/mod.h"

TEST(mod, Builds) { SUCCEED(); }
