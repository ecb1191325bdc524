// The second process of the settings tests.
//   korvessa-defaults-tool read <suite> <key>            prints the key's JSON value
//   korvessa-defaults-tool die-in-save <file> <key> <v>  dies after writing the new text but
//                                                        before it replaces the old file
//   korvessa-defaults-tool load-and-set <file> <key> <v> loads the file, sets the key and saves;
//                                                        prints the keys read, what was told and
//                                                        whether the save was made
#include "Platform/Paths.hpp"
#include "Platform/SettingsSetAside.hpp"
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
    if (command == "load-and-set" && argc == 5) {
        korvessa::UserDefaults defaults(argv[2], "");
        std::cout << "keys " << defaults.dictionaryRepresentation().size() << "\n";
        for (const auto& notice : korvessa::SettingsSetAside::takeAll())
            std::cout << "told " << notice.document << " " << korvessa::Paths::StoredRead::describe(notice.reason) << " kept-as '"
                      << notice.keptAs.string() << "'\n";
        defaults.set(argv[3], std::string(argv[4]));
        std::cout << "saved " << defaults.synchronize() << "\n";
        return 0;
    }
    std::cerr << "usage: korvessa-defaults-tool read <suite> <key> | die-in-save|load-and-set <file> <key> <value>\n";
    return 2;
}
