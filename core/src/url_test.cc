#include <gtest/gtest.h>

#include "url.h"

TEST(url, Builds) { SUCCEED(); }
