// The guests page of the settings window on a real X display: the guest quality pane shows
// the stored values, and the host's picks by keyboard change what the settings hold.

#include "Korvessa/Guests/GuestQuality.hpp"
#include "Korvessa/Guests/GuestQualityPane.hpp"
#include "Korvessa/Settings/SettingsWindow.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/XvfbServer.hpp"

#include <QComboBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace korvessa;
namespace Q = GuestQuality;

namespace {

// Drives a real settings window by simulated keys and checks that the pop-ups, the stored settings
// and the owner's counters agree. Each test starts from cleared quality keys, stores what it wants
// shown, and only then opens the window on the guests page. Pop-ups are found by object name,
// which for the settings is the settings key itself. UserDefaults is shared by the whole process,
// so what one test stores would reach the next without the clearing in SetUp. The environment here
// is registered during static initialisation, and googletest takes ownership of it.
const auto* const xServer = ::testing::AddGlobalTestEnvironment(new test::OwnXServer);

// As the studio composes it: the page is the pane, which tells its owner of each change.
struct PaneGuests final : SettingsGuests, GuestQualityPane::Monitor {
    int changes = 0, stops = 0;
    // The connected lambda captures this, so the connections are kept by the object they call back
    // into.
    Connections links;
    void stop() override { ++stops; }
    std::vector<QWidget*> sections() override {
        auto* pane = new GuestQualityPane;
        links += pane->onChange.connect([this] { ++changes; });
        pane->setMonitor(this);
        auto out = pane->sections();
        // The pane gets the first section as its parent, so Qt deletes it along with that section.
        // This needs at least one section in the list.
        pane->setParent(out.front());
        return out;
    }
};

class GuestQualityPageTest : public ::testing::Test {
protected:
    // The application must exist before any widget is made, and the language is fixed because the
    // tests compare English texts.
    void SetUp() override {
        test::ensureApplication();
        AppLanguage::setCurrent(AppLanguage::en);
        for (const char* key : {Q::programEdgeKey, Q::programFPSKey, Q::programKbpsKey, Q::programMbpsKey, Q::programAspectKey,
                                Q::cameraEdgeKey, Q::cameraFPSKey, Q::cameraShapeKey, Q::keyFrameKey, Q::constantKey,
                                Q::peakKey, Q::priorityKey, Q::profileKey, Q::monitorKey})
            UserDefaults::standard().remove(key);
    }
    // The caller must keep the returned window alive for as long as it uses pop-ups found in it.
    std::unique_ptr<SettingsWindow> open() {
        SettingsProviders providers;
        providers.guests = guests;
        auto window = std::make_unique<SettingsWindow>(providers);
        window->showPage(SettingsWindow::guests);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }
    // Uses EXPECT because ASSERT cannot stand in a function that returns a value; a missing pop-up
    // is reported by name and comes back as null.
    QComboBox* popup(QWidget& window, const char* name) {
        auto* found = window.findChild<QComboBox*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // The host moves the pop-up by keys, as at the keyboard.
    void press(QComboBox* box, int steps) {
        // The sign of steps gives the direction: 2 sends Down twice, -1 sends Up once, 0 sends
        // nothing.
        box->setFocus();
        for (int i = 0; i < std::abs(steps); ++i) QTest::keyClick(box, steps > 0 ? Qt::Key_Down : Qt::Key_Up);
    }
    std::shared_ptr<PaneGuests> guests = std::make_shared<PaneGuests>();
};

} // namespace

TEST_F(GuestQualityPageTest, EachPopUpShowsTheStoredValueAndStoresTheHostsPick) {
    // Only the whole-megabit key is stored. The pop-up named after the kilobit key must still show
    // it, as "8.0 Mbps".
    UserDefaults::standard().set(Q::programMbpsKey, 8);
    UserDefaults::standard().set(Q::cameraEdgeKey, 2560);  // stored, but never offered
    auto window = open();
    EXPECT_EQ(window->pageWidget(SettingsWindow::guests)->findChildren<QLabel*>("notAvailable").size(), 0);

    auto* bitrate = popup(*window, Q::programKbpsKey);
    EXPECT_EQ(bitrate->count(), 61);
    EXPECT_EQ(bitrate->currentText(), "8.0 Mbps");
    // findData gives -1 for a value that is not in the list. The program pop-up does offer 2560,
    // so the two lists differ.
    EXPECT_EQ(popup(*window, Q::cameraEdgeKey)->findData(2560), -1);
    EXPECT_GE(popup(*window, Q::programEdgeKey)->findData(2560), 0);
    EXPECT_EQ(popup(*window, Q::cameraEdgeKey)->currentIndex(), 0);
    EXPECT_EQ(UserDefaults::standard().integer(Q::cameraEdgeKey), 2560);  // untouched until picked
    std::vector<QString> bursts;
    for (auto* peak = popup(*window, Q::peakKey); bursts.size() < static_cast<std::size_t>(peak->count());)
        bursts.push_back(peak->itemText(static_cast<int>(bursts.size())));
    EXPECT_EQ(bursts, (std::vector<QString> {"1.25×", "1.5×", "2.0×", "3.0×"}));

    struct Pick {
        const char* key;
        int steps;
        nlohmann::json stored;
    };
    // Steps count from what each pop-up shows on opening. The camera edge starts at index 0, as
    // its stored 2560 is not offered, so one step down stores 1280.
    const std::vector<Pick> picks {
        {Q::programEdgeKey, 1, 2560},  {Q::programFPSKey, 1, 60},      {Q::programAspectKey, 1, 1},
        {Q::cameraShapeKey, 2, 2},     {Q::cameraEdgeKey, 1, 1280},    {Q::cameraFPSKey, -1, 0},
        {Q::keyFrameKey, 2, 8},        {Q::constantKey, 1, 1},         {Q::peakKey, 2, 300},
        {Q::priorityKey, 2, 2},        {Q::profileKey, 1, 1},          {Q::programKbpsKey, 1, 8500},
    };
    // Each key step is a pick of its own, stored and told at once.
    int changes = 0;
    for (const auto& pick : picks) {
        SCOPED_TRACE(pick.key);
        press(popup(*window, pick.key), pick.steps);
        EXPECT_EQ(UserDefaults::standard().object(pick.key), pick.stored);
        // Two steps make two changes, so the expected count grows by the absolute number of steps
        // and reaches 16 after the last row.
        changes += std::abs(pick.steps);
        EXPECT_EQ(guests->changes, changes);
    }
    // Picking a kilobit value drops the megabit key, so only one bitrate remains stored: 8500 is
    // read back as 8'500'000.
    EXPECT_FALSE(UserDefaults::standard().contains(Q::programMbpsKey));
    EXPECT_EQ(Q::programBitrate(), 8'500'000);
    // Automatic removes both bitrate keys.
    press(bitrate, -(bitrate->currentIndex()));
    EXPECT_FALSE(UserDefaults::standard().contains(Q::programKbpsKey));
    EXPECT_EQ(Q::programBitrate(), 0);
}

TEST_F(GuestQualityPageTest, APresetSetsEveryPopUpAndTellsTheOwnerOnce) {
    // A value other than the preset's 0, so that the preset has something to overwrite.
    UserDefaults::standard().set(Q::programAspectKey, 1);
    auto window = open();
    auto* preset = popup(*window, GuestQualityPane::presetName);
    EXPECT_EQ(preset->currentText(), "Apply a preset…");
    // A pick applies its preset and goes back to "Apply a preset…" at once.
    preset->setFocus();
    // setCurrentIndex does not emit activated, so nothing is applied here; the key press then
    // moves from index 2 to 3 and does pick.
    preset->setCurrentIndex(2);  // moved onto "Balanced" without a pick
    press(preset, 1);            // Light · 720p 30
    EXPECT_EQ(guests->changes, 1);
    EXPECT_EQ(preset->currentIndex(), 0);
    const std::vector<std::pair<const char*, int>> shown {
        {Q::programEdgeKey, 1280}, {Q::programFPSKey, 30}, {Q::programKbpsKey, 0}, {Q::programAspectKey, 0},
        {Q::cameraShapeKey, 0},    {Q::cameraEdgeKey, 1280}, {Q::cameraFPSKey, 30}, {Q::keyFrameKey, 2},
        {Q::constantKey, 1},       {Q::peakKey, 125},      {Q::priorityKey, 1},   {Q::profileKey, 0}};
    for (const auto& [key, value] : shown) {
        EXPECT_EQ(popup(*window, key)->currentData().toInt(), value) << key;
        // Automatic bitrate means no stored key, so reading it with the fallback -1 would not give
        // 0. The other keys must really be stored, since -1 matches no expected value.
        if (std::string_view(key) != Q::programKbpsKey) {
            EXPECT_EQ(Q::value(key, -1), value) << key;
        }
    }
    // "Apply a preset…" itself applies nothing.
    Q_EMIT preset->activated(0);
    EXPECT_EQ(guests->changes, 1);
    // The pop-up is back at index 0, so one step down lands on the first preset.
    press(preset, 1);  // Best picture
    EXPECT_EQ(guests->changes, 2);
    EXPECT_EQ(Q::value(Q::programEdgeKey, -1), 3840);
    EXPECT_EQ(popup(*window, Q::programEdgeKey)->currentData().toInt(), 3840);
}

TEST_F(GuestQualityPageTest, HearingOffIsStoredAndStopsTheMonitorWithoutAChange) {
    auto window = open();
    auto* hear = popup(*window, Q::monitorKey);
    EXPECT_EQ(hear->currentText(), "On");
    press(hear, 1);
    // Compared as JSON, so the stored value must be a boolean and not a number.
    EXPECT_EQ(UserDefaults::standard().object(Q::monitorKey), false);
    EXPECT_FALSE(Q::monitorEnabled());
    EXPECT_EQ(guests->stops, 1);
    press(hear, -1);
    EXPECT_EQ(UserDefaults::standard().object(Q::monitorKey), true);
    // Switching hearing on again must not call stop() a second time, so the count stays at 1.
    EXPECT_EQ(guests->stops, 1);
    EXPECT_EQ(guests->changes, 0);
}
