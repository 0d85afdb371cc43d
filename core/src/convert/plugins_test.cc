#include <gtest/gtest.h>

#include "convert/plugins.h"

TEST(plugins, Builds) { SUCCEED(); }
