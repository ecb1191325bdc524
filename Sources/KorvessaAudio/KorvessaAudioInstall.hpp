#pragma once
// Where the built virtual audio device lives and how it is installed for the user: a systemd
// user unit that runs the module in a process of its own, or a drop-in that loads it into the
// user's PipeWire daemon. Installing writes the files only; the caller reloads systemd and
// starts or restarts the services.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvessa::KorvessaAudioInstall {

// <build>/lib/pipewire-0.3: the module's folder, and the module in it.
std::filesystem::path moduleDirectory();
std::filesystem::path modulePath();
// The configuration of the module's own process and the user unit that runs it.
std::filesystem::path configPath();
std::filesystem::path unitPath();
// PIPEWIRE_MODULE_DIR for a daemon that loads the module: our folder, then the system's.
std::string moduleSearchPath();

// The module's own process, as the unit runs it (for a session without systemd).
struct Command {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;  // "NAME=value"
};
Command standaloneCommand();

// Copies the unit to $XDG_CONFIG_HOME/systemd/user/korvessa-audio.service; its path, or none.
// Then: systemctl --user daemon-reload; systemctl --user enable --now korvessa-audio.service.
std::optional<std::filesystem::path> installUserUnit();

// Writes $XDG_CONFIG_HOME/pipewire/pipewire.conf.d/60-korvessa-audio.conf and the daemon's
// module folder as $XDG_CONFIG_HOME/systemd/user/pipewire.service.d/60-korvessa-audio.conf.
// Then: systemctl --user daemon-reload; systemctl --user restart pipewire wireplumber.
struct DaemonDropIn {
    std::filesystem::path config;
    std::filesystem::path environment;
};
std::optional<DaemonDropIn> installDaemonDropIn();

// Whether either form is installed for the user (the unit, or the daemon's drop-in).
bool isInstalled();

} // namespace korvessa::KorvessaAudioInstall
