#include <gtest/gtest.h>

#include "convert/parse.h"

TEST(parse, Builds) { SUCCEED(); }
