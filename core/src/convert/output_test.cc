#include <gtest/gtest.h>

#include "convert/output.h"

TEST(output, Builds) { SUCCEED(); }
