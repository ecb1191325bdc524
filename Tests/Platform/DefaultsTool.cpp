// The second process of the settings tests.
//   korvessa-defaults-tool read <suite> <key>            prints the key's JSON value
//   korvessa-defaults-tool die-in-save <file> <key> <v>  dies after writing the new text but
//                                                        before it replaces the old file
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"

#include <unistd.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "read" && argc == 4) {
        auto suite = korvessa::UserDefaults::suite(argv[2]);
        auto value = suite->object(argv[3]);
        if (!value) return 1;
        std::cout << value->dump() << "\n";
        return 0;
    }
    if (command == "die-in-save" && argc == 5) {
        korvessa::Paths::setAtomicWriteHookForTesting([](const std::filesystem::path&) { ::_exit(42); });
        korvessa::UserDefaults defaults(argv[2], "");
        defaults.set(argv[3], std::string(argv[4]));
        defaults.set("korvessa.extra", std::string(1 << 20, 'x'));
        defaults.synchronize();
        return 0;
    }
    std::cerr << "usage: korvessa-defaults-tool read <suite> <key> | die-in-save <file> <key> <value>\n";
    return 2;
}
