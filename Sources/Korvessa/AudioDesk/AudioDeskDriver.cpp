// Installing and starting the virtual audio device, once per build.

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"

#include "Platform/UserDefaults.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace korvessa {

namespace {

constexpr const char* declinedKey = "korvessa.driver.autoInstall.declined";
constexpr const char* relistKey = "korvessa.driver.relist.attempted";

std::optional<std::string> sha256OfFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return std::nullopt;
    bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    std::vector<char> chunk(1 << 16);
    while (ok && in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (in.gcount() > 0) ok = EVP_DigestUpdate(ctx, chunk.data(), static_cast<std::size_t>(in.gcount())) == 1;
    }
    if (in.bad()) ok = false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) return std::nullopt;
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

} // namespace

// A module file is its own executable; a folder's executable is its first file by name.
std::optional<std::string> AudioDesk::fingerprint(const std::filesystem::path& driver) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(driver, ec)) return sha256OfFile(driver);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(driver, ec))
        if (entry.is_regular_file(ec)) files.push_back(entry.path());
    if (ec || files.empty()) return std::nullopt;
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
    return sha256OfFile(files.front());
}

void AudioDesk::installDriverIfNeeded() {
    const auto installer = driverInstaller();
    auto source = installer ? installer->bundledDriver() : std::nullopt;
    if (!source) return;
    auto print = fingerprint(*source);
    if (!print) return;
    auto target = installer->installedDriver();
    installed_ = target.has_value();
    if (target && fingerprint(*target) == print) return;
    if (UserDefaults::standard().string(declinedKey) == print) return;
    installDriver(true);
}

bool AudioDesk::relistDriverIfNeeded() {
    if (isInstalling_ || startedInstall_) return false;
    const auto installer = driverInstaller();
    auto source = installer ? installer->bundledDriver() : std::nullopt;
    if (!source) return false;
    auto print = fingerprint(*source);
    if (!print) return false;
    auto& defaults = UserDefaults::standard();
    if (device(VirtualAudioDevices::kMicrophoneUid) && device(VirtualAudioDevices::kSpeakerUid)) {
        defaults.remove(relistKey);
        return false;
    }
    if (defaults.string(relistKey) == print) return false;
    defaults.set(relistKey, *print);
    installDriver(true);
    return true;
}

void AudioDesk::installDriver(bool automatic) {
    if (isInstalling_) return;
    const auto installer = driverInstaller();
    auto source = installer ? installer->bundledDriver() : std::nullopt;
    if (!source) {
        onStatus(L10n::t("audio.status.noDriver"));
        return;
    }
    isInstalling_ = true;
    startedInstall_ = true;
    auto print = fingerprint(*source);
    onStatus(L10n::t("audio.status.installing"));
    std::weak_ptr<AudioDesk> weak = weak_from_this();
    auto finished = [weak, automatic, print](int status) {
        DispatchQueue::main().async([weak, automatic, print, status] {
            auto desk = weak.lock();
            if (!desk) return;
            desk->isInstalling_ = false;
            auto& defaults = UserDefaults::standard();
            if (status != 0) {
                if (automatic && print) defaults.set(declinedKey, *print);
                desk->onStatus(L10n::t("audio.status.installFailed"));
                return;
            }
            defaults.remove(declinedKey);
            desk->installed_ = true;
            desk->onStatus(L10n::t("audio.status.installed"));
        });
    };
    installer->install(*source, finished);
}

} // namespace korvessa
