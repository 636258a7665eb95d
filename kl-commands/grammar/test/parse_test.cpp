#include <gtest/gtest.h>
#include "kl-commands/grammar/cli.hpp"
TEST(Parse, Smoke) { SUCCEED(); }
