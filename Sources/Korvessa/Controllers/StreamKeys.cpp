#include "Korvessa/Controllers/StreamKeys.hpp"

#include "KorvessaCore/Streaming/StreamDestination.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa::StreamKeys {

void migrate() {
    auto& defaults = UserDefaults::standard();
    for (const char* name : {mainKey, verticalKey}) {
        const auto stored = defaults.object(name);
        if (!stored) continue;
        if (stored->is_string() && !Keychain::write(name, stored->get<std::string>()))
            continue;  // keep it where it is rather than lose it
        defaults.remove(name);
    }
    // The extra destinations carry their keys: their lists live in the keychain too.
    for (const char* name : {StreamDestination::mainKey, StreamDestination::verticalKey}) {
        const auto stored = defaults.object(name);
        if (!stored) continue;
        const std::string list = stored->is_string() ? stored->get<std::string>() : stored->dump();
        if (!Keychain::read(name) && !Keychain::write(name, list)) continue;
        defaults.remove(name);
    }
}

std::string read(const std::string& name) { return Keychain::read(name).value_or(""); }

bool write(const std::string& name, const std::string& key) { return Keychain::write(name, key); }

} // namespace korvessa::StreamKeys
