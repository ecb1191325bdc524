#include "Korvessa/StudioKit/SharedOperations.hpp"

#include "Platform/Paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Streaming/StreamDestination.hpp"
#include "Platform/UserDefaults.hpp"

#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korvessa {

namespace DeviceTips {

std::string deviceTip(const std::string& titleKey, DeviceToggleButton::Light light, const std::string& live) {
    using Light = DeviceToggleButton::Light;
    std::string state;
    switch (light) {
    case Light::missing: return L10n::t(titleKey) + ": " + L10n::t("vdev.missing");
    case Light::off: state = L10n::t("vdev.off"); break;
    case Light::idle: state = L10n::t("vdev.idle"); break;
    case Light::live: state = L10n::t(live); break;
    }
    const char* hint = light == Light::off ? "vdev.clickOn" : "vdev.clickOff";
    return L10n::t(titleKey) + ": " + state + "\n" + L10n::t(hint);
}

} // namespace DeviceTips

namespace RecordingTexts {

std::string recordFolder(UserDefaults& defaults, const std::filesystem::path& videosFolder) {
    if (auto stored = defaults.string(folderKey); stored && !stored->empty()) return *stored;
    // The studio's own folder of recordings is the user's alone, as its movies are.
    const auto folder = videosFolder / "Korvessa";
    if (Paths::ensureDirectory(folder)) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
            ::chmod(folder.c_str(), st.st_mode & 0700);
    }
    return folder.string();
}

bool recordHEVC(UserDefaults& defaults) { return defaults.string(codecKey) == "hevc"; }

std::string recordClock(double seconds) {
    const long long whole = seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", whole / 3600, (whole % 3600) / 60, whole % 60);
    return text;
}

AppLanguage figureLanguage() {
    const AppLanguage language = AppLanguage::current();
    return language == AppLanguage::ar ? AppLanguage(AppLanguage::en) : language;
}

std::string byteCount(std::int64_t bytes) { return byteCount(bytes, figureLanguage()); }

std::string byteCount(std::int64_t bytes, AppLanguage language) {
    if (bytes < 1000) {
        const FormatArg args[] = {FormatArg(L10n::number(language, static_cast<double>(bytes)))};
        return L10n::text(language, L10n::counted(language, "units.bytes", static_cast<double>(bytes)), args);
    }
    const char* units[] = {"units.kilobytes", "units.megabytes", "units.gigabytes"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    while (value >= 1000 && unit < 2) {
        value /= 1000;
        ++unit;
    }
    const FormatArg args[] = {FormatArg(L10n::number(language, value, value < 100 ? 1 : 0))};
    return L10n::text(language, units[unit], args);
}

std::string figureCount(long long count) { return L10n::number(figureLanguage(), static_cast<double>(count)); }

std::vector<std::string> extraDestinationNames(bool vertical) {
    std::vector<std::string> names;
    for (const StreamDestination& destination : StreamDestination::load(vertical)) names.push_back(destination.displayName());
    return names;
}

std::string recordStatus(const ShowRecordResult& result) {
    if (result.saved && result.url) {
        // One kind of digit throughout (the clock, the size and the file name have Western
        // digits), and each left-to-right run kept whole in its place in right-to-left text.
        const auto count = [](long long n) { return L10n::leftToRight(figureCount(n)); };
        const std::string stats = L10n::leftToRight(recordClock(result.seconds)) + " · " + L10n::leftToRight(byteCount(result.bytes)) +
                                  " · " + L10n::t(L10n::counted("toolbar.info.captured", static_cast<double>(result.frames)), count(result.frames)) + " · " +
                                  L10n::t(L10n::counted("toolbar.info.dropped", static_cast<double>(result.dropped)), count(result.dropped));
        const std::string name = L10n::leftToRight(result.url->filename().string());
        if (result.clean) return L10n::t("record.status.saved", name, stats);
        return L10n::t("record.status.kept", name, stats, result.message.value_or(L10n::errorText("record.encoder")));
    }
    return result.message.value_or(L10n::errorText("record.notSaved"));
}

} // namespace RecordingTexts

namespace WebTabs {

std::string webTabTitle(const std::string& address) {
    const QString trimmed = QString::fromStdString(address).trimmed();
    if (trimmed.isEmpty() || trimmed == "about:blank") return "New Tab";
    const QUrl url(trimmed, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty()) return url.host().toStdString();
    return trimmed.toStdString();
}

std::vector<RestoredTab> restore(UserDefaults& defaults, int& activeTab) {
    std::vector<std::string> addresses;
    if (auto saved = defaults.object("korvessa.web.tabs"); saved && saved->is_array())
        for (const auto& entry : *saved)
            if (entry.is_string()) addresses.push_back(entry.get<std::string>());
    if (addresses.empty()) addresses.push_back("");
    std::vector<RestoredTab> tabs;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        tabs.push_back({"web" + std::to_string(i + 1), webTabTitle(addresses[i]), addresses[i]});
    activeTab = std::clamp(activeTab, 0, static_cast<int>(tabs.size()) - 1);
    return tabs;
}

std::optional<int> activeIndex(int count, int activeTab) {
    if (count <= 0) return std::nullopt;
    return count < 2 ? 0 : std::clamp(activeTab, 0, count - 1);
}

std::optional<int> liveIndex(int count, int activeTab, int airTab) {
    if (airTab >= 0 && airTab < count) return airTab;
    return activeIndex(count, activeTab);
}

std::pair<std::optional<std::string>, std::optional<std::string>> savedNotes(UserDefaults& defaults,
                                                                               const std::string& host) {
    if (host.empty()) return {};
    auto lookup = [&](const char* key) -> std::optional<std::string> {
        auto table = defaults.object(key);
        if (!table || !table->is_object()) return std::nullopt;
        for (const auto& [name, value] : table->items())
            if (!value.is_string()) return std::nullopt;  // not a text-to-text table
        auto found = table->find(host);
        return found == table->end() ? std::nullopt : std::optional<std::string>(found->get<std::string>());
    };
    return {lookup("korvessa.web.notes.selectors"), lookup("korvessa.web.notes.patterns")};
}

} // namespace WebTabs

namespace ConferenceStatus {

Strip compose(const Lanes& lanes, const std::string& note) {
    Strip strip;
    strip.running = lanes.guestLaneOpen || lanes.hostHasTarget;
    std::vector<std::string> lines;
    if (strip.running) {
        if (!lanes.guestStatus.empty()) lines.push_back("Zoom → you: " + lanes.guestStatus);
        if (!lanes.guestLastText.empty()) lines.push_back("→ " + lanes.guestLastText);
        if (!lanes.hostStatus.empty()) lines.push_back("You → Zoom: " + lanes.hostStatus);
    } else {
        for (const std::string* text : {&lanes.guestStatus, &lanes.hostStatus, &note})
            if (!text->empty()) {
                lines.push_back(*text);
                break;
            }
    }
    for (std::size_t i = 0; i < lines.size(); ++i) strip.status += (i ? "\n" : "") + lines[i];
    return strip;
}

std::vector<std::string> languages(const std::vector<std::optional<std::string>>& selected) {
    const char* defaults[] = {"tr", "en", "en", "tr"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < 4; ++i)
        out.push_back(i < selected.size() && selected[i] && !selected[i]->empty() ? *selected[i] : defaults[i]);
    return out;
}

} // namespace ConferenceStatus

namespace DocumentService {

int bindFirstFree(const std::function<std::optional<std::string>(int port)>& bind) {
    std::string last;
    for (int port = firstPort; port <= lastPort; ++port) {
        auto failure = bind(port);
        if (!failure) return port;
        last = *failure;
    }
    throw BindFailure(last);
}

} // namespace DocumentService

} // namespace korvessa
