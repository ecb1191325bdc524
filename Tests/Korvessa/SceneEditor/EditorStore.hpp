#pragma once
// The editor tests' graphics store: its own settings file and folders under `folder`, a still
// clock, no timers and no folder watch; media files last `mediaSeconds` (none: unknown).

#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "Platform/UserDefaults.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace korvessa::test {

inline std::unique_ptr<ShowGraphicsStore> makeEditorStore(const std::filesystem::path& folder, UserDefaults& defaults,
                                                          std::optional<double> mediaSeconds = std::nullopt) {
    ShowGraphicsStore::Options options;
    options.defaults = &defaults;
    options.folder = folder / "Graphics";
    options.asideFolder = folder / "aside";
    options.now = [] { return 0.0; };
    options.after = [](double, std::function<void()>) {};
    options.mediaDuration = [mediaSeconds](const std::filesystem::path&) { return mediaSeconds; };
    options.observeImports = false;
    return std::make_unique<ShowGraphicsStore>(options);
}

} // namespace korvessa::test
