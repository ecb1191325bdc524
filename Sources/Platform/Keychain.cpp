#include "Platform/Keychain.hpp"

#include "Platform/JsonSalvage.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SaveTrouble.hpp"
#include "Platform/SettingsSetAside.hpp"
#include "Platform/SystemLog.hpp"

#include <libsecret/secret.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <mutex>

namespace korvessa::Keychain {

namespace {

const SecretSchema& schema() {
    static const SecretSchema value = {
        "com.korvessa.studio.Secret",
        SECRET_SCHEMA_NONE,
        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return value;
}

// Without a session bus there is no Secret Service to ask, and asking would try to start a
// bus of its own.
bool haveSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address;
}

std::mutex fileMutex;

// The secrets file as it reads; none when it is there and can be neither read nor moved
// aside, so that no write replaces the secrets it may hold.
std::optional<nlohmann::json> loadFile() {
    std::string text;
    const auto path = fallbackFile();
    if (auto waiting = SaveTrouble::waiting(path)) {
        auto json = nlohmann::json::parse(*waiting, nullptr, false);
        if (json.is_object()) return json;
    }
    const auto read = Paths::readStored(path, text);
    if (read.state == Paths::StoredRead::State::missing) return nlohmann::json::object();
    if (read.state == Paths::StoredRead::State::read) {
        auto json = nlohmann::json::parse(text, nullptr, false);
        if (json.is_object()) return json;
    }
    // Every secret that reads is kept; the file goes aside and the user is told.
    JsonSalvage::Salvaged salvaged;
    if (read.state == Paths::StoredRead::State::read) salvaged = JsonSalvage::object(text);
    nlohmann::json kept = nlohmann::json::object();
    if (salvaged.value.is_object())
        for (const auto& [name, value] : salvaged.value.items())
            if (value.is_string()) kept[name] = value;
    const auto aside = Paths::setAside(path);
    // A file that stays where it is is found again by every later call: it is told once.
    static bool toldStuck = false;
    if (!aside.empty() || !toldStuck)
        SettingsSetAside::note({"secrets", path, aside, !kept.empty(), read.reason, static_cast<int>(salvaged.lost)});
    if (aside.empty()) {
        toldStuck = true;
        SystemLog::error(std::string("the secrets file is ") + Paths::StoredRead::describe(read.reason) +
                         " and could not be moved aside; it is left as it is");
        return std::nullopt;
    }
    SystemLog::warning("the secrets file did not read whole; kept as " + aside.string());
    if (!kept.empty()) SaveTrouble::write("secrets", path, kept.dump());
    return kept;
}

// A write that fails is kept and tried again; meanwhile the kept text is the file's contents.
bool saveFile(const nlohmann::json& json) { return SaveTrouble::write("secrets", fallbackFile(), json.dump()); }

// Secret Service calls: nullopt when the service could not be reached.
std::optional<std::optional<std::string>> serviceLookup(const std::string& name) {
    if (!haveSessionBus()) return std::nullopt;
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(&schema(), nullptr, &error, "key", name.c_str(), nullptr);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    if (!found) return std::optional<std::string>();
    std::string value(found);
    secret_password_free(found);
    return std::optional<std::string>(std::move(value));
}

bool serviceStore(const std::string& name, const std::string& secret) {
    if (!haveSessionBus()) return false;
    GError* error = nullptr;
    const std::string label = "Korvessa " + name;
    const gboolean ok = secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                                   &error, "key", name.c_str(), nullptr);
    if (error) g_error_free(error);
    return ok;
}

bool serviceClear(const std::string& name) {
    if (!haveSessionBus()) return true;
    GError* error = nullptr;
    secret_password_clear_sync(&schema(), nullptr, &error, "key", name.c_str(), nullptr);
    if (!error) return true;
    g_error_free(error);
    return false;
}

} // namespace

std::filesystem::path fallbackFile() { return Paths::configDir() / "secrets.json"; }

Store store() {
    if (!haveSessionBus()) return Store::file;
    return serviceLookup("korvessa.keychain.probe") ? Store::secretService : Store::file;
}

std::optional<std::string> read(const std::string& name) {
    if (auto found = serviceLookup(name); found && *found) return *found;
    std::lock_guard g(fileMutex);
    const auto json = loadFile();
    if (!json) return std::nullopt;
    const auto item = json->find(name);
    if (item == json->end() || !item->is_string()) return std::nullopt;
    return item->get<std::string>();
}

bool write(const std::string& name, const std::string& secret) {
    std::lock_guard g(fileMutex);
    auto json = loadFile();
    if (serviceStore(name, secret)) {
        // No copy stays behind in the file once the service holds the secret.
        if (json && json->erase(name) > 0) saveFile(*json);
        return true;
    }
    if (!json) return false;
    (*json)[name] = secret;
    return saveFile(*json);
}

bool remove(const std::string& name) {
    const bool service = serviceClear(name);
    std::lock_guard g(fileMutex);
    auto json = loadFile();
    if (!json) return false;
    if (json->erase(name) == 0) return service;
    return saveFile(*json) && service;
}

} // namespace korvessa::Keychain
