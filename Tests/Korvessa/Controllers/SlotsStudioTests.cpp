// The studio on a private X server: its screen slot takes the server's display and captures it
// once the screen tab is shown; the device toggles and the slot buttons work from the window.

#include "Korvessa/Capture/GameWindows.hpp"
#include "Korvessa/Capture/SourceSlotStore.hpp"
#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Platform/SymbolImages.hpp"
#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"
#include "Korvessa/Controllers/CameraSlotWiring.hpp"
#include "Korvessa/Controllers/ScreenSlotWiring.hpp"
#include "Korvessa/Controllers/VirtualDevicePresence.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace korvessa {
namespace {

class SlotsStudio : public test::StudioFixture {
protected:
    int tab(StageFill::Kind kind) const {
        for (std::size_t i = 0; i < studio().program().state().sourceFills.size(); ++i)
            if (studio().program().state().sourceFills[i].kind() == kind) return static_cast<int>(i);
        return -1;
    }
};

TEST_F(SlotsStudio, TheScreenSlotCapturesTheServersDisplayWhileItsTabIsShown) {
    const auto displays = GameWindows::displays();
    ASSERT_FALSE(displays.empty());
    ScreenFeed& feed = studio().sources().screens()->main();
    EXPECT_EQ(feed.displayID(), displays.front().displayID);
    EXPECT_EQ(SourceSlotStore::loadScreens().front().displayID, displays.front().displayID);
    ASSERT_TRUE(studio().sources().screens()->pane("scr1"));
    EXPECT_FALSE(feed.isWanted());  // the camera tab is shown at launch

    studio().window().mainWindow()->showSourceTab(tab(StageFill::Kind::screen));
    EXPECT_TRUE(feed.isWanted());
    EXPECT_TRUE(settleUntil([&] { return static_cast<bool>(feed.latestBuffer()); }, std::chrono::seconds(8))) << "no frame from the display";
    const PixelBuffer frame = feed.latestBuffer();
    EXPECT_EQ(frame.width(), displays.front().bounds.width);

    studio().window().mainWindow()->showSourceTab(tab(StageFill::Kind::camera));
    EXPECT_FALSE(feed.isWanted());
    for (const auto& id : studio().sources().cameras()->order()) EXPECT_TRUE(studio().sources().cameras()->controller(id)->wanted());
}

TEST_F(SlotsStudio, WindowButtonsAddSlotsAndSwitchTheDevices) {
    windowPart<QPushButton>("addScreenButton")->click();
    settle();
    EXPECT_EQ(studio().sources().screens()->order(), (std::vector<std::string> {"scr1", "scr2"}));
    windowPart<QPushButton>("addCameraButton")->click();
    settle();
    EXPECT_EQ(studio().sources().cameras()->order(), (std::vector<std::string> {"cam1", "cam2"}));
    EXPECT_EQ(SourceSlotStore::loadCameras().size(), 2u);

    // Not installed from a build tree: the audio lights say missing; the camera toggle stores off.
    EXPECT_EQ(studio().window().mainWindow()->deviceToggle(DeviceLightsView::Device::mic)->light(), DeviceToggleButton::Light::missing);
    studio().window().mainWindow()->deviceToggle(DeviceLightsView::Device::camera)->click();
    EXPECT_FALSE(UserDefaults::standard().boolValue(VirtualDevicePresence::cameraKey, true));
    EXPECT_EQ(studio().window().mainWindow()->deviceToggle(DeviceLightsView::Device::camera)->light(), DeviceToggleButton::Light::off);
    studio().window().mainWindow()->deviceToggle(DeviceLightsView::Device::camera)->click();
    EXPECT_TRUE(UserDefaults::standard().boolValue(VirtualDevicePresence::cameraKey, false));
}

// Display sources are titled with the application they capture; a whole display has no title
// of its own. The settings tiles find the window's symbol images.
TEST_F(SlotsStudio, AScreenSlotOnAnApplicationIsTitledWithIt) {
    ASSERT_TRUE(StageFill::screenName);
    EXPECT_EQ(StageFill::screenName("scr1"), std::nullopt);
    EXPECT_EQ(StageFill::screenName("scr9"), std::nullopt);
    studio().sources().screens()->main().use(std::string("korvessa-test-application"));
    EXPECT_EQ(StageFill::screenName("scr1"), std::optional<std::string>("korvessa-test-application"));

    ASSERT_FALSE(SymbolImages::icon("sidebar.left").isNull());
    EXPECT_FALSE(SettingsForm::symbolIcon("sidebar.left").isNull());
}

} // namespace
} // namespace korvessa
