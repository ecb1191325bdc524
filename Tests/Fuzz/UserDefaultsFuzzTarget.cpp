// A settings file as another process or an older version may have left it: the input is the
// whole file. Every stored value is read through each typed getter, a change is saved, and the
// saved file must read back to the same values.

#include "Platform/UserDefaults.hpp"

#include "FuzzFolder.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace korvessa;

namespace {

std::filesystem::path folder;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = fuzz::privateFolder("defaults");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::emptyFolder(folder);
    const auto file = folder / "suite.json";
    if (FILE* out = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    nlohmann::json before;
    {
        UserDefaults defaults(file, "fuzz");
        before = defaults.dictionaryRepresentation();
        check(before.is_object());
        for (const auto& [key, value] : before.items()) {
            (void)value;
            check(defaults.contains(key));
            (void)defaults.boolValue(key, true);
            (void)defaults.integer(key, 7);
            (void)defaults.doubleValue(key, 0.5);
            (void)defaults.string(key);
            (void)defaults.object(key);
        }
        defaults.set("korvessa.fuzz.saved", true);
        before["korvessa.fuzz.saved"] = true;
        check(defaults.synchronize());
    }
    UserDefaults again(file, "fuzz");
    check(again.dictionaryRepresentation() == before);
    return 0;
}
