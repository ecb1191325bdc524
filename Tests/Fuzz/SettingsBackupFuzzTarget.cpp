// A settings file as the user picks it for import: parsed and checked as the import does, with
// the passphrase the seeds were sealed with. What the check lets through is written to a fresh
// settings file, and every value in it must read at a launch as the kind it must have.

#include "Korvessa/Settings/SettingsBackup.hpp"
#include "Platform/UserDefaults.hpp"

#include "FuzzFolder.hpp"

#include <cstdlib>
#include <map>
#include <string>

using namespace korvessa;

namespace {

constexpr const char* kPassphrase = "fuzz passphrase";
std::filesystem::path folder;
std::map<std::string, std::string> secrets;

// The keychain is the map above.
struct MapStore final : SettingsBackup::SecretStore {
    std::optional<std::string> read(const std::string& name) const override
    {
        auto found = secrets.find(name);
        return found == secrets.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    bool write(const std::string& name, const std::string& secret) const override
    {
        secrets[name] = secret;
        return true;
    }
};

const SettingsBackup::SecretStore& store()
{
    static const MapStore map;
    return map;
}

bool hasKind(const nlohmann::json& value, SettingsBackup::ValueKind kind)
{
    using Kind = SettingsBackup::ValueKind;
    switch (kind) {
    case Kind::boolean: return value.is_boolean();
    case Kind::number: return value.is_number();
    case Kind::text: return value.is_string();
    case Kind::list: return value.is_array();
    case Kind::object: return value.is_object();
    }
    return false;
}

void writeSeeds()
{
    UserDefaults standard(folder / "seed.json", "");
    standard.set("korvessa.output.fps", 30);
    standard.set("korvessa.language", "de");
    standard.set("korvessa.replay.seconds", 30.0);
    standard.set("korvessa.trace.cpu", true);
    standard.set("korvessa.list", nlohmann::json::array({"a", "b"}));
    secrets = {{SettingsBackup::secretNames().front(), "live_0123456789"}};
    const auto plain = SettingsBackup::snapshot(standard, nullptr, std::nullopt, store());
    fuzz::writeSeed("plain", "", plain.dump(2));
    const auto sealed = SettingsBackup::snapshot(standard, nullptr, std::string(kPassphrase), store());
    fuzz::writeSeed("sealed", "", sealed.dump(2));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = fuzz::privateFolder("backup");
    if (fuzz::seedFolder()) {
        writeSeeds();
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (document.is_discarded())
        return 0;
    const auto restore = SettingsBackup::check(document, [] { return std::optional<std::string>(kPassphrase); });
    if (!restore) {
        FUZZ_CHECK(restore.error().code.rfind("backup.", 0) == 0);
        return 0;
    }
    if (restore->standard)
        for (const auto& [key, value] : restore->standard->items()) {
            FUZZ_CHECK(SettingsBackup::isProgramOwned(key));
            if (auto kind = SettingsBackup::knownKind(key))
                FUZZ_CHECK(hasKind(value, *kind));
        }
    fuzz::emptyFolder(folder);
    secrets.clear();
    {
        UserDefaults standard(folder / "standard.json", "fuzz");
        SettingsBackup::apply(*restore, standard, nullptr, store());
        FUZZ_CHECK(standard.synchronize());
    }
    // What was written reads back at the next launch as it was applied.
    UserDefaults again(folder / "standard.json", "fuzz");
    if (restore->standard)
        for (const auto& [key, value] : restore->standard->items())
            FUZZ_CHECK(again.contains(key));
    return 0;
}
