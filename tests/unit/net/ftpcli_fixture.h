/*
 * Provides the shared fixture for the FTP client tests. The constructor makes a unique temporary
 * folder and a TFtpClient bound to a MessageLoop, sets login data and a timeout, and hooks each
 * client event to append to a vector that the tests inspect. Use points the client at an FtpPeer's
 * port, and Pump runs the loop so that posted completions arrive. Login builds the peer script of
 * a normal login, operator+ joins scripts, and CommandsMatch compares the commands a peer received
 * with an expected list.
 */
#pragma once
// Common ground of the FTP client tests: a message loop, a TFtpClient aimed at a scripted peer, a
// scratch folder, and the events the client fired.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "net/ftpcli.h"
#include "platform/message_loop.h"
#include "support/ftp_peer.h"

namespace brastovel::net {

using namespace brastovel::testing;

// The greeting and login of a peer: banner, USER answered 331, PASS answered 230.
inline std::vector<PeerStep> Login() {
    return {Answer("220 ready"), Command(), Answer("331 Password required"), Command(),
            Answer("230 Logged in")};
}

// Takes the left script by value, so the joined copy is returned without changing the caller's
// vector.
inline std::vector<PeerStep> operator+(std::vector<PeerStep> a, const std::vector<PeerStep>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// "PORT *" in an expected list matches any PORT command.
inline bool CommandsMatch(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
    // Lists of different length never match. Example: expected "PORT 127,0,0,1,*" accepts "PORT
    // 127,0,0,1,19,136" as a prefix, and "*" alone accepts any command.
    if (actual.size() != expected.size()) return false;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const std::string& e = expected[i];
        const bool wildcard = !e.empty() && e.back() == '*';
        if (wildcard ? actual[i].rfind(e.substr(0, e.size() - 1), 0) != 0 : actual[i] != e) return false;
    }
    return true;
}

class FtpCliTest : public ::testing::Test {
protected:
    FtpCliTest() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brastovel-ftpcli-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer in place and creates the folder; the returned
        // name becomes the folder path.
        folder = ::mkdtemp(pattern.data());
        client = std::make_unique<TFtpClient>(loop);
        client->HostName = "127.0.0.1";
        client->UserName = "user";
        client->PassWord = "pass";
        client->SetTimeout(5);
        client->OnDisplay = [this](TCustomFtpCli&, std::string& msg) { display.push_back(msg); };
        client->OnResponse = [this](TCustomFtpCli& sender) { responses.push_back(sender.LastResponse()); };
        client->OnRequestDone = [this](TCustomFtpCli&, TFtpRequest rq, int error) {
            done.push_back({rq, error});
        };
        client->OnProgress = [this](TCustomFtpCli&, std::int64_t count, bool& abort) {
            progress.push_back(count);
            // Aborts from the abortAtProgress-th progress call on, and never with the default 0.
            // Example: a value of 2 lets the first call pass and aborts on the second.
            abort = abortAtProgress > 0 && static_cast<int>(progress.size()) >= abortAtProgress;
        };
    }
    ~FtpCliTest() override {
        // The client is destroyed first so that it lets go of its local files before the folder is
        // removed; member destruction would only run after this body.
        client.reset();
        std::filesystem::remove_all(folder);
    }

    void Use(const FtpPeer& peer) { client->Port = std::to_string(peer.Port()); }

    // Local paths are always built inside the temporary folder, which the destructor removes.
    std::string Local(std::string_view name) const { return (folder / name).string(); }
    void WriteLocal(std::string_view name, std::string_view content) const {
        std::ofstream(folder / name, std::ios::binary) << content;
    }
    std::string ReadLocal(std::string_view name) const {
        std::ifstream in(folder / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool Displayed(std::string_view text) const {
        for (const std::string& line : display)
            if (line == text) return true;
        return false;
    }
    // Lets posted messages (OnRequestDone) run.
    void Pump() {
        for (int i = 0; i < 5; ++i) loop.ProcessMessages();
    }

    // One completion reported by OnRequestDone: which request it was and its error, which the
    // tests expect to be 0 on success.
    struct Done {
        TFtpRequest rq;
        int error;
    };

    platform::MessageLoop loop;
    std::filesystem::path folder;
    std::unique_ptr<TFtpClient> client;
    std::vector<std::string> display;
    std::vector<std::string> responses;
    std::vector<Done> done;
    std::vector<std::int64_t> progress;
    int abortAtProgress = 0;
};

}  // namespace brastovel::net
