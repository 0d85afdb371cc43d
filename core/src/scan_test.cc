#include <gtest/gtest.h>

#include "scan.h"

TEST(scan, Builds) { SUCCEED(); }
