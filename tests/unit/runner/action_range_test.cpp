#include "runner/action_range.h"

#include <gtest/gtest.h>

#include <string>

namespace brastovel::runner {
namespace {

TEST(ActionRange, FromArgument) {
    struct Case {
        std::string argument;
        int first;
        int last;
    };
    const Case cases[] = {
        {"", 1, 10000},
        {"0", 1, 10000},
        {"word", 1, 10000},
        {"-5", 1, 10000},
        {"5-", 1, 10000},
        {"-", 1, 10000},
        {"0-5", 1, 10000},
        {"4x", 1, 10000},
        {" 4", 4, 4},  // leading blanks are allowed by the profile rule, trailing ones are not
        {"4 ", 1, 10000},
        {"4", 4, 4},
        {"0x10", 16, 16},
        {"3-6", 3, 6},
        {"6-3", 6, 3},
        {"3-99999", 3, 99999},
        {"3--5", 3, -5},  // the text after the first "-" is "-5"
        {"a-5", 1, 10000},
        {"99999999999", 1, 10000},                       // beyond 32 bits does not convert
        {"2-" + std::string(200, '0') + "7", 1, 10000},  // only 200 characters after the "-": all zeros
        {"2-" + std::string(199, '0') + "7", 2, 7},
    };
    for (const auto& c : cases) {
        const ActionRange range = ParseActionRange(c.argument);
        EXPECT_EQ(range.first, c.first) << c.argument;
        EXPECT_EQ(range.last, c.last) << c.argument;
    }
}

}  // namespace
}  // namespace brastovel::runner
