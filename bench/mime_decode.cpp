// Decodes one message file the way the runner's receive action does: every part with a file name is
// written to a file of that name in the output folder. Used by bench/mime.sh.
//
//   mime_decode MESSAGE OUTPUT_FOLDER

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "net/mimedec.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: mime_decode MESSAGE OUTPUT_FOLDER\n";
        return 2;
    }
    std::ifstream message(argv[1], std::ios::binary);
    if (!message) {
        std::cerr << "cannot open " << argv[1] << "\n";
        return 1;
    }
    const std::filesystem::path folder = argv[2];
    std::unique_ptr<std::ofstream> file;

    brastovel::net::TMimeDecode decoder;
    decoder.OnPartHeaderEnd = [&](brastovel::net::TMimeDecode& d) {
        if (d.PartFileName().empty()) return;
        // Only the last path element of a name from the message is used.
        file = std::make_unique<std::ofstream>(folder / std::filesystem::path(d.PartFileName()).filename(),
                                               std::ios::binary | std::ios::trunc);
        d.SetDestStream(file.get());
    };
    decoder.OnPartEnd = [&](brastovel::net::TMimeDecode& d) {
        d.SetDestStream(nullptr);
        file.reset();
    };
    try {
        decoder.DecodeStream(message);
    } catch (const std::exception& e) {
        std::cerr << "mime_decode: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
