#include <gtest/gtest.h>
#include "ui/theme_catalog.h"
TEST(X, Y) {}
