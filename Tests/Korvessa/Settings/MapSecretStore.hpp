#pragma once
// A keychain the test holds: a map of name to secret.

#include "Korvessa/Settings/SettingsBackup.hpp"

#include <map>
#include <optional>
#include <string>

namespace korvessa::test {

struct MapSecretStore final : SettingsBackup::SecretStore {
    explicit MapSecretStore(std::map<std::string, std::string>& keychain) : keychain(keychain) {}
    std::optional<std::string> read(const std::string& name) const override {
        const auto found = keychain.find(name);
        return found == keychain.end() ? std::nullopt : std::optional(found->second);
    }
    bool write(const std::string& name, const std::string& secret) const override {
        keychain[name] = secret;
        return true;
    }
    std::map<std::string, std::string>& keychain;
};

} // namespace korvessa::test
