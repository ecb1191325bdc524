#pragma once
// Small operations of the studio's shell that several parts share: the virtual device tool
// tips, the recording folder, codec and status texts, the web tab titles and deck choice, the
// meeting translation status and the loopback port search of a document tab.

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvessa {

class UserDefaults;

namespace DeviceTips {
// "<device>: <state>" and, except for a missing device, a second line with the click hint.
std::string deviceTip(const std::string& titleKey, DeviceToggleButton::Light light, const std::string& live);
} // namespace DeviceTips

namespace RecordingTexts {
inline constexpr const char* folderKey = "korvessa.record.folder";
inline constexpr const char* codecKey = "korvessa.record.codec";
// The chosen folder as stored, else "Korvessa" in the user's videos folder (created).
std::string recordFolder(UserDefaults& defaults, const std::filesystem::path& videosFolder);
bool recordHEVC(UserDefaults& defaults);
std::string recordClock(double seconds);
// The language recording figures are written in: the interface's, except that Arabic keeps
// Western digits there, as the clock and the file names beside them have.
AppLanguage figureLanguage();
// "12.5 MB" in the figure language ("12,5 MB" in German, "12,5 Mo" in French).
std::string byteCount(std::int64_t bytes);
std::string byteCount(std::int64_t bytes, AppLanguage language);
// A whole count with the figure language's grouping ("12,345", "12.345").
std::string figureCount(long long count);
std::string recordStatus(const ShowRecordResult& result);
// The service names of the main (false) or vertical (true) program's extra destinations, on or
// not, in order; a service the studio does not know shows as its id.
std::vector<std::string> extraDestinationNames(bool vertical);
} // namespace RecordingTexts

namespace WebTabs {
std::string webTabTitle(const std::string& address);
struct RestoredTab {
    std::string id;
    std::string title;
    std::string address;
    bool operator==(const RestoredTab&) const = default;
};
// The saved addresses as tabs (one empty tab when none are saved) and the clamped active index.
std::vector<RestoredTab> restore(UserDefaults& defaults, int& activeTab);
// The index of the tab the user looks at, and of the tab on air; none when there is no tab.
std::optional<int> activeIndex(int count, int activeTab);
std::optional<int> liveIndex(int count, int activeTab, int airTab);
std::pair<std::optional<std::string>, std::optional<std::string>> savedNotes(UserDefaults& defaults,
                                                                               const std::string& host);
} // namespace WebTabs

namespace ConferenceStatus {
struct Lanes {
    std::string guestStatus, guestLastText, hostStatus;
    bool guestLaneOpen = false;
    bool hostHasTarget = false;
};
struct Strip {
    bool running = false;
    std::string status;
    bool operator==(const Strip&) const = default;
};
Strip compose(const Lanes& lanes, const std::string& note);
// The four languages: the selected codes or their defaults ("tr", "en", "en", "tr").
std::vector<std::string> languages(const std::vector<std::optional<std::string>>& selected);
} // namespace ConferenceStatus

namespace DocumentService {
inline constexpr int firstPort = 8740, lastPort = 8764;
// The last failure text of the document server when no port was free.
class BindFailure : public std::runtime_error {
public:
    explicit BindFailure(const std::string& text) : std::runtime_error(text) {}
};
// Tries the ports in order; `bind` answers a failure text, or none when it listens. A throw
// from `bind` passes on at once. Returns the port.
int bindFirstFree(const std::function<std::optional<std::string>(int port)>& bind);
} // namespace DocumentService

} // namespace korvessa
