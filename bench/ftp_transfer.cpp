// One FTP transfer with TFtpClient, for bench/ftp.sh: connect, TYPE I, then STOR (put) or RETR (get)
// in active mode, then QUIT. Exit status 0 when everything succeeded.
//
//   ftp_transfer put|get PORT USER PASSWORD LOCAL_FILE REMOTE_NAME

#include <cstdio>
#include <string>

#include "net/ftpcli.h"
#include "platform/message_loop.h"

int main(int argc, char** argv) {
    using namespace brastovel;
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s put|get PORT USER PASSWORD LOCAL_FILE REMOTE_NAME\n", argv[0]);
        return 2;
    }
    const std::string direction = argv[1];
    platform::MessageLoop loop;
    net::TFtpClient client(loop);
    client.HostName = "127.0.0.1";
    client.Port = argv[2];
    client.UserName = argv[3];
    client.PassWord = argv[4];
    client.LocalFileName = argv[5];
    client.HostFileName = argv[6];
    client.SetTimeout(60);
    // Like the runner, which watches the progress of every block.
    std::int64_t last = 0;
    client.OnProgress = [&last](net::TCustomFtpCli&, std::int64_t count, bool&) { last = count; };
    const bool ok =
        client.Connect() && client.TypeBinary() && (direction == "put" ? client.Put() : client.Get());
    if (!ok) std::fprintf(stderr, "%s failed: %s\n", direction.c_str(), client.ErrorMessage().c_str());
    client.Quit();
    return ok ? 0 : 1;
}
