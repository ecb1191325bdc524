#pragma once
// The settings file: every program-owned key of the standard settings and of the camera
// service's suite in one JSON document, and its restore. Secrets (stream keys, the extra
// destination lists, the control-surface token) live in the keychain; they leave it only
// sealed with a passphrase the user types (AES-256-GCM, key from scrypt), else they stay out
// of the file. Reading checks everything before anything changes: a file that fails any check
// leaves the settings as they were.

#include "Platform/Expected.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class UserDefaults;

namespace SettingsBackup {

inline constexpr const char* kind = "korvessa-settings";
inline constexpr const char* fileName = "Korvessa Settings.json";
// The member of "standard" that carries the sealed secrets.
inline constexpr const char* secretsKey = "korvessa.secrets";
// Larger files are refused unread.
inline constexpr std::uintmax_t maxFileBytes = 4 * 1024 * 1024;

// "korvessa." keys and the web favourites list.
bool isProgramOwned(const std::string& key);
// The keychain items that travel sealed.
const std::vector<std::string>& secretNames();

// The program-owned members of a domain's dictionary; nulls are dropped at every level.
nlohmann::json packDefaults(const nlohmann::json& dictionary);
// A value as it goes back into the settings: nulls dropped at every level; everything else,
// one-member "data" and "date" objects included, as it stands.
std::optional<nlohmann::json> unpackValue(const nlohmann::json& value);

// Where the secrets come from and go to (the keychain in the studio; tests put a map here).
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<std::string> read(const std::string& name) const = 0;
    virtual bool write(const std::string& name, const std::string& secret) const = 0;
};
const SecretStore& keychainStore();

// The four-member document. With a passphrase the secrets that exist travel sealed under
// `secretsKey`; without one they stay out.
nlohmann::json snapshot(const UserDefaults& standard, const UserDefaults* camera,
                        const std::optional<std::string>& passphrase, const SecretStore& secrets);

// Seals or opens a name -> secret object. Opening fails with "backup.passphrase" for a wrong
// passphrase or a changed blob.
Expected<nlohmann::json> seal(const nlohmann::json& secrets, const std::string& passphrase);
Expected<nlohmann::json> open(const nlohmann::json& sealed, const std::string& passphrase);

// Pretty-printed with sorted keys, written to a temporary file (mode 0600) and renamed over
// the target.
Expected<void> write(const std::filesystem::path& file, const nlohmann::json& document);

// A file read and checked, ready to apply.
struct Restore {
    std::optional<nlohmann::json> standard;  // program-owned keys, wrongly typed known keys dropped
    std::optional<nlohmann::json> camera;
    nlohmann::json secrets = nlohmann::json::object();  // opened secrets, name -> text
    std::vector<std::string> dropped;                   // keys left out of either domain, for the count
    std::vector<std::string> standardDropped, cameraDropped;  // per domain: their current values stay
    bool sealed = false;                                // the file carries sealed secrets
};
// The settings as they are now: a key the check knows no kind of must keep the kind it has.
struct Current {
    std::optional<nlohmann::json> standard;
    std::optional<nlohmann::json> camera;
};
// Reads, size-checks and parses the file ("backup.tooLarge", "backup.unreadable",
// "backup.notSettings"). A file with sealed secrets asks `passphrase` (none: cancelled,
// "backup.cancelled"), and fails the whole read for a wrong one ("backup.passphrase"), a seal
// changed since it was saved ("backup.tampered"), a cost beyond the studio's bounds
// ("backup.cost") or a key that cannot be made ("backup.decrypt"). Every value is checked as
// a launch reads it; one that would not read is left out, and the current one kept.
Expected<Restore> read(const std::filesystem::path& file,
                       const std::function<std::optional<std::string>()>& passphrase, const Current& current = {});
// The same checks on a parsed document.
Expected<Restore> check(const nlohmann::json& document,
                        const std::function<std::optional<std::string>()>& passphrase, const Current& current = {});

// The stored kind a known key must have; none for keys the studio does not know by name.
enum class ValueKind { boolean, number, text, list, object };
std::optional<ValueKind> knownKind(const std::string& key);

// Replaces the program-owned keys of a domain with the packed ones (none left when empty);
// other keys are never touched.
void replaceDefaults(UserDefaults& domain, const nlohmann::json& packed);
// Replaces both domains and stores the opened secrets (secrets the file lacks stay as they are).
void apply(const Restore& restore, UserDefaults& standard, UserDefaults* camera, const SecretStore& secrets);

} // namespace SettingsBackup
} // namespace korvessa
