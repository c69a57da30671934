#include <gtest/gtest.h>

#include "tavra/json.hpp"

TEST(Json, ReadsEmptyList) { EXPECT_TRUE(tavra::json::read<std::vector<std::string>>("[]")); }
