// Screen slots over a display and application list the test controls: launch, displays
// connected while running, applications, removal and the screen menu.

#include "Korvessa/Controllers/ScreenSlotWiring.hpp"

#include "CaptureTestSupport.hpp"
#include "SlotTestHost.hpp"
#include "TestScreenSystem.hpp"
#include "Korvessa/Capture/SourceSlotStore.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <QCoreApplication>
#include <QPushButton>
#include <QStandardItemModel>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace korvessa;

namespace {

// Only display 1 gets true in the last field. The name and bounds return in the menu, so
// display(1) reads "DP-1 · 1920×1080" there.
XDisplay display(std::uint32_t id) { return {id, "DP-" + std::to_string(id), {0, 0, 1920, 1080}, id == 1}; }

class ScreenSlotsTest : public ::testing::Test {
protected:
    // Widgets need the application object first, and cleared defaults keep the slots saved by one
    // test from reaching the next launch.
    void SetUp() override {
        test::application();
        test::clearDefaults();
    }
    // The slots go first because setStrip gave them bare pointers to the strip and button deleted
    // after them. Both pointers are then nulled, so a test may call this itself to relaunch and
    // gtest's own call at the end deletes nothing twice.
    void TearDown() override {
        slots.reset();
        delete strip;
        delete addButton;
        strip = nullptr;
        addButton = nullptr;
        DispatchQueue::main().drain();
    }
    // The lambdas read `displays` and `apps` when called, not when made, so a test plugs in a
    // screen by changing the vector and calling screensChanged(). Records a launch should find
    // must be stored before this call.
    void launch() {
        auto system = std::make_unique<test::TestScreenSystem>();
        system->listDisplays = [this] { return displays; };
        system->listApps = [this] {
            std::vector<GameWindows::App> list;
            for (const auto& key : apps) list.push_back({key, "App " + key, QIcon()});
            return list;
        };
        // The prefix differs from the "App " of running applications, so a menu text tells which
        // of the two sources named it.
        system->nameOf = [](const std::string& key) { return "Saved " + key; };
        system->feed = [] { return std::make_unique<ScreenFeed>(":65000"); };
        slots = std::make_unique<ScreenSlots>(std::move(system));
        host->format = {1280, 720, 25};
        slots->setHost(host);
        // Connected before ensureSlots(), so both counters also take in whatever the launch itself
        // triggers.
        links += slots->hooks.syncGameAudio.connect([this] { ++gameSyncs; });
        links += slots->hooks.placeOutput.connect([this] { ++placements; });
        slots->ensureSlots();
        strip = new SlotGrid;
        addButton = new QPushButton;
        slots->setStrip(strip, addButton);
        slots->rebuildPanes();
        slots->adoptNewScreens();  // the launch's first look
    }
    // Looked up through the current pane on each call; rebuildPanes() makes new panes, so don't
    // keep the reference across it.
    QComboBox& menu(const std::string& slot) { return slots->pane(slot)->displayMenu(); }
    // The index must be a real row: findData() gives -1 for a missing key, item(-1) is null and
    // the call would then crash.
    bool enabled(const std::string& slot, int index) {
        return qobject_cast<QStandardItemModel*>(menu(slot).model())->item(index)->isEnabled();
    }
    // Reads the store rather than the live slots, so expectations on it check what the next launch
    // would find.
    static std::vector<ScreenSlotRecord> records() { return SourceSlotStore::loadScreens(); }
    static void store(const std::vector<ScreenSlotRecord>& list) { SourceSlotStore::saveScreens(list); }

    std::vector<XDisplay> displays;
    std::vector<std::string> apps;
    std::shared_ptr<test::SlotTestHost> host = std::make_shared<test::SlotTestHost>();
    // This and the other references below point into *host, so host must stay declared above them
    // and must not be replaced by another object.
    SourceViews& views = host->seen;
    std::unique_ptr<ScreenSlots> slots;
    SlotGrid* strip = nullptr;
    QPushButton* addButton = nullptr;
    int gameSyncs = 0, placements = 0;
    Connections links;
    int& overlayRefreshes = host->overlayRefreshes;
    std::vector<StageFill>& dropped = host->dropped;
};

} // namespace

TEST_F(ScreenSlotsTest, FirstLaunchTakesTheFirstDisplayAndFollowsTheOutput) {
    displays = {display(1), display(2)};
    launch();
    ASSERT_EQ(slots->order(), (std::vector<std::string> {"scr1"}));
    EXPECT_EQ(slots->main().displayID(), 1u);
    // A slot on a display saves its id and no application key; a slot on an application saves
    // display 0 and the key.
    EXPECT_EQ(records(), (std::vector<ScreenSlotRecord> {{"scr1", 1, std::nullopt}}));
    EXPECT_EQ(menu("scr1").itemText(0), QString::fromUtf8("DP-1 · 1920×1080"));
    EXPECT_EQ(slots->main().captureFPS, 25);
    EXPECT_DOUBLE_EQ(slots->main().captureLimit, 1920);
    // Displays present at launch are not new.
    EXPECT_EQ(slots->order().size(), 1u);

    // Panes made again keep the slot's picture once the old ones are gone.
    slots->rebuildPanes();
    // No event loop runs here, so deleteLater() takes effect only when its events are sent by
    // hand. A monitor still parented to an old pane would be destroyed with it at this point.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(slots->main().monitor().parentWidget(), slots->pane("scr1"));
    EXPECT_FALSE(slots->main().monitor().isHidden());
}

TEST_F(ScreenSlotsTest, DisplaysConnectedWhileRunningGetSlots) {
    displays = {display(1)};
    launch();
    struct Step {
        const char* name;
        std::vector<std::uint32_t> connected;
        std::vector<std::uint32_t> slotDisplays;  // per slot, in order
    };
    // The rows run on one set of slots, each starting from what the row before left, so their
    // order matters. Display 2 keeps its slot while unplugged in the second row, which is why its
    // return in the third adds none.
    const Step steps[] = {
        {"a second display gets a slot of its own", {1, 2}, {1, 2}},
        {"unplugging keeps the slot on its display", {1}, {1, 2}},
        {"plugging it in again changes nothing", {1, 2}, {1, 2}},
        {"a third and a fourth display", {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"a fifth display gets nothing", {1, 2, 3, 4, 5}, {1, 2, 3, 4}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        displays.clear();
        for (auto id : step.connected) displays.push_back(display(id));
        slots->screensChanged();
        std::vector<std::uint32_t> shown;
        for (const auto& id : slots->order()) shown.push_back(slots->feed(id)->displayID());
        EXPECT_EQ(shown, step.slotDisplays);
        std::vector<std::uint32_t> saved;
        for (const auto& record : records()) saved.push_back(record.displayID);
        EXPECT_EQ(saved, step.slotDisplays);
    }
    // Counted from launch through all five steps, as the counter is never reset between them.
    EXPECT_EQ(placements, 5);
    // Four slots is the limit: the fifth display got none, and the button is off as well.
    EXPECT_FALSE(addButton->isEnabled());
}

// "Add display" with one screen and no application: a second view of that screen (each slot
// crops on its own) rather than an empty menu that waits for a display.
TEST_F(ScreenSlotsTest, AddingADisplayWithOneScreenGivesASecondViewOfIt) {
    displays = {display(1)};
    launch();
    slots->addSlot();
    ASSERT_EQ(slots->order(), (std::vector<std::string> {"scr1", "scr2"}));
    EXPECT_FALSE(slots->emptySlot());
    EXPECT_EQ(slots->feed("scr2")->displayID(), 1u);
    EXPECT_EQ(slots->feed("scr1")->displayID(), 1u);
    // A screen plugged in later gets a slot of its own.
    displays = {display(1), display(2)};
    // Display 1 already fills two slots, so only display 2 counts as new and the total goes from
    // two to three.
    slots->screensChanged();
    ASSERT_EQ(slots->order().size(), 3u);
    EXPECT_EQ(slots->feed(slots->order()[2])->displayID(), 2u);
}

TEST_F(ScreenSlotsTest, ApplicationsAndTheGameSoundSet) {
    displays = {display(1)};
    apps = {"game", "editor"};
    // The key "quit" is deliberately absent from `apps`, which makes the slot's application one
    // that is no longer running.
    store({{"scr1", 0, "quit"}});
    launch();
    // An application that quit is listed first and stays the slot's choice.
    QComboBox& first = menu("scr1");
    EXPECT_EQ(first.currentData().toString(), QStringLiteral("quit"));
    EXPECT_EQ(first.currentText(), QStringLiteral("Saved quit"));
    // With one display in the list the heading sits at row 2, so the applications start at row 3.
    EXPECT_EQ(first.itemText(2), QStringLiteral("Games and apps"));
    EXPECT_EQ(first.itemData(3).toString(), QStringLiteral("quit"));
    EXPECT_EQ(slots->main().appKey(), "quit");

    // A new slot: the display is free, so it takes it.
    slots->addSlot();
    EXPECT_EQ(slots->feed("scr2")->displayID(), 1u);
    // A third: the display is taken, the first free application it is.
    slots->addSlot();
    EXPECT_EQ(slots->feed("scr3")->appKey(), "game");
    EXPECT_EQ(slots->capturedApps(), (std::set<std::string> {"quit", "game"}));

    // Display to application refreshes the desktop badges; application to application only the sound.
    const int overlays = overlayRefreshes, syncs = gameSyncs;
    QComboBox& second = menu("scr2");
    second.setCurrentIndex(second.findData(QStringLiteral("editor")));
    // QComboBox emits activated() only for a user's choice, so the test reports the pick itself
    // after setting the index.
    slots->pane("scr2")->onPick();
    EXPECT_EQ(slots->feed("scr2")->appKey(), "editor");
    EXPECT_EQ(overlayRefreshes, overlays + 1);
    EXPECT_EQ(host->overlayBus, KorvessaAudioBus::desktop) << "a screen's marks follow the desktop sound";
    EXPECT_EQ(gameSyncs, syncs + 1);
    slots->refreshMenu();
    EXPECT_EQ(slots->feed("scr2")->appKey(), "editor");
    EXPECT_FALSE(enabled("scr2", second.findData(QStringLiteral("game"))));  // scr3 has it
    EXPECT_EQ(records()[1], (ScreenSlotRecord {"scr2", 0, "editor"}));
}

TEST_F(ScreenSlotsTest, UnpluggedDisplayAndNoDisplay) {
    displays = {display(1)};
    // Display 7 is saved but only display 1 is connected. The slot must keep waiting for 7 rather
    // than move to 1 and overwrite the saved choice.
    store({{"scr1", 7, std::nullopt}});
    launch();
    EXPECT_EQ(menu("scr1").itemText(0), QStringLiteral("Display"));
    EXPECT_EQ(menu("scr1").currentIndex(), 0);
    EXPECT_FALSE(enabled("scr1", 0));
    EXPECT_EQ(slots->main().displayID(), 7u);
    EXPECT_EQ(records()[0].displayID, 7u);

    displays.clear();
    store({{"scr1", 0, std::nullopt}});
    // Relaunches within the test. TearDown() clears no defaults, unlike SetUp(), so the record
    // stored above, with neither display nor application, is what the second launch reads.
    TearDown();
    launch();
    EXPECT_EQ(menu("scr1").currentText(), QStringLiteral("No display"));
    EXPECT_FALSE(menu("scr1").isEnabled());
    EXPECT_EQ(slots->main().monitor().label().text(), QStringLiteral("No display"));
    EXPECT_FALSE(slots->main().stage().label().isHidden());
}

TEST_F(ScreenSlotsTest, RemovingASlotAndCaptureNeed) {
    displays = {display(1), display(2)};
    launch();
    slots->addSlot();
    slots->addSlot();
    ASSERT_EQ(slots->order(), (std::vector<std::string> {"scr1", "scr2", "scr3"}));
    slots->remove("scr2");
    EXPECT_EQ(dropped, (std::vector<StageFill> {StageFill::screen("scr2")}));
    EXPECT_EQ(records().size(), 2u);
    // The freed name is used again and returns to its old place: scr1, scr3 becomes scr1, scr2,
    // scr3, not scr4 at the end.
    slots->addSlot();
    EXPECT_EQ(slots->order(), (std::vector<std::string> {"scr1", "scr2", "scr3"}));

    // A screen that only sits in a scene box does not capture; one on air does.
    views.boardScenes = {StageFill::screen("scr3")};
    // Changing `views` does nothing by itself; the feeds' wanted state is checked only after
    // updateNeed() has looked at the views again.
    slots->updateNeed();
    EXPECT_FALSE(slots->feed("scr3")->isWanted());
    views.air = {StageFill::screen("scr3")};
    slots->updateNeed();
    EXPECT_TRUE(slots->feed("scr3")->isWanted());
    EXPECT_FALSE(slots->feed("scr1")->isWanted());
    // Three slots and four calls leave one: the last remaining slot refuses removal, and scr4,
    // which does not exist, is ignored.
    for (const std::string id : {"scr1", "scr2", "scr3", "scr4"}) slots->remove(id);
    EXPECT_EQ(slots->order().size(), 1u);
}
