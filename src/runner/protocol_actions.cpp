#include "runner/protocol_action_table.h"

#include "runner/ftp_actions.h"

namespace brastovel::runner {

// Each action kind adds its registration here:
//   table.Register(common::Protocol::Ftp, [](const RunContext& run) { return MakeFtpActions(run); });
ProtocolActionTable RegisteredProtocolActions() {
    ProtocolActionTable table;
    table.Register(common::Protocol::Ftp, [](const RunContext& run) { return MakeFtpActions(run); });
    return table;
}

}  // namespace brastovel::runner
