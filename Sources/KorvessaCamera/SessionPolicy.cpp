/*
 * Finds the folder the policy files come from, works out where each belongs under a config folder
 * and copies them there. install takes the files in a fixed order and stops at the first failure,
 * leaving those already written in place.
 */
#include "KorvessaCamera/SessionPolicy.hpp"

#include "Platform/InstallPlace.hpp"
#include "Platform/Paths.hpp"

namespace korvessa::SessionPolicy {

namespace fs = std::filesystem;

fs::path sourceFolder() {
    // Worked out once per process, so files installed later are not noticed until a restart.
    static const fs::path found = [] {
        const fs::path prefix = InstallPlace::prefix();
        std::error_code ec;
        // The script alone stands for the whole set. With the error code, a failed lookup counts
        // as absent and does not throw.
        if (!prefix.empty() && fs::is_regular_file(prefix / KORVESSA_CAMERA_POLICY_INSTALL_DIR / scriptName, ec))
            return prefix / KORVESSA_CAMERA_POLICY_INSTALL_DIR;
        return fs::path(KORVESSA_CAMERA_POLICY_DIR);
    }();
    return found;
}

fs::path scriptTarget(const fs::path& configHome) { return configHome / "wireplumber" / "scripts" / scriptName; }

fs::path dropInTarget(const fs::path& configHome) { return configHome / "wireplumber" / "policy.lua.d" / dropInName; }

fs::path clientRuleTarget(const fs::path& configHome) { return configHome / "pipewire" / "client.conf.d" / clientRuleName; }

Expected<void> install(const fs::path& configHome, const fs::path& from) {
    // An empty folder would turn the targets into paths relative to the working directory.
    if (configHome.empty()) return Error {"camera.policy.noFolder", "no config folder"};
    // The script first: the drop-in alone would name a script that is not there.
    for (const auto& [source, target] : {std::pair {from / clientRuleName, clientRuleTarget(configHome)},
                                         std::pair {from / scriptName, scriptTarget(configHome)},
                                         std::pair {from / dropInName, dropInTarget(configHome)}}) {
        std::string text;
        if (!Paths::readFile(source, text, 1 << 20)) return Error {"camera.policy.unreadable", source.string()};
        if (!Paths::ensureDirectory(target.parent_path()) || !Paths::writeFileAtomically(target, text))
            return Error {"camera.policy.unwritable", target.string()};
    }
    return {};
}

} // namespace korvessa::SessionPolicy
