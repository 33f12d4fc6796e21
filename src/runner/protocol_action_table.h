#pragma once
// The dispatch of an action's account part on the account's Protocol. Each action kind registers
// a factory for its protocol (see RegisteredProtocolActions); a protocol without one does nothing.

#include <functional>
#include <map>
#include <memory>

#include "runner/protocol_action.h"

namespace brastovel::runner {

using ProtocolActionFactory = std::function<std::unique_ptr<ProtocolAction>(const RunContext&)>;

class ProtocolActionTable {
public:
    // A later registration for the same protocol replaces the earlier one.
    void Register(common::Protocol protocol, ProtocolActionFactory factory);

    // Performs the action with the kind of protocol, making the kind at its first use; returns
    // NextAction at once for a protocol without a kind (0, unknown values, kinds not built in).
    ActionEnd Perform(int protocol, const RunContext& run, const ActionContext& action);

private:
    struct Entry {
        ProtocolActionFactory factory;
        std::unique_ptr<ProtocolAction> kind;
    };
    std::map<int, Entry> m_entries;
};

// The table with every action kind of this build.
ProtocolActionTable RegisteredProtocolActions();

}  // namespace brastovel::runner
