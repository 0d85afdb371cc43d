/*
 * Holds one test, which passes once text.h compiles and the program runs.
 */
#include <gtest/gtest.h>

#include "text.h"

TEST(text, Builds) { SUCCEED(); }
