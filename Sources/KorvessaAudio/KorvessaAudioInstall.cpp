#include "KorvessaAudio/KorvessaAudioInstall.hpp"

#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "Platform/Paths.hpp"

namespace korvessa::KorvessaAudioInstall {

namespace fs = std::filesystem;

namespace {

constexpr char kDropInName[] = "60-korvessa-audio.conf";

fs::path shareDirectory() { return fs::path(KORVESSA_AUDIO_SHARE_DIR); }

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

fs::path moduleDirectory() { return fs::path(KORVESSA_AUDIO_MODULE_DIR); }
fs::path modulePath() { return moduleDirectory() / (std::string(VirtualAudioDevices::kModuleName) + ".so"); }
fs::path configPath() { return shareDirectory() / VirtualAudioDevices::kConfigName; }
fs::path unitPath() { return shareDirectory() / VirtualAudioDevices::kUnitName; }

std::string moduleSearchPath() { return moduleDirectory().string() + ":" + KORVESSA_PIPEWIRE_SYSTEM_MODULE_DIR; }

Command standaloneCommand() {
    return {{KORVESSA_PIPEWIRE_PROGRAM, "-c", configPath().string()}, {"PIPEWIRE_MODULE_DIR=" + moduleSearchPath()}};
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
