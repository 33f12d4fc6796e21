/*
 * Maps protocol numbers to factories and builds each protocol's action kind lazily, once, then
 * reuses it for later actions.
 */
#include "runner/protocol_action_table.h"

namespace brastovel::runner {

void ProtocolActionTable::Register(common::Protocol protocol, ProtocolActionFactory factory) {
    m_entries[static_cast<int>(protocol)] = Entry{std::move(factory), nullptr};
}

ActionEnd ProtocolActionTable::Perform(int protocol, const RunContext& run, const ActionContext& action) {
    const auto found = m_entries.find(protocol);
    if (found == m_entries.end()) return ActionEnd::NextAction;
    Entry& entry = found->second;
    // Built from the first action's RunContext; later calls keep this kind and use run no more.
    if (!entry.kind) entry.kind = entry.factory(run);
    return entry.kind->Perform(action);
}

}  // namespace brastovel::runner
