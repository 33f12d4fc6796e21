#pragma once
// The FTP kind of action: an action whose account has Protocol 1.
//
// Action 1 sends the regular files of the local folder that pass the action's masks to RemotePath on
// the server (STOR, under their own names); Action 2 lists RemotePath (LIST, saved as "ftpdir.txt"
// in the temporary folder and deleted once read) and fetches every listed file that passes the masks
// into the local folder. With Delete set, a file moved successfully is removed at its source. Any
// other Action is written as "Неизвестное действие <code>" after the connect.
//
// Connection: one client serves the whole run. An action on the account of the previous active
// action keeps the connection and only changes directory; another account ends the open connection
// with QUIT and connects anew: through Proxy when it is set and UserID holds no "@" (the user name
// is then UserID@Host), with Attm attempts, each followed by TYPE I. A CWD the server refuses is no
// failure: the transfers then work in the server's current folder.
//
// Retries: a file gets one try plus Attm retries (ResumePut / ResumeGet), the listing Attm tries; a
// dropped connection is re-established before each. What still fails goes to ReportFailure ("... of
// the files"; a failed reconnect inside the retries is reported once more, in the singular). When
// the first file of the local folder cannot be sent, the rest of the folder is not tried.
//
// Names from the listing that would leave the local folder (see IsUsableLocalName) are not fetched:
// such a name counts as a local file that cannot be created, with its journal line and retries.
//
// Every reply line of the server enters the journal; each transfer's progress goes to the view
// (percentage of the file's size, and the file with its byte count). TimeOut of the run settings
// limits the client's silence per request (0: no limit). Errors of the run itself (a malformed mask,
// a journal that cannot be written) end the run through its error trap.

#include <memory>

#include "runner/protocol_action.h"

namespace brastovel::runner {

std::unique_ptr<ProtocolAction> MakeFtpActions(const RunContext& run);

}  // namespace brastovel::runner
