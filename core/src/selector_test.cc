#include <gtest/gtest.h>

#include "selector.h"

TEST(selector, Builds) { SUCCEED(); }
