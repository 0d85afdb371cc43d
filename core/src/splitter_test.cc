#include <gtest/gtest.h>

#include "splitter.h"

TEST(splitter, Builds) { SUCCEED(); }
