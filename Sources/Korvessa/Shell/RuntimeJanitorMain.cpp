// korvessa-runtime-janitor: removes what a killed studio left in the runtime folder (see
// RuntimeJanitor.hpp). The studio names the files; it links only the platform library.

#include "Korvessa/Shell/RuntimeJanitor.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return korvessa::RuntimeJanitor::run(arguments, nullptr);
}
