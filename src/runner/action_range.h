#pragma once
// The range of action numbers a run performs, from the program's first argument.

#include <string_view>

namespace brastovel::runner {

struct ActionRange {
    static constexpr int kLastAction = 10000;

    int first = 1;
    int last = kLastAction;
};

// "N" selects action N alone; "N-M" actions N to M (the text after the first "-" is read up to
// 200 characters). Numbers are read by the profile integer rule, and any number that does not
// convert, or converts to 0, leaves the whole range 1..10000: so do an empty argument, "0", a
// word, "-5" and "5-". A range whose first number is greater than its last selects nothing.
ActionRange ParseActionRange(std::string_view argument);

}  // namespace brastovel::runner
