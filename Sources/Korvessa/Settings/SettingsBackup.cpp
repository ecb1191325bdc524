#include "Korvessa/Settings/SettingsBackup.hpp"

#include "KorvessaCore/Graphics/ShowGraphicsCodec.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/People/PeopleModel.hpp"
#include "KorvessaCore/People/PeopleStore.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/UserDefaults.hpp"

#include <QByteArray>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace korvessa::SettingsBackup {

using nlohmann::json;

namespace {

// scrypt cost: about 32 MiB and a tenth of a second; stored with the blob so it can grow.
constexpr std::uint64_t scryptN = 1u << 15;
constexpr std::uint64_t scryptR = 8;
constexpr std::uint64_t scryptP = 1;
// What a file may ask, eight times what the studio writes: 256 MiB of memory, and N * r * p of
// 2^21 block steps, about half a second here and a second on a slow machine. A file asking more
// was not saved by the studio.
constexpr std::uint64_t scryptMaxMem = 256ull * 1024 * 1024;
constexpr std::uint64_t scryptMaxWork = 1ull << 21;

std::string base64(const unsigned char* bytes, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size)).toBase64().toStdString();
}

std::optional<std::vector<unsigned char>> unbase64(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(value.get<std::string>()),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return std::vector<unsigned char>(decoded.decoded.begin(), decoded.decoded.end());
}

// 64 bytes: the AES key (the first 32, as files have always been sealed) and a key of the
// passphrase check that tells a wrong passphrase from a sealed part changed after saving.
bool deriveKey(const std::string& passphrase, const std::vector<unsigned char>& salt, std::uint64_t n, std::uint64_t r,
               std::uint64_t p, unsigned char (&key)[64]) {
    return EVP_PBE_scrypt(passphrase.data(), passphrase.size(), salt.data(), salt.size(), n, r, p, scryptMaxMem, key,
                          sizeof key) == 1;
}

// The memory scrypt needs for these costs, as OpenSSL counts it.
std::uint64_t scryptMemory(std::uint64_t n, std::uint64_t r, std::uint64_t p) { return 128 * r * (n + p + 2); }

// Each factor is bounded first, so the products cannot overflow.
bool scryptCostAllowed(std::uint64_t n, std::uint64_t r, std::uint64_t p) {
    if (n > scryptMaxWork || r > scryptMaxWork || p > scryptMaxWork) return false;
    return n * r * p <= scryptMaxWork && scryptMemory(n, r, p) <= scryptMaxMem;
}
static_assert(scryptN * scryptR * scryptP <= scryptMaxWork && 128 * scryptR * (scryptN + scryptP + 2) <= scryptMaxMem);

std::string passphraseCheck(const unsigned char (&key)[64]) {
    static constexpr char label[] = "korvessa.backup.passphrase";
    unsigned char digest[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key + 32, 32, reinterpret_cast<const unsigned char*>(label), sizeof label - 1, digest, &length);
    return base64(digest, length);
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The keys the studio reads by name and the kind each must have; a file that gives one of
// them another kind would feed a reader a value it does not expect.
const std::map<std::string, ValueKind, std::less<>>& knownKinds() {
    using K = ValueKind;
    static const std::map<std::string, ValueKind, std::less<>> kinds = {
        {"korvessa.settings.page", K::number},       {"korvessa.language", K::text},
        {"korvessa.appearance", K::text},            {"korvessa.appLayout", K::text},
        {"korvessa.livePreviewOthers", K::boolean},  {"korvessa.record.folder", K::text},
        {"korvessa.record.quality", K::text},        {"korvessa.record.codec", K::text},
        {"korvessa.record.audio", K::boolean},       {"korvessa.record.countdown", K::boolean},
        {"korvessa.record.iso", K::boolean},         {"korvessa.replay.on", K::boolean},
        {"korvessa.replay.seconds", K::number},      {"korvessa.output.preferred", K::text},
        {"korvessa.output.size", K::text},           {"korvessa.output.fps", K::number},
        {"korvessa.stream.tab", K::number},          {"korvessa.stream.service", K::text},
        {"korvessa.stream.server", K::text},         {"korvessa.dual.record", K::boolean},
        {"korvessa.dual.stream", K::boolean},        {"korvessa.dual.stream.service", K::text},
        {"korvessa.dual.stream.server", K::text},    {"korvessa.audio.level", K::boolean},
        {"korvessa.audio.duck", K::boolean},         {"korvessa.audio.duck.db", K::number},
        {"korvessa.mic.echo", K::boolean},           {"korvessa.mic.denoise", K::boolean},
        {"korvessa.audio.syncMs", K::number},        {"korvessa.audio.mediaSyncMs", K::number},
        {"korvessa.translate.you", K::text},         {"korvessa.translate.them", K::text},
        {"korvessa.translate.speaker.from", K::text}, {"korvessa.translate.speaker.to", K::text},
        {"korvessa.translate.gender", K::text},      {"korvessa.translate.voice", K::text},
        {"korvessa.translate.original", K::number},  {"korvessa.translate.syncSeconds", K::number},
        {"korvessa.translate.subtitles", K::boolean}, {"korvessa.translate.subtitles.language", K::text},
        {"korvessa.translate.subtitles.camera", K::boolean}, {"korvessa.captions.on", K::boolean},
        {"korvessa.captions.language", K::text},     {"korvessa.captions.size", K::number},
        {"korvessa.captions.srt", K::boolean},       {"korvessa.captions.srtLanguages", K::list},
        {"korvessa.hotkeys.on", K::boolean},         {"korvessa.transition.kind", K::text},
        {"korvessa.transition.duration", K::number}, {"korvessa.away.message", K::text},
        {"korvessa.away.mutes", K::boolean},         {"korvessa.lp.profile", K::text},
        {"korvessa.lp.inferPerSecond", K::number},   {"korvessa.lp.maxDrive", K::number},
        {"korvessa.lp.portrait", K::text},
        {"korvessa.web.restoreLast", K::boolean},    {"korvessa.remote.enabled", K::boolean},
        {"korvessa.pointer", K::boolean},            {"korvessa.lens", K::boolean},
        {"korvessa.virtual.camera", K::boolean},     {"korvessa.virtual.mic", K::boolean},
        {"korvessa.virtual.speaker", K::boolean},
    };
    return kinds;
}

bool hasKind(const json& value, ValueKind kind) {
    switch (kind) {
    case ValueKind::boolean: return value.is_boolean();
    case ValueKind::number: return value.is_number();
    case ValueKind::text: return value.is_string();
    case ValueKind::list: return value.is_array();
    case ValueKind::object: return value.is_object();
    }
    return false;
}

// The program-owned, correctly typed members of one domain of a file.
bool isSecretName(const std::string& key) {
    const auto& names = secretNames();
    return std::find(names.begin(), names.end(), key) != names.end();
}

// The kind of JSON a setting holds, numbers of every sort as one.
int kindOf(const json& value) {
    if (value.is_number()) return 1;
    return static_cast<int>(value.type()) + 2;
}

// The text of a stored document: written as text, or (by hand) as the JSON itself.
std::string documentText(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// Whether a launch would read the value whole. The stored documents go through their own
// readers, the faders by their kind; a value that would not read is never written, for the
// launch would start that part afresh and lose what the settings hold now.
bool readsAsALaunchDoes(const std::string& key, const json& value) {
    if (key == ContainerSets::setsKey) return value.is_string() && !ContainerSets::decodeList(value.get<std::string>()).empty();
    if (key == ContainerSets::activeKey || key == ContainerSets::verticalKey) return value.is_string();
    if (key == PeopleStore::documentKey)
        return (value.is_string() || value.is_array()) && PeopleCodec::readDocument(documentText(value)).isClean();
    if (key == ShowGraphicsStore::documentKey)
        return (value.is_string() || value.is_object()) && ShowGraphicsCodec::readDocument(documentText(value)).isClean();
    if (key.starts_with("korvessa.mix.")) {
        if (key.ends_with(".vol")) return value.is_number();
        if (key.ends_with(".mute")) return value.is_boolean();
        if (key.ends_with(".input")) return value.is_string();
    }
    return true;
}

// The program-owned members of one domain of a file that read as a launch reads them: of the
// kind the key has (its known kind, else the kind the current settings give it) and, for the
// stored documents, readable whole. A secret found in the clear goes to the keychain, never into
// the settings.
json checkedDomain(const json& domain, std::vector<std::string>& dropped, json& secrets, const json* current) {
    json kept = json::object();
    for (const auto& [key, value] : domain.items()) {
        if (!isProgramOwned(key) || key == secretsKey) continue;
        if (isSecretName(key)) {
            if (value.is_string()) secrets[key] = value;
            else dropped.push_back(key);
            continue;
        }
        const auto unpacked = unpackValue(value);
        if (!unpacked) continue;
        if (const auto kind = knownKind(key); kind && !hasKind(*unpacked, *kind)) {
            dropped.push_back(key);
            continue;
        }
        if (!knownKind(key) && current && current->is_object())
            if (const auto now = current->find(key); now != current->end() && !now->is_null() && kindOf(*now) != kindOf(*unpacked)) {
                dropped.push_back(key);
                continue;
            }
        if (!readsAsALaunchDoes(key, *unpacked)) {
            dropped.push_back(key);
            continue;
        }
        // A record folder must be a whole path: a relative one would land wherever the studio
        // happens to run.
        if (key == "korvessa.record.folder" && !std::filesystem::path(unpacked->get<std::string>()).is_absolute()) {
            dropped.push_back(key);
            continue;
        }
        kept[key] = *unpacked;
    }
    return kept;
}

} // namespace

bool isProgramOwned(const std::string& key) { return key.starts_with("korvessa.") || key == "dudud.favorites"; }

const std::vector<std::string>& secretNames() {
    static const std::vector<std::string> names = {"korvessa.stream.key", "korvessa.dual.stream.key",
                                                   "korvessa.streamdeck.token", "korvessa.stream.extra",
                                                   "korvessa.stream.extra.vertical"};
    return names;
}

std::optional<ValueKind> knownKind(const std::string& key) {
    const auto& kinds = knownKinds();
    if (const auto found = kinds.find(key); found != kinds.end()) return found->second;
    return std::nullopt;
}

std::optional<json> unpackValue(const json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_array()) {
        json list = json::array();
        for (const json& element : value)
            if (auto unpacked = unpackValue(element)) list.push_back(std::move(*unpacked));
        return list;
    }
    if (value.is_object()) {
        json object = json::object();
        for (const auto& [key, member] : value.items())
            if (auto unpacked = unpackValue(member)) object[key] = std::move(*unpacked);
        return object;
    }
    if (value.is_discarded() || value.is_binary()) return std::nullopt;
    return value;
}

json packDefaults(const json& dictionary) {
    json packed = json::object();
    if (!dictionary.is_object()) return packed;
    for (const auto& [key, value] : dictionary.items())
        if (isProgramOwned(key) && key != secretsKey && !isSecretName(key))
            if (auto kept = unpackValue(value)) packed[key] = std::move(*kept);
    return packed;
}

const SecretStore& keychainStore() {
    struct KeychainStore final : SecretStore {
        std::optional<std::string> read(const std::string& name) const override { return Keychain::read(name); }
        bool write(const std::string& name, const std::string& secret) const override { return Keychain::write(name, secret); }
    };
    static const KeychainStore store;
    return store;
}

Expected<json> seal(const json& secrets, const std::string& passphrase) {
    std::vector<unsigned char> salt(16);
    unsigned char iv[12];
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 || RAND_bytes(iv, sizeof iv) != 1)
        return Error {"backup.crypto", "no random bytes"};
    unsigned char key[64];
    if (!deriveKey(passphrase, salt, scryptN, scryptR, scryptP, key)) return Error {"backup.crypto", "scrypt failed"};
    const std::string check = passphraseCheck(key);
    const std::string plain = secrets.dump();
    std::vector<unsigned char> cipher(plain.size() + 16);
    unsigned char tag[16];
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0, tail = 0;
    const bool sealed =
        context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, iv) == 1 &&
        EVP_EncryptUpdate(context.get(), cipher.data(), &length, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), cipher.data() + length, &tail) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, sizeof tag, tag) == 1;
    OPENSSL_cleanse(key, sizeof key);
    if (!sealed) return Error {"backup.crypto", "AES-GCM failed"};
    cipher.resize(static_cast<std::size_t>(length + tail));
    return json {{"cipher", "aes-256-gcm"},
                 {"kdf", {{"name", "scrypt"}, {"N", scryptN}, {"r", scryptR}, {"p", scryptP},
                          {"salt", base64(salt.data(), salt.size())}}},
                 {"iv", base64(iv, sizeof iv)},
                 {"tag", base64(tag, sizeof tag)},
                 {"check", check},
                 {"sealed", base64(cipher.data(), cipher.size())}};
}

Expected<json> open(const json& sealed, const std::string& passphrase) {
    const Error malformed {"backup.notSettings", "sealed secrets malformed"};
    if (!sealed.is_object() || sealed.value("cipher", "") != "aes-256-gcm" || !sealed.contains("kdf") ||
        !sealed["kdf"].is_object() || sealed["kdf"].value("name", "") != "scrypt")
        return malformed;
    const json& kdf = sealed["kdf"];
    const auto salt = kdf.contains("salt") ? unbase64(kdf["salt"]) : std::nullopt;
    const auto iv = sealed.contains("iv") ? unbase64(sealed["iv"]) : std::nullopt;
    const auto tag = sealed.contains("tag") ? unbase64(sealed["tag"]) : std::nullopt;
    const auto cipher = sealed.contains("sealed") ? unbase64(sealed["sealed"]) : std::nullopt;
    auto cost = [&](const char* name) -> std::uint64_t {
        const json& v = kdf.contains(name) ? kdf[name] : json();
        return v.is_number_unsigned() ? v.get<std::uint64_t>() : 0;
    };
    const std::uint64_t n = cost("N"), r = cost("r"), p = cost("p");
    // A file names its own cost: bound it, so a crafted one cannot make the studio spend
    // minutes or gigabytes.
    if (!salt || !iv || iv->size() != 12 || !tag || tag->size() != 16 || !cipher || n < 2 || (n & (n - 1)) != 0 || r == 0 || p == 0)
        return malformed;
    if (!scryptCostAllowed(n, r, p))
        return Error {"backup.cost", "N " + std::to_string(n) + " r " + std::to_string(r) + " p " + std::to_string(p)};
    unsigned char key[64];
    if (!deriveKey(passphrase, *salt, n, r, p, key)) return Error {"backup.decrypt", "scrypt failed"};
    // Files saved since carry a check of the passphrase: with it a changed seal is told apart
    // from a wrong passphrase.
    const bool checked = sealed.contains("check") && sealed["check"].is_string();
    if (checked && sealed["check"].get<std::string>() != passphraseCheck(key)) {
        OPENSSL_cleanse(key, sizeof key);
        return Error {"backup.passphrase", "the passphrase check failed"};
    }
    std::vector<unsigned char> plain(cipher->size() + 16);
    std::vector<unsigned char> tagCopy = *tag;
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0, tail = 0;
    const bool initialised = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, iv->data()) == 1;
    OPENSSL_cleanse(key, sizeof key);
    const bool opened = initialised &&
                        EVP_DecryptUpdate(context.get(), plain.data(), &length, cipher->data(),
                                          static_cast<int>(cipher->size())) == 1 &&
                        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, tagCopy.data()) == 1 &&
                        EVP_DecryptFinal_ex(context.get(), plain.data() + length, &tail) == 1;
    if (!opened) return checked ? Error {"backup.tampered", "the seal does not match"} : Error {"backup.passphrase", "authentication failed"};
    const json secrets = json::parse(plain.begin(), plain.begin() + length + tail, nullptr, false);
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!secrets.is_object()) return malformed;
    json kept = json::object();
    for (const std::string& name : secretNames())
        if (secrets.contains(name) && secrets[name].is_string()) kept[name] = secrets[name];
    return kept;
}

json snapshot(const UserDefaults& standard, const UserDefaults* camera, const std::optional<std::string>& passphrase,
              const SecretStore& secrets) {
    json document = json::object();
    document["kind"] = kind;
    document["version"] = 1;
    document["standard"] = packDefaults(standard.dictionaryRepresentation());
    document["camera"] = packDefaults((camera ? *camera : standard).dictionaryRepresentation());
    if (passphrase && !passphrase->empty()) {
        json plain = json::object();
        for (const std::string& name : secretNames())
            if (auto secret = secrets.read(name); secret && !secret->empty()) plain[name] = *secret;
        if (!plain.empty())
            if (auto sealed = seal(plain, *passphrase)) document["standard"][secretsKey] = std::move(*sealed);
    }
    return document;
}

Expected<void> write(const std::filesystem::path& file, const json& document) {
    std::string text;
    try {
        text = document.dump(2) + "\n";  // nlohmann's objects keep their keys sorted
    } catch (const json::exception& e) {
        return Error {"backup.write", e.what()};
    }
    const std::filesystem::path temporary = file.parent_path() / ("." + file.filename().string() + ".partial");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Error {"backup.write", std::strerror(errno)};
    ::fchmod(fd, 0600);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool ok = written == text.size() && ::fsync(fd) == 0;
    const int closeError = ::close(fd);
    if (!ok || closeError != 0 || ::rename(temporary.c_str(), file.c_str()) != 0) {
        const std::string detail = std::strerror(errno);
        ::unlink(temporary.c_str());
        return Error {"backup.write", detail};
    }
    return {};
}

Expected<Restore> check(const json& document, const std::function<std::optional<std::string>()>& passphrase,
                        const Current& current) {
    if (!document.is_object() || !document.contains("kind") || document["kind"] != kind)
        return Error {"backup.notSettings", "no settings mark"};
    Restore restore;
    if (document.contains("standard") && document["standard"].is_object()) {
        restore.standard =
            checkedDomain(document["standard"], restore.standardDropped, restore.secrets, current.standard ? &*current.standard : nullptr);
        if (document["standard"].contains(secretsKey)) {
            restore.sealed = true;
            const auto typed = passphrase ? passphrase() : std::nullopt;
            if (!typed) return Error {"backup.cancelled", "no passphrase"};
            auto opened = open(document["standard"][secretsKey], *typed);
            if (!opened) return opened.error();
            for (const auto& [name, secret] : opened->items()) restore.secrets[name] = secret;
        }
    }
    if (document.contains("camera") && document["camera"].is_object())
        restore.camera = checkedDomain(document["camera"], restore.cameraDropped, restore.secrets, current.camera ? &*current.camera : nullptr);
    restore.dropped = restore.standardDropped;
    restore.dropped.insert(restore.dropped.end(), restore.cameraDropped.begin(), restore.cameraDropped.end());
    return restore;
}

Expected<Restore> read(const std::filesystem::path& file, const std::function<std::optional<std::string>()>& passphrase,
                       const Current& current) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) return Error {"backup.unreadable", error.message()};
    if (size > maxFileBytes) return Error {"backup.tooLarge", std::to_string(size) + " bytes"};
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error {"backup.unreadable", "cannot open"};
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().size() > maxFileBytes) return Error {"backup.tooLarge", "grew while read"};
    const json document = json::parse(text.str(), nullptr, false);
    if (document.is_discarded()) return Error {"backup.unreadable", "not JSON"};
    return check(document, passphrase, current);
}

void replaceDefaults(UserDefaults& domain, const json& packed, const std::vector<std::string>& dropped) {
    const json current = domain.dictionaryRepresentation();
    // A value the file gave wrongly leaves the current one as it is.
    for (const auto& [key, value] : current.items())
        if (isProgramOwned(key) && !packed.contains(key) && std::find(dropped.begin(), dropped.end(), key) == dropped.end())
            domain.remove(key);
    for (const auto& [key, value] : packed.items())
        if (isProgramOwned(key) && key != secretsKey && !isSecretName(key))
            if (auto unpacked = unpackValue(value)) domain.set(key, std::move(*unpacked));
}

void apply(const Restore& restore, UserDefaults& standard, UserDefaults* camera, const SecretStore& secrets) {
    if (restore.standard) replaceDefaults(standard, *restore.standard, restore.standardDropped);
    if (restore.camera && camera) replaceDefaults(*camera, *restore.camera, restore.cameraDropped);
    for (const auto& [name, secret] : restore.secrets.items()) secrets.write(name, secret.get<std::string>());
    standard.synchronize();
    if (camera) camera->synchronize();
}

} // namespace korvessa::SettingsBackup
