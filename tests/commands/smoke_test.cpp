/*
 * Builds the command table, which fails the test if construction throws.
 */
#include <gtest/gtest.h>
#include "commands/command_table.hpp"
TEST(Smoke, TableBuilds) { EXPECT_GE(quillmoor::commands::command_table().size(), 0u); }
