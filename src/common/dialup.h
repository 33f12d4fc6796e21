#pragma once
// Hanging up the dial-up links at the end of a run.

#include <string>
#include <string_view>

namespace brastovel::common {

// The folder with the pid files of pppd: "/run/" when it exists, else "/var/run/".
std::string DefaultPppPidFolder();

// Hangs up every active dial-up link: each "ppp*.pid" file of pidFolder names a pppd process
// (the decimal number on its first line), which is sent SIGTERM. A number that does not belong
// to a running process called "pppd" (a stale file, a reused pid) is left alone, so no
// unrelated process is ever signalled. Does not wait for the links to drop; every error is
// ignored; with no pid file nothing happens. There is no limit on the number of links.
void HangUpDialUp(std::string_view pidFolder);
void HangUpDialUp();  // in DefaultPppPidFolder()

}  // namespace brastovel::common
