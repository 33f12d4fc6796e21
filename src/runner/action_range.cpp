/*
 * Turns the first argument into the range of action numbers to run, keeping the full default range
 * when any number is missing or zero.
 */
#include "runner/action_range.h"

#include "common/inifile.h"

namespace brastovel::runner {
namespace {

constexpr std::size_t kMaxLastText = 200;

int NumberOrZero(std::string_view text) {
    return common::ParseProfileInteger(text).value_or(0);
}

}  // namespace

ActionRange ParseActionRange(std::string_view argument) {
    const std::size_t dash = argument.find('-');
    if (dash != std::string_view::npos) {
        const int first = NumberOrZero(argument.substr(0, dash));
        const int last = NumberOrZero(argument.substr(dash + 1, kMaxLastText));
        // Examples: "3-7" gives 3..7, while "-5" has an empty first part, reads as 0, and gives
        // the default range.
        if (first != 0 && last != 0) return {first, last};
        return {};
    }
    const int single = NumberOrZero(argument);
    if (single != 0) return {single, single};
    return {};
}

}  // namespace brastovel::runner
