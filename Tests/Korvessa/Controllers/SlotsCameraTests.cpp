// Camera slots driven through the capture module's injectable camera list: launch, hot-plug,
// numbering, removal, shapes, capture need and the device and resolution menus.

#include "Korvessa/Controllers/CameraSlotWiring.hpp"

#include "CaptureTestSupport.hpp"
#include "FakeCameraBackend.hpp"
#include "SlotTestHost.hpp"
#include "Korvessa/Capture/ScreenSlotPane.hpp"
#include "Korvessa/Capture/SourceSlotStore.hpp"
#include "KorvessaCore/Compositor/CameraBufferShelf.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <QPushButton>
#include <QStandardItemModel>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <mutex>

using namespace korvessa;
using test::fakeDevice;

namespace {

// The id doubles as part of the name, so tests can refer to a camera by one letter. Both sizes
// matter: a fresh slot is saved at 1920x1080, which leaves 1280x720 as the choice that shows an
// operator's pick.
CaptureDeviceInfo camera(const std::string& id) {
    return fakeDevice(id, "Camera " + id, false, {{1280, 720}, {1920, 1080}}, MediaSubtype::yuyv);
}

// Drives the slots from two ends: the fake backend supplies the device list, and the panes'
// handlers are called directly in place of clicks. Results are read back from the pane menus, the
// controllers and the saved records, which can differ, as when a slot shows "Unplugged" but keeps
// its camera's id.
class CameraSlotsTest : public ::testing::Test {
protected:
    // Defaults are cleared before any slots exist, because launching loads the saved records. A
    // test that wants saved slots writes them after this and before launch(). The host is a member
    // initializer, so calling SetUp again does not renew it.
    void SetUp() override {
        test::application();
        test::clearDefaults();
        backend = std::make_shared<test::FakeCameraBackend>();
    }
    // The slots go first because they were handed raw pointers to the strip and the button. The
    // pointers are nulled so that a second call is harmless: the hot-plug table calls this by hand
    // and the test framework calls it again. The final drain runs work still queued on the main
    // queue before the next test starts.
    void TearDown() override {
        slots.reset();
        delete strip;
        delete addButton;
        strip = nullptr;
        addButton = nullptr;
        DispatchQueue::main().drain();
    }
    // Starts the slots as the launch does: slots, panes and menus, then armed.
    void launch(std::vector<CaptureDeviceInfo> devices) {
        // The list is set before the slots are built, so these cameras count as known at launch;
        // plug() is for cameras that come later.
        backend->setDevices(std::move(devices));
        slots = std::make_unique<CameraSlots>(backend);
        slots->setHost(host);
        slots->ensureSlots();
        strip = new SlotGrid;
        addButton = new QPushButton;
        slots->setStrip(strip, addButton);
        slots->rebuildPanes();
        slots->armAll();
    }
    // Takes the complete list of cameras now present, not a change to it: with A and B connected,
    // plugging {A} unplugs B. The drain lets work queued on the main queue finish before the test
    // looks.
    void plug(std::vector<CaptureDeviceInfo> devices) {
        backend->plug(std::move(devices));
        DispatchQueue::main().drain();
    }
    // The device the pane shows selected, or the title of a placeholder.
    std::string selected(const std::string& slot) {
        QComboBox& menu = slots->pane(slot)->deviceMenu();
        // Camera entries carry their id as item data and placeholders carry none, so invalid data
        // means the text is the answer.
        const QVariant data = menu.currentData();
        return data.isValid() ? data.toString().toStdString() : menu.currentText().toStdString();
    }
    // False means either disabled or not listed, since findData gives -1 for an unknown id. A test
    // expecting false needs another check that the entry exists.
    bool itemEnabled(const std::string& slot, const std::string& device) {
        QComboBox& menu = slots->pane(slot)->deviceMenu();
        auto* model = qobject_cast<QStandardItemModel*>(menu.model());
        const int index = menu.findData(QString::fromStdString(device));
        return index >= 0 && model->item(index)->isEnabled();
    }
    // Reads the store afresh instead of asking the slots, so it shows what the next launch would
    // load.
    static std::map<std::string, CameraSlotRecord> records() {
        std::map<std::string, CameraSlotRecord> byID;
        for (auto& record : SourceSlotStore::loadCameras()) byID[record.id] = record;
        return byID;
    }

    std::shared_ptr<test::FakeCameraBackend> backend;
    std::unique_ptr<CameraSlots> slots;
    SlotGrid* strip = nullptr;
    QPushButton* addButton = nullptr;
    std::shared_ptr<test::SlotTestHost> host = std::make_shared<test::SlotTestHost>();
    // These references bind to members of the host, so the host has to be declared above them.
    SourceViews& views = host->seen;
    std::vector<StageFill>& dropped = host->dropped;
};

} // namespace

TEST_F(CameraSlotsTest, FirstLaunchMakesOneSlotThatTakesTheFirstCamera) {
    backend->setDevices({camera("A"), camera("B")});
    // With ensureSlots alone the slot is created and saved but holds no camera; the device stays
    // empty until the panes and menus are set up.
    CameraSlots bare(backend);
    bare.ensureSlots();
    EXPECT_EQ(bare.order(), (std::vector<std::string> {"cam1"}));
    EXPECT_FALSE(bare.main().deviceID());
    EXPECT_EQ(records().at("cam1"), (CameraSlotRecord {"cam1", "", "1920x1080", 0}));

    // This launch finds the cam1 record saved just above, with its empty device, and fills it with
    // the first camera, A.
    launch({camera("A"), camera("B")});
    EXPECT_EQ(selected("cam1"), "A");
    EXPECT_EQ(slots->main().deviceID(), "A");
    EXPECT_EQ(records().at("cam1").deviceID, "A");
    EXPECT_EQ(records().at("cam1").size, "1920x1080");
    EXPECT_TRUE(slots->watchSeeded());
    EXPECT_EQ(slots->knownDevices(), (std::set<std::string> {"A", "B"}));
}

TEST_F(CameraSlotsTest, HotPluggedCamerasFollowTheSlotRules) {
    // Each entry in plugs is a full device list, applied in order. The three result columns are
    // indexed by slot, cam1 first.
    struct Row {
        const char* name;
        std::vector<std::string> atLaunch;
        std::vector<std::vector<std::string>> plugs;
        std::vector<std::string> selected;    // per slot: device, or "Unplugged"
        std::vector<std::string> controller;  // the device each controller keeps
        std::vector<std::string> saved;       // the device each saved record keeps
    };
    // In the first row cam1 holds A and cam2 holds B; the list {A, C} removes B, and C was known
    // at launch, so cam2 moves to it. D in the fourth row was not known at launch, so cam2 stays
    // put. "Unplugged" appears while some camera is present, "No camera" when the list is empty;
    // in both cases the controller and the record keep the old id.
    const Row rows[] = {
        {"a vanished camera moves the slot to a free camera known at launch",
         {"A", "B", "C"}, {{"A", "C"}}, {"A", "C"}, {"A", "C"}, {"A", "C"}},
        {"with no free camera the slot is unplugged and keeps its camera's id",
         {"A", "B"}, {{"A"}}, {"A", "Unplugged"}, {"A", "B"}, {"A", "B"}},
        {"the slot takes its own camera back when it returns",
         {"A", "B"}, {{"A"}, {"A", "B"}}, {"A", "B"}, {"A", "B"}, {"A", "B"}},
        {"a camera plugged in while running is left for the operator",
         {"A", "B"}, {{"A"}, {"A", "D"}}, {"A", "Unplugged"}, {"A", "B"}, {"A", "B"}},
        {"two slots whose cameras are gone share the free one",
         {"A", "B", "C"}, {{"C"}}, {"C", "C"}, {"C", "C"}, {"C", "C"}},
        {"no camera left: both slots say so",
         {"A", "B"}, {{}}, {"No camera", "No camera"}, {"A", "B"}, {"A", "B"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Gives the row empty defaults and a new backend; otherwise the launch would load the
        // slots saved by the row before.
        TearDown();
        SetUp();
        std::vector<CaptureDeviceInfo> devices;
        for (const auto& id : row.atLaunch) devices.push_back(camera(id));
        launch(devices);
        // The new slot takes the next free camera, B, which is in every row's launch list.
        slots->addSlot();
        ASSERT_EQ(slots->order(), (std::vector<std::string> {"cam1", "cam2"}));
        for (const auto& step : row.plugs) {
            std::vector<CaptureDeviceInfo> now;
            for (const auto& id : step) now.push_back(camera(id));
            // Each step is drained on its own, so the slots act on B's absence before B returns.
            plug(now);
        }
        for (std::size_t i = 0; i < 2; ++i) {
            const std::string slot = slots->order()[i];
            EXPECT_EQ(selected(slot), row.selected[i]) << slot;
            EXPECT_EQ(slots->controller(slot)->deviceID().value_or(""), row.controller[i]) << slot;
            EXPECT_EQ(records().at(slot).deviceID, row.saved[i]) << slot;
        }
    }
}

TEST_F(CameraSlotsTest, AnUnpluggedCameraComesBackAtTheSizeTheOperatorChose) {
    launch({camera("A"), camera("B")});
    slots->addSlot();
    // The same menu is read again after the camera returns, so this reference relies on the pane
    // keeping its combo box through both plugs.
    QComboBox& sizes = slots->pane("cam2")->resolutionMenu();
    sizes.setCurrentIndex(sizes.findData(QStringLiteral("1280x720")));
    slots->pane("cam2")->onPickResolution();
    ASSERT_EQ(records().at("cam2").size, "1280x720");
    plug({camera("A")});
    // Saving while the camera is away must not replace the chosen 1280x720 with the 1920x1080 a
    // fresh slot gets.
    slots->persist();
    EXPECT_EQ(records().at("cam2").size, "1280x720");
    plug({camera("A"), camera("B")});
    EXPECT_EQ(sizes.currentData().toString(), QStringLiteral("1280x720"));
    EXPECT_EQ(slots->controller("cam2")->width(), 1280);
}

TEST_F(CameraSlotsTest, UnpluggedSlotShowsItsStateAndTheOperatorPicksTheNewCamera) {
    launch({camera("A"), camera("B")});
    slots->addSlot();
    plug({camera("A")});
    CameraController& second = *slots->controller("cam2");
    EXPECT_EQ(second.monitor().message(), QStringLiteral("Camera disconnected"));
    EXPECT_EQ(second.stageView().message(), QStringLiteral("Camera disconnected"));
    // The placeholder sits at index 0 and is disabled, so it can be shown as current without being
    // something to pick.
    EXPECT_EQ(slots->pane("cam2")->deviceMenu().currentIndex(), 0);
    auto* model = qobject_cast<QStandardItemModel*>(slots->pane("cam2")->deviceMenu().model());
    EXPECT_FALSE(model->item(0)->isEnabled());
    // Slot 1's camera is offered to slot 2, whose own camera is not live.
    EXPECT_TRUE(itemEnabled("cam2", "A"));

    plug({camera("A"), camera("D")});
    // D was absent at launch, so it is listed as hot-plugged until the operator's pick takes it.
    EXPECT_EQ(slots->hotPlugged(), (std::set<std::string> {"D"}));
    EXPECT_EQ(selected("cam2"), "Unplugged");
    ASSERT_TRUE(itemEnabled("cam2", "D"));

    QComboBox& menu = slots->pane("cam2")->deviceMenu();
    menu.setCurrentIndex(menu.findData(QStringLiteral("D")));
    slots->pane("cam2")->onPick();
    // Until this pick the controller still held B's id; now the controller and the record both
    // move to D.
    EXPECT_EQ(second.deviceID(), "D");
    EXPECT_TRUE(slots->hotPlugged().empty());
    EXPECT_EQ(records().at("cam2").deviceID, "D");
}

TEST_F(CameraSlotsTest, SlotsSharingACameraShowItTakenButSelected) {
    launch({camera("A"), camera("B"), camera("C")});
    slots->addSlot();
    plug({camera("C")});
    // A further refresh must leave both slots on C. The selection checks also prove that C is
    // listed, so the false results below mean disabled, not missing.
    slots->refreshMenus();
    EXPECT_EQ(selected("cam1"), "C");
    EXPECT_EQ(selected("cam2"), "C");
    EXPECT_FALSE(itemEnabled("cam1", "C"));
    EXPECT_FALSE(itemEnabled("cam2", "C"));
}

TEST_F(CameraSlotsTest, SlotNumbersRemovalAndLimits) {
    // The ids skip cam2, so the launch renames cam3 to cam2 and cam4 to cam3. The last record has
    // no device and takes C, the one camera the others leave free.
    UserDefaults::standard().set(SourceSlotStore::cameraSlotsKey,
                                 nlohmann::json::array({{{"id", "cam1"}, {"deviceID", "A"}, {"size", "1280x720"}, {"shape", 0}},
                                                        {{"id", "cam3"}, {"deviceID", "B"}, {"size", "1280x720"}, {"shape", 0}},
                                                        {{"id", "cam4"}, {"deviceID", ""}, {"size", "bad"}, {"shape", 0}}}));
    launch({camera("A"), camera("B"), camera("C")});
    // Gaps close at launch; a saved size that is not two numbers leaves the slot to the menus.
    EXPECT_EQ(slots->order(), (std::vector<std::string> {"cam1", "cam2", "cam3"}));
    EXPECT_EQ(selected("cam2"), "B");
    EXPECT_EQ(slots->controller("cam2")->width(), 1280);
    EXPECT_EQ(selected("cam3"), "C");

    // The key belongs to the slot's number, and cam2 is handed out again below, so removal has to
    // clear it.
    UserDefaults::standard().set("korvessa.mix.camera2.input", std::string("usb-mic"));
    slots->remove("cam2");
    // Removing a slot while running leaves the gap: cam3 keeps its name, unlike at launch.
    EXPECT_EQ(slots->order(), (std::vector<std::string> {"cam1", "cam3"}));
    EXPECT_FALSE(UserDefaults::standard().object("korvessa.mix.camera2.input"));
    EXPECT_EQ(dropped, (std::vector<StageFill> {StageFill::camera("cam2")}));
    EXPECT_EQ(host->overlayBus, KorvessaAudioBus::mic) << "a camera's marks follow the microphone";
    EXPECT_EQ(records().count("cam2"), 0u);
    EXPECT_FALSE(slots->pane("cam2"));

    // A new slot takes the lowest free number and its place in the order, so cam2 lands between
    // cam1 and cam3.
    slots->addSlot();
    EXPECT_EQ(slots->order(), (std::vector<std::string> {"cam1", "cam2", "cam3"}));
    while (slots->order().size() < 6) slots->addSlot();
    // Six slots is the limit. The button is disabled there, and a direct addSlot call changes
    // nothing either.
    EXPECT_FALSE(addButton->isEnabled());
    slots->addSlot();
    EXPECT_EQ(slots->order().size(), 6u);

    // The first five removals leave cam1 alone; removing cam1 is then refused, and the unknown
    // cam9 is ignored.
    for (const std::string id : {"cam2", "cam3", "cam4", "cam5", "cam6", "cam1", "cam9"}) slots->remove(id);
    EXPECT_EQ(slots->order(), (std::vector<std::string> {"cam1"}));
    EXPECT_TRUE(addButton->isEnabled());
}

TEST_F(CameraSlotsTest, ShapesCropAndResetTheSlot) {
    launch({camera("A")});
    CameraController& cam = slots->main();
    CameraSlotPane& pane = *slots->pane("cam1");
    // The expected crop is computed for a 16:9 picture, so the test stops here if the camera has
    // another aspect.
    ASSERT_NEAR(cam.monitor().videoAspect(), 16.0 / 9.0, 1e-9);

    pane.shapeControl().setSelectedSegment(2);
    pane.onShape();
    // A 9:16 strip at the full height of a 16:9 picture covers (9/16) / (16/9), about 0.316 of its
    // width.
    const Rect phone = CameraFraming::crop(16.0 / 9.0, 9.0 / 16.0);
    EXPECT_TRUE(CameraFraming::matches(cam.crop(), phone));
    EXPECT_EQ(records().at("cam1").shape, 2);
    ASSERT_TRUE(pane.pinnedAspect());
    EXPECT_NEAR(*pane.pinnedAspect(), 9.0 / 16.0, 1e-3);

    pane.onZoomIn();
    EXPECT_LT(cam.crop().width, phone.width);
    // While a shape is chosen, reset returns to that shape's crop and not to the whole picture.
    pane.onReset();
    EXPECT_TRUE(CameraFraming::matches(cam.crop(), phone));

    // With no shape chosen the reset shows the whole picture.
    pane.shapeControl().group()->setExclusive(false);
    // Works because exclusivity was switched off first; an exclusive Qt button group does not let
    // its checked button be unchecked this way.
    pane.shapeControl().group()->checkedButton()->setChecked(false);
    pane.onReset();
    EXPECT_TRUE(CameraFraming::isFull(cam.crop()));
    EXPECT_FALSE(cam.monitor().showsFrame);
}

TEST_F(CameraSlotsTest, IsolatedRecordingMakesEveryCameraCapture) {
    launch({camera("A"), camera("B")});
    slots->addSlot();
    for (const auto& id : slots->order()) EXPECT_FALSE(slots->controller(id)->wanted());
    // The slots read these flags from the host when updateNeed runs, so each change is followed by
    // that call.
    views.isolatedOpen = true;
    slots->updateNeed();
    for (const auto& id : slots->order()) EXPECT_TRUE(slots->controller(id)->wanted());
    // Cleared before the next case, since an open isolated recording would keep cam1 wanted as
    // well.
    views.isolatedOpen = false;
    views.air = {StageFill::camera("cam2")};
    slots->updateNeed();
    EXPECT_FALSE(slots->controller("cam1")->wanted());
    EXPECT_TRUE(slots->controller("cam2")->wanted());
}

TEST_F(CameraSlotsTest, FramesOfEachSlotReachItsShelf) {
    auto pictures = std::make_shared<PictureSources>();
    backend->setDevices({camera("A"), camera("B")});
    slots = std::make_unique<CameraSlots>(backend);
    // The picture sources are set before the first slot is made, a step launch() lacks, so its
    // sequence is repeated here by hand.
    slots->setPictureSources(pictures);
    slots->setHost(host);
    slots->ensureSlots();
    strip = new SlotGrid;
    slots->setStrip(strip, nullptr);
    slots->rebuildPanes();
    slots->armAll();
    slots->addSlot();
    views.cameraPaneShown = true;
    slots->updateNeed();
    // Sessions open some time after the cameras become wanted, and push() needs both of them to
    // exist.
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return backend->openCount() == 2; }, std::chrono::seconds(3)));
    auto push = [&](std::size_t session, double seconds) {
        PixelBuffer buffer = PixelBuffer::create(1920, 1080, PixelFormat::nv12Video);
        buffer.setPresentationTime(MediaTime::fromSeconds(seconds));
        backend->session(session)->push({buffer, MediaTime::fromSeconds(seconds)});
    };
    // Each slot's pictures land on its own shelf, registered under its camera's token.
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] {
        // Frames are pushed again on each poll, so the test does not depend on the first one
        // getting through.
        push(0, 1.0);
        push(1, 2.0);
        // The first slot's token is plain "camera"; the second one adds its slot id.
        return pictures->picture("camera") && pictures->picture("camera:cam2");
    }, std::chrono::seconds(10)));
    EXPECT_EQ(pictures->find("camera"), slots->shelf("cam1"));
    EXPECT_EQ(pictures->find("camera:cam2"), slots->shelf("cam2"));
    EXPECT_NE(slots->shelf("cam1"), slots->shelf("cam2"));
    slots.reset();
}

TEST_F(CameraSlotsTest, MenusWithoutCamerasOrAccess) {
    backend->setAccess(CameraAccess::denied);
    launch({});
    CameraSlotPane& pane = *slots->pane("cam1");
    EXPECT_EQ(pane.deviceMenu().currentText(), QStringLiteral("Camera access denied"));
    EXPECT_FALSE(pane.deviceMenu().isEnabled());
    EXPECT_EQ(pane.resolutionMenu().currentText(), QString::fromUtf8("—"));
    EXPECT_EQ(slots->main().monitor().message(), QStringLiteral("Allow this user to use the camera (the video group)"));
    EXPECT_EQ(slots->main().stageView().message(), QStringLiteral("Allow this user to use the camera (the video group)"));

    // New access takes effect at the next refresh. The device list is still empty, so the text
    // changes from denied access to no camera.
    backend->setAccess(CameraAccess::authorized);
    slots->refreshMenus();
    EXPECT_EQ(pane.deviceMenu().currentText(), QStringLiteral("No camera"));
    EXPECT_EQ(slots->main().monitor().message(), QStringLiteral("No camera or capture card"));

    // Never asked: the first refresh asks once and the answer refreshes again.
    backend->setAccess(CameraAccess::notDetermined, true);
    // Two refreshes run before the answer is delivered, and the second must not ask again.
    slots->refreshMenus();
    slots->refreshMenus();
    EXPECT_EQ(backend->accessRequests(), 1);
    // Set without plug(), so A shows up through the refresh that the access answer triggers during
    // the drain.
    backend->setDevices({camera("A")});
    DispatchQueue::main().drain();
    // The camera arrived after launch: it is offered, not taken.
    EXPECT_EQ(pane.deviceMenu().count(), 2);
    EXPECT_EQ(selected("cam1"), "Unplugged");
    EXPECT_TRUE(itemEnabled("cam1", "A"));
}

TEST_F(CameraSlotsTest, ResolutionMenuListsTheCameraSizes) {
    auto silent = fakeDevice("S", "Silent", true, {}, MediaSubtype::yuyv);
    launch({fakeDevice("A", "Small", true, {{1280, 720}}, MediaSubtype::yuyv), silent});
    QComboBox& sizes = slots->pane("cam1")->resolutionMenu();
    ASSERT_EQ(sizes.count(), 1);
    // The label uses the multiplication sign, while the item data uses a plain x, the form kept in
    // the saved records.
    EXPECT_EQ(sizes.itemText(0), QString::fromUtf8("1280×720"));
    EXPECT_EQ(sizes.itemData(0).toString(), QStringLiteral("1280x720"));

    // A camera without sizes offers none and choosing it applies nothing.
    QComboBox& menu = slots->pane("cam1")->deviceMenu();
    menu.setCurrentIndex(menu.findData(QStringLiteral("S")));
    slots->pane("cam1")->onPick();
    EXPECT_EQ(sizes.currentText(), QString::fromUtf8("—"));
    EXPECT_FALSE(sizes.isEnabled());
    // The pick found no size to apply, so the controller stays on A although S was chosen in the
    // menu.
    EXPECT_EQ(slots->main().deviceID(), "A");
}
