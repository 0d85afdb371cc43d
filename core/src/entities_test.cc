#include <gtest/gtest.h>

#include "entities.h"

TEST(entities, Builds) { SUCCEED(); }
