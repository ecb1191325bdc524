#include "KorvessaAudio/KorvessaAudioInstall.hpp"

#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "Platform/InstallPlace.hpp"
#include "Platform/Paths.hpp"

namespace korvessa::KorvessaAudioInstall {

namespace fs = std::filesystem;

namespace {

constexpr char kDropInName[] = "60-korvessa-audio.conf";

// An installed studio uses the module and files installed beside it (their paths written at
// install time); a studio run from the build tree uses the build's.
struct Places {
    fs::path moduleDir, shareDir;
};

const Places& places() {
    static const Places found = [] {
        const fs::path prefix = InstallPlace::prefix();
        if (!prefix.empty()) {
            Places installed {prefix / KORVESSA_AUDIO_INSTALL_MODULE_DIR, prefix / KORVESSA_AUDIO_INSTALL_SHARE_DIR};
            std::error_code ec;
            if (fs::is_regular_file(installed.shareDir / VirtualAudioDevices::kUnitName, ec)) return installed;
        }
        return Places {fs::path(KORVESSA_AUDIO_MODULE_DIR), fs::path(KORVESSA_AUDIO_SHARE_DIR)};
    }();
    return found;
}

fs::path shareDirectory() { return places().shareDir; }

// $XDG_CONFIG_HOME (or ~/.config): the parent of the studio's own settings folder.
fs::path userConfigBase() {
    fs::path studio = Paths::configDir();
    return studio.empty() ? fs::path() : studio.parent_path();
}

fs::path userUnitTarget(const fs::path& base) { return base / "systemd" / "user" / VirtualAudioDevices::kUnitName; }
fs::path daemonDropInTarget(const fs::path& base) { return base / "pipewire" / "pipewire.conf.d" / kDropInName; }

bool copyInto(const fs::path& from, const fs::path& to) {
    std::string text;
    return Paths::readFile(from, text) && Paths::ensureDirectory(to.parent_path()) &&
           Paths::writeFileAtomically(to, text);
}

} // namespace

fs::path moduleDirectory() { return places().moduleDir; }
fs::path modulePath() { return moduleDirectory() / (std::string(VirtualAudioDevices::kModuleName) + ".so"); }
fs::path configPath() { return shareDirectory() / VirtualAudioDevices::kConfigName; }
fs::path unitPath() { return shareDirectory() / VirtualAudioDevices::kUnitName; }

std::string moduleSearchPath() { return moduleDirectory().string() + ":" + KORVESSA_PIPEWIRE_SYSTEM_MODULE_DIR; }

Command standaloneCommand() {
    Command command {{KORVESSA_PIPEWIRE_PROGRAM, "-c", configPath().string()}, {"PIPEWIRE_MODULE_DIR=" + moduleSearchPath()}};
    // A sanitizer build's module loads only where the sanitizer's runtime came first.
    if (*KORVESSA_AUDIO_DAEMON_PRELOAD) command.environment.push_back(std::string("LD_PRELOAD=") + KORVESSA_AUDIO_DAEMON_PRELOAD);
    return command;
}

std::optional<fs::path> installUserUnit() {
    const fs::path base = userConfigBase();
    if (base.empty()) return std::nullopt;
    const fs::path target = userUnitTarget(base);
    if (!copyInto(unitPath(), target)) return std::nullopt;
    return target;
}

std::optional<DaemonDropIn> installDaemonDropIn() {
    const fs::path base = userConfigBase();
    if (base.empty()) return std::nullopt;
    DaemonDropIn dropIn{daemonDropInTarget(base),
                        base / "systemd" / "user" / "pipewire.service.d" / kDropInName};
    if (!copyInto(shareDirectory() / kDropInName, dropIn.config) ||
        !copyInto(shareDirectory() / "pipewire-module-dir.conf", dropIn.environment))
        return std::nullopt;
    return dropIn;
}

bool isInstalled() {
    const fs::path base = userConfigBase();
    std::error_code ec;
    return !base.empty() &&
           (fs::is_regular_file(userUnitTarget(base), ec) || fs::is_regular_file(daemonDropInTarget(base), ec));
}

} // namespace korvessa::KorvessaAudioInstall
