// The output's size and rate, where the program goes, and how hard the main compositor runs.

#include "ProgramTestSupport.hpp"

#include "Korvessa/CameraFeed/CameraPublisher.hpp"
#include "Korvessa/StudioKit/OutputUtilities.hpp"
#include "Korvessa/Controllers/ProgramRules.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "Platform/UserDefaults.hpp"
#include "ViewFakes.hpp"

#include <QComboBox>
#include <QLabel>

namespace korvessa::test {
namespace {

using Demand = ShowCompositor::Demand;

// The program gets one scene whose single camera box covers the whole picture, an empty set of
// compositors and a clock that tests move by hand. Tests set flags on the fakes through the
// references below, then call the program and read the demand, size or placement that results.
class ProgramOutput : public ProgramTest {
protected:
    void SetUp() override {
        state.setContainerSets({{"set1", "Scene 1", {box("A", {StageFill::camera("cam1")}, 0, 0, 1, 1)}}});
        // The lambda reads the member at each call, so adding to clock inside a test changes the
        // time the program sees. The program must not call it after the fixture is gone.
        makeProgram({}, [this] { return clock; });
    }

    // These references bind while the fixture is being constructed, before SetUp runs, so the base
    // class must already hold its fakes by then. Replacing a fake object later would leave them
    // pointing at the old one.
    bool& recording = outputs->isRecording;
    bool& streaming = outputs->isStreaming;
    bool& replay = outputs->replay;
    bool& phoneWatches = phone->watches;
    bool& phoneConnected = phone->isConnected;
    bool& guestsIn = guests->inRoom;
    double clock = 100;
};

// The rule is a plain function of its inputs, so no program is built here. Full outranks preview
// and preview outranks idle, whichever inputs raise them.
TEST(ProgramDemandRule, FollowsTheOutputsThatNeedFrames) {
    using In = ProgramRules::DemandInputs;
    // Each row starts from default inputs, which stand for a shown window with its docked preview
    // visible, and names just what differs from that.
    auto with = [](auto set) {
        In in;
        set(in);
        return in;
    };
    struct Row {
        const char* what;
        In in;
        Demand demand;
    };
    // Rows that hide the preview show that the named input raises the demand by itself; rows that
    // leave it visible, such as streaming, show that full wins over preview. A connected phone
    // asks for preview, while a phone watching the picture asks for full; the vertical program
    // differs in the same way between drawing and needing frames.
    const Row rows[] = {
        {"the docked preview alone", In {}, Demand::preview},
        {"nothing watches", with([](In& i) { i.previewHidden = true; }), Demand::idle},
        {"the window minimised", with([](In& i) { i.windowShown = false; }), Demand::idle},
        {"the window minimised, a phone connected", with([](In& i) { i.windowShown = false, i.phoneConnected = true; }),
         Demand::preview},
        {"the window minimised, a recording", with([](In& i) { i.windowShown = false, i.recording = true; }), Demand::full},
        {"a phone is connected", with([](In& i) { i.previewHidden = true, i.phoneConnected = true; }), Demand::preview},
        {"a direct phone link", with([](In& i) { i.previewHidden = true, i.directPhoneLink = true; }), Demand::preview},
        {"the vertical program draws", with([](In& i) { i.previewHidden = true, i.verticalDrawing = true; }), Demand::preview},
        {"a camera client", with([](In& i) { i.previewHidden = true, i.mainCameraInUse = true; }), Demand::full},
        {"recording", with([](In& i) { i.previewHidden = true, i.recording = true; }), Demand::full},
        {"streaming", with([](In& i) { i.streaming = true; }), Demand::full},
        {"the replay buffer", with([](In& i) { i.replayRunning = true; }), Demand::full},
        {"the phone watches the picture", with([](In& i) { i.phoneWatchesLandscape = true; }), Demand::full},
        {"the program window", with([](In& i) { i.previewHidden = true, i.programWindowOpen = true; }), Demand::full},
        {"the vertical program records", with([](In& i) { i.previewHidden = true, i.verticalNeedsFrames = true; }), Demand::full},
        {"guests in the room", with([](In& i) { i.guestMembers = true; }), Demand::full},
    };
    for (const Row& row : rows) EXPECT_EQ(ProgramRules::demand(row.in), row.demand) << row.what;
}

TEST_F(ProgramOutput, DemandFollowsThePreviewWindowsOutputsAndClients) {
    program->wire();
    // Setting a flag on a fake tells the program nothing, so this helper asks for a new
    // calculation first. Where the test reads program->demand() directly, the call just before it
    // has to have updated the demand itself.
    auto demand = [this] {
        program->updateProgramDemand();
        return program->demand();
    };
    EXPECT_EQ(demand(), Demand::preview);
    // With the docked preview hidden the resting demand becomes idle, so the checks that follow
    // can tell a preview demand from no demand at all.
    state.setPreviewHidden(true);
    program->applyProgramPreviewHidden();
    // The vertical program stops monitoring with the docked preview gone.
    EXPECT_FALSE(program->dual()->drawing());
    EXPECT_EQ(program->demand(), Demand::idle);

    struct Row {
        const char* what;
        bool* flag;
    };
    const Row rows[] = {{"recording", &recording}, {"streaming", &streaming}, {"replay", &replay},
                        {"phone watches", &phoneWatches}, {"guests", &guestsIn}};
    // Each flag is cleared before the next is set. The return to idle proves that this flag alone
    // had raised the demand and that nothing lingers into the next row.
    for (const Row& row : rows) {
        *row.flag = true;
        EXPECT_EQ(demand(), Demand::full) << row.what;
        *row.flag = false;
        EXPECT_EQ(demand(), Demand::idle) << row.what;
    }
    phoneConnected = true;
    EXPECT_EQ(demand(), Demand::preview);
    phoneConnected = false;

    // Each camera's clients coming and going also reach the device lights (the live badge).
    int lights = shell->deviceLightRefreshes;
    program->mainCameraClients(true);
    EXPECT_EQ(program->demand(), Demand::full);
    EXPECT_GT(shell->deviceLightRefreshes, lights) << "a client of the main camera";
    lights = shell->deviceLightRefreshes;
    program->mainCameraClients(false);
    EXPECT_EQ(program->demand(), Demand::idle);
    EXPECT_GT(shell->deviceLightRefreshes, lights) << "the main camera's last client left";

    program->toggleProgramWindow();
    EXPECT_EQ(program->demand(), Demand::full);
    program->toggleProgramWindow();  // closes it; the docked preview is still hidden
    EXPECT_EQ(program->demand(), Demand::idle);

    lights = shell->deviceLightRefreshes;
    // A client of the vertical camera raises the main program's demand to full as well, although
    // the main camera has no client at this point.
    program->verticalCameraClients(true);  // a client of the vertical camera
    EXPECT_EQ(program->demand(), Demand::full);
    EXPECT_GT(shell->deviceLightRefreshes, lights);
    lights = shell->deviceLightRefreshes;
    program->verticalCameraClients(false);
    EXPECT_EQ(program->demand(), Demand::idle);
    EXPECT_GT(shell->deviceLightRefreshes, lights);

    program->toggleProgramPreview();  // shown again
    EXPECT_EQ(program->demand(), Demand::preview);
    // Toggling the preview stores the choice under this key. The check covers that a value exists,
    // not which one.
    EXPECT_TRUE(UserDefaults::standard().object("korvessa.toolbar.preview.hidden").has_value());
}

// A minimised window shows its docked previews to nobody: the program and the vertical program
// stop drawing for them, and draw again once the window is restored.
TEST_F(ProgramOutput, AMinimisedWindowLeavesTheProgramToItsOutputs) {
    program->wire();
    program->updateProgramDemand();
    ASSERT_EQ(program->demand(), Demand::preview);
    // Monitoring must be on to begin with, or finding it off after minimising would prove nothing.
    ASSERT_TRUE(program->dual()->monitoring());
    shell->shown = false;
    program->windowSeenChanged();
    EXPECT_EQ(program->demand(), Demand::idle);
    EXPECT_FALSE(program->dual()->monitoring()) << "the docked vertical preview is not seen either";
    recording = true;
    program->updateProgramDemand();
    EXPECT_EQ(program->demand(), Demand::full) << "an output still takes every frame";
    recording = false;
    program->updateProgramDemand();
    // The demand falls back to idle and not to preview, because the window is still minimised when
    // the recording ends.
    EXPECT_EQ(program->demand(), Demand::idle);
    shell->shown = true;
    program->windowSeenChanged();
    EXPECT_EQ(program->demand(), Demand::preview);
    EXPECT_TRUE(program->dual()->monitoring());
}

TEST_F(ProgramOutput, ACameraClientChangesTheSizeOnlyWhenIdleAndOfTheSameShape) {
    state.setOutput(1920, 1080, state.fps);
    program->placeOutput();
    struct Row {
        int width, height;
        bool busy;
        int expectWidth, expectHeight;
    };
    // The rows share one state, so their order matters: the third is the one accepted, and the two
    // after it expect its 1280x720 to remain. The first row has the right shape and is refused for
    // being busy alone; 7680x4320 is also 16:9, so its refusal comes from size and not shape.
    const Row rows[] = {
        {1280, 720, true, 1920, 1080},   // while recording nothing changes
        {1000, 1000, false, 1920, 1080},  // another shape
        {1280, 720, false, 1280, 720},
        {1920, 1, false, 1280, 720},  // height under 2 compares the width alone
        {7680, 4320, false, 1280, 720},  // beyond the largest program picture
    };
    for (const Row& row : rows) {
        recording = row.busy;
        program->cameraClientSize(row.width, row.height);
        EXPECT_EQ(state.width, row.expectWidth) << row.width << "x" << row.height;
        EXPECT_EQ(state.height, row.expectHeight) << row.width << "x" << row.height;
    }
    // The accepted size is remembered in both places, and the refused requests that came after it
    // have not overwritten it.
    EXPECT_EQ(UserDefaults::standard().string(OutputUtilities::preferredKey), "1280x720");
    EXPECT_EQ(FrameBus::savedSize(), (FrameBus::Size {1280, 720}));
}

TEST_F(ProgramOutput, MenusOfferThePresetsAndSnapBackWhileBusy) {
    int notices = 0;
    const Connection noticing = program->onFormatChange.connect([&] { ++notices; });
    FormatChoices choices = program->formatChoices();
    ASSERT_EQ(choices.sizes.size(), 11u);
    EXPECT_EQ(choices.rates.size(), 5u);
    EXPECT_EQ(choices.size, "1280x720");
    EXPECT_EQ(choices.fps, 30);
    EXPECT_FALSE(choices.locked);
    EXPECT_EQ(choices.shapeNote, QString::fromUtf8("Picture is 1280×720 at 30 fps. Change it with Size and Frame rate above."));

    // Refused while busy: the page is told to show the current size again.
    recording = true;
    // A refused choice leaves the state alone but still sends one notice; without it the menu
    // would go on showing the size that was picked.
    program->chooseSize("1080x1920");
    EXPECT_EQ(state.width, 1280);
    EXPECT_EQ(notices, 1);
    choices = program->formatChoices();
    EXPECT_EQ(choices.size, "1280x720");
    EXPECT_TRUE(choices.locked);
    EXPECT_EQ(choices.shapeNote, QString::fromUtf8("1280×720 at 30 fps. Locked until recording and streaming stop."));

    recording = false;
    program->chooseSize("1080x1920");
    EXPECT_EQ(state.width, 1080);
    EXPECT_EQ(state.height, 1920);
    EXPECT_GT(notices, 1);
    for (const int odd : {29, 0, -30}) {
        program->chooseFPS(odd);
        EXPECT_EQ(state.fps, 30) << "no rate the menu offers: " << odd;
    }
    program->chooseFPS(25);
    EXPECT_EQ(state.fps, 25);
    EXPECT_EQ(FrameBus::savedFPS(), 25);
    EXPECT_EQ(program->formatChoices().shapeNote,
              QString::fromUtf8("Picture is 1080×1920 at 25 fps. Change it with Size and Frame rate above."));
    // The output is now 1080x1920, which is 9:16, so a label still naming 16:9 would be stale.
    EXPECT_EQ(program->layoutLabel().find("(16:9)"), std::string::npos);
}

TEST_F(ProgramOutput, PlacementHandsTheFormatToEveryOutput) {
    // A known saved format and a missing preferred size are set up first, so that any write by the
    // unremembered applyOutput below would show.
    FrameBus::store(1280, 720, 30);
    UserDefaults::standard().remove(OutputUtilities::preferredKey);
    // The format readout follows the state's output notice, sent once with all three values.
    std::vector<std::tuple<int, int, int>> formats;
    const Connection formatting = state.onChange.connect([&](ProgramState::Change change) {
        if (change == ProgramState::Change::output) formats.emplace_back(state.outputWidth, state.outputHeight, state.outputFPS);
    });
    int programFPS = 0, guestFPS = 0;
    graphics->fpsFn = [&](int fps) { programFPS = fps; };
    guests->fpsFn = [&](int fps) { guestFPS = fps; };
    program->applyOutput(1920, 1080, 50, false);
    // One entry proves that size and rate arrive together; a notice per value would have added
    // entries with a mix of old and new values.
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats.back(), std::make_tuple(1920, 1080, 50));
    EXPECT_EQ(programFPS, 50);
    EXPECT_EQ(guestFPS, 50);
    EXPECT_DOUBLE_EQ(program->showLayout().aspect, 1920.0 / 1080);
    // The expected ending is 19 characters but 20 bytes, since the multiplication sign takes two
    // bytes in UTF-8. A change to the text needs a new count here.
    EXPECT_EQ(statuses.back().substr(statuses.back().size() - 20), "1920×1080 @ 50 fps.");
    // Without remembering, the suite keeps its saved rate.
    EXPECT_EQ(FrameBus::savedFPS(), 30);
    EXPECT_FALSE(UserDefaults::standard().string(OutputUtilities::preferredKey).has_value());

    struct Row {
        int width, height, limit;
    };
    // The expected limits fit one and a half times the longer side, held between 1280 and 3840:
    // 1080 gives 1620, 640 would give 960 and is raised to 1280, and 3840 would give 5760 and is
    // held at 3840.
    for (const Row& row : {Row {1280, 720, 1920}, Row {3840, 2160, 3840}, Row {720, 1280, 1920}, Row {1080, 1080, 1620},
                           Row {640, 480, 1280}})
        EXPECT_EQ(ProgramRules::captureLimit(row.width, row.height), row.limit) << row.width << "x" << row.height;
}

TEST_F(ProgramOutput, IdleMetersShowTheFormatAndTheService) {
    using Output = TransportView::Output;
    auto view = std::make_shared<RecordingPreviewView>();
    program->attachView(view);
    UserDefaults::standard().set("korvessa.stream.service", std::string("twitch"));
    program->applyOutput(1280, 720, 60, false);
    // Both lists must have an entry before back() is called on them, as back() on an empty list is
    // undefined.
    ASSERT_FALSE(view->idle[Output::record].empty());
    ASSERT_FALSE(view->idle[Output::stream].empty());
    const auto record = view->idle[Output::record].back(), stream = view->idle[Output::stream].back();
    EXPECT_EQ(record.first, "Ready");
    EXPECT_NE(record.second.find("1280×720 · 60 fps"), std::string::npos) << record.second;
    EXPECT_EQ(record.tip, L10n::t("toolbar.record.tip"));
    EXPECT_EQ(stream.first, "Offline");
    EXPECT_EQ(stream.second, "Twitch");
    EXPECT_EQ(stream.tip, L10n::t("toolbar.stream.tip"));
    // A running recording keeps its meter; the stream's rests.
    recording = true;
    const std::size_t shown = view->idle[Output::record].size(), offline = view->idle[Output::stream].size();
    program->showIdleInfo();
    EXPECT_EQ(view->idle[Output::record].size(), shown);
    EXPECT_EQ(view->idle[Output::stream].size(), offline + 1);
}

TEST_F(ProgramOutput, AnOcclusionChangeRePlacesButNeverRestartsABusyProgram) {
    program->placeOutput();
    const double placed = program->placedAt();
    clock += 0.9;
    program->keepOutputVisible();
    EXPECT_EQ(program->placedAt(), placed);  // too soon after the last placement
    clock += 0.2;
    // The live flag serves as a marker: a restart clears it, so reading it afterwards tells a
    // restart from a mere placement.
    program->publisher().setLive(true);
    program->keepOutputVisible();
    EXPECT_EQ(program->placedAt(), clock);
    EXPECT_FALSE(program->publisher().isLive());  // an idle program restarts

    streaming = true;
    clock += 2;
    program->publisher().setLive(true);
    program->keepOutputVisible();
    EXPECT_EQ(program->placedAt(), clock);
    EXPECT_TRUE(program->publisher().isLive());  // a streaming one keeps running
}

TEST_F(ProgramOutput, LayoutLabelTakesTheOutputsShape) {
    struct Row {
        const char* title;
        int width, height;
        const char* label;
    };
    // The shape in brackets is replaced by the output's reduced ratio: 1440x1080 divided by 360
    // gives 4:3. A title without such a shape passes through unchanged.
    const Row rows[] = {
        {"Side by side (16:9)", 1080, 1920, "Side by side (9:16)"},
        {"Side by side (16:9)", 1920, 1080, "Side by side (16:9)"},
        {"Square (1:1)", 1440, 1080, "Square (4:3)"},
        {"My layout", 1080, 1920, "My layout"},
    };
    for (const Row& row : rows) EXPECT_EQ(ProgramRules::layoutLabel(row.title, row.width, row.height), row.label);
}

TEST(ProgramWindowFrames, OpenOnTheBiggestOtherScreenOrFitTheOutput) {
    const QRect wide(0, 0, 1440, 900), big(1440, 0, 2560, 1440), small(4000, 0, 1280, 1024);
    EXPECT_EQ(ProgramRules::programWindowFrame({wide, big}, 0, 0, 1920, 1080), big);
    // The biggest screen comes last here, so taking the first other screen in the list would fail.
    EXPECT_EQ(ProgramRules::programWindowFrame({wide, small, big}, 0, 0, 1920, 1080), big);
    // One 1440 x 900 screen: the output fitted into it less 48 points, centred.
    EXPECT_EQ(ProgramRules::programWindowFrame({wide}, 0, 0, 1920, 1080), QRect(24, 59, 1392, 783));
    // An output that fits keeps its own size and is not enlarged, while a very small one is raised
    // to 640x360. With no screen at all a frame of that least size still results.
    EXPECT_EQ(ProgramRules::programWindowFrame({big}, 0, 0, 1280, 720).size(), QSize(1280, 720));
    EXPECT_EQ(ProgramRules::programWindowFrame({big}, 0, 0, 320, 240).size(), QSize(640, 360));
    EXPECT_EQ(ProgramRules::programWindowFrame({}, -1, -1, 320, 240), QRect(400, 260, 640, 360));

    // The height is the screen's less 48, held to 900, and the width is 9/16 of it: 1000 gives 900
    // and 506, 800 gives 752 and 423. In the last case the other screen is chosen although it is
    // smaller; the first would have allowed a height of 852.
    EXPECT_EQ(ProgramRules::verticalWindowFrame({QRect(0, 0, 1600, 1000)}, 0, 0).size(), QSize(506, 900));
    EXPECT_EQ(ProgramRules::verticalWindowFrame({QRect(0, 0, 1280, 800)}, 0, 0).size(), QSize(423, 752));
    EXPECT_EQ(ProgramRules::verticalWindowFrame({wide, QRect(1440, 0, 1280, 800)}, 0, 0).size(), QSize(423, 752));
}

} // namespace
} // namespace korvessa::test
