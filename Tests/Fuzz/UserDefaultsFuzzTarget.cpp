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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = fuzz::privateFolder("defaults");
    if (fuzz::seedFolder()) {
        // Settings files as the studio writes them.
        UserDefaults defaults(folder / "seed.json", "");
        defaults.set("korvessa.output.fps", 30);
        defaults.set("korvessa.trace.cpu", true);
        defaults.set("korvessa.language", "tr");
        defaults.set("korvessa.zoom", 1.25);
        defaults.set("korvessa.replay.seconds", 30.0);
        defaults.set("korvessa.output.size", "1920x1080");
        defaults.set("korvessa.list", nlohmann::json::array({"a", "b"}));
        defaults.set("korvessa.frame", nlohmann::json {{"width", 4}, {"style", "solid"}, {"opacity", 0.5}});
        defaults.set("korvessa.counter", std::int64_t(1) << 40);
        defaults.set("korvessa.text", "\u00e7\u00f6z \"quoted\"\n");
        defaults.synchronize();
        std::error_code ec;
        std::filesystem::copy_file(folder / "seed.json", std::filesystem::path(fuzz::seedFolder()) / "defaults.json", ec);
        std::exit(0);
    }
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
        FUZZ_CHECK(before.is_object());
        for (const auto& [key, value] : before.items()) {
            (void)value;
            FUZZ_CHECK(defaults.contains(key));
            (void)defaults.boolValue(key, true);
            (void)defaults.integer(key, 7);
            (void)defaults.doubleValue(key, 0.5);
            (void)defaults.string(key);
            (void)defaults.object(key);
        }
        defaults.set("korvessa.fuzz.saved", true);
        before["korvessa.fuzz.saved"] = true;
        FUZZ_CHECK(defaults.synchronize());
    }
    UserDefaults again(file, "fuzz");
    FUZZ_CHECK(again.dictionaryRepresentation() == before);
    return 0;
}
