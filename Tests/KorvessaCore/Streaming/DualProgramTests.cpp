// The vertical program's run rule, file and stream, and the extra destinations it shares with
// the main stream. The vertical compositor is stood in for by a recorder of calls (the wiring
// adapts the real one); files and streams go to real ffprobe and nginx.

#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Recording/TestMedia.hpp"
#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "Support/NginxRtmp.hpp"
#include "KorvessaCore/Streaming/ShowStreamError.hpp"
#include "KorvessaCore/Streaming/StreamDestination.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;
using Demand = VerticalCompositor::Demand;

namespace {

// Stands where the real compositor would: DualProgram calls it, and it draws nothing but keeps the
// last value of each setting and counts starts and stops. Tests read those fields after a step,
// and the fixture's feed uses the stored callback to hand frames back to the program.
struct CompositorLog : VerticalCompositor {
    // The counts tell a restart from a setting changed while running, which the live flag alone
    // can't show.
    int starts = 0, stops = 0;
    bool live = false, nv12 = false, preview = false;
    Demand demand = Demand::idle;
    int width = 0, height = 0, fps = 0;
    std::function<void(const PixelBuffer&)> recordFrame;

    // A restart may come while already live, so this overwrites the size and rate, and tests see
    // those of the latest start.
    void start(int w, int h, int f) override {
        ++starts;
        live = true;
        width = w, height = h, fps = f;
    }
    void stop() override {
        ++stops;
        live = false;
    }
    void setDemand(Demand d) override { demand = d; }
    // Just the switch is kept; the two numbers that come with it are ignored.
    void setRecording(bool on, int, int) override { nv12 = on; }
    void setPreviewOutput(bool on) override { preview = on; }
    // May be empty when nobody takes frames, so feed checks it before calling.
    void setRecordFrame(std::function<void(const PixelBuffer&)> f) override { recordFrame = std::move(f); }
};

// Builds a program around a recorder for each test, with fast encoding and a folder for its files.
// The settings it reads are shared by the whole process and are cleared afterwards.
class DualProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // keys go to the private test folder only
        DispatchQueue::main();
        auto owned = std::make_unique<CompositorLog>();
        // The plain pointer is taken before ownership moves into the program. It stays valid as
        // long as dual lives, and the tests read the recorder through it.
        log = owned.get();
        dual = DualProgram::make(std::move(owned));
        dual->attach();
        // The encoder's quickest preset, because frames are encoded while the test runs and
        // quality isn't checked.
        dual->recorder().setSoftwarePreset("ultrafast");
        dual->streamer().setSoftwarePreset("ultrafast");
        folder = test::makeTempDir("dual");
    }
    // Without this, a record switch left on by one test would make a later beginRecording open a
    // vertical file.
    void TearDown() override {
        auto& defaults = UserDefaults::standard();
        for (const char* key : {DualSettings::recordKey, DualSettings::streamKey, DualSettings::serverKey}) defaults.remove(key);
    }

    // Frames as the vertical compositor would hand them over.
    void feed(double seconds) {
        // One frame about every 33 ms, so 0.3 seconds gives roughly nine. The main queue is
        // drained in each round, with or without a frame taker, because status and results arrive
        // through it on this thread. The index runs on across calls, so the pictures keep
        // advancing.
        const auto begin = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - begin < std::chrono::duration<double>(seconds)) {
            if (log->recordFrame) log->recordFrame(test::makeFrame(dual->size().width, dual->size().height, index++));
            DispatchQueue::main().drain();
            std::this_thread::sleep_for(33ms);
        }
    }

    // Not owned here: the program holds the recorder.
    CompositorLog* log = nullptr;
    std::shared_ptr<DualProgram> dual;
    std::filesystem::path folder;
    int index = 0;
};

TEST_F(DualProgramTest, SizeFollowsTheMainHeightAndFreezesWhileAFileIsOpen) {
    // The main height becomes the vertical width, at most 1080, and the height is 16/9 of it: 720
    // gives 1280, and 2160 is held to 1080 by 1920. For 480 the result would be 853.3, which comes
    // down to the even 852.
    const std::tuple<int, int, int> sizes[] = {{1080, 1080, 1920}, {720, 720, 1280}, {2160, 1080, 1920}, {480, 480, 852}};
    for (const auto& [main, width, height] : sizes) {
        dual->configure(main, 30);
        EXPECT_EQ(dual->size(), (DualProgram::Size {width, height})) << main;
    }
    // A rate of zero or below is raised to 1.
    dual->configure(720, 0);
    EXPECT_EQ(dual->fps(), 1);
    dual->configure(720, -5);
    EXPECT_EQ(dual->fps(), 1);

    dual->configure(180, 30);
    dual->startRecording(folder / "V.mov", 400'000, false, false, false);
    dual->configure(1080, 60);  // a file is open: nothing changes
    EXPECT_EQ(dual->size(), (DualProgram::Size {180, 320}));
    EXPECT_EQ(dual->fps(), 30);
    // The result comes later through the main queue and is written into this local by reference,
    // so the test has to wait for it before the local goes out of scope.
    std::optional<ShowRecordResult> result;
    dual->stopRecording([&](const ShowRecordResult& r) { result = r; });
    EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return result.has_value(); }, 20s));
}

// Tells apart two sizes: the one the program has, and the smaller one drawn while the docked
// preview is the sole watcher. Each further taker is switched on and off in turn, and every switch
// must restart the compositor at the right size.
TEST_F(DualProgramTest, OnlyTheDockedPreviewWatchingDrawsAtItsSizeAndAnyOtherTakerAtTheProgramsOwn) {
    dual->configure(1080, 30);
    dual->setMonitoring(true);
    EXPECT_EQ(log->starts, 1);
    // 360 by 640 is what the compositor is asked to draw; the program's own size stays 1080 by
    // 1920.
    EXPECT_EQ((DualProgram::Size {log->width, log->height}), (DualProgram::Size {360, 640}));
    EXPECT_EQ(dual->drawnSize(), (DualProgram::Size {360, 640}));
    EXPECT_EQ(dual->size(), (DualProgram::Size {1080, 1920}));

    // Each taker of the picture beyond the docked preview brings the program's own size back.
    const std::pair<const char*, std::function<void(bool)>> takers[] = {
        {"large window", [&](bool on) { dual->setPreviewing(on); }},
        {"camera", [&](bool on) { dual->setCameraInUse(on); }},
        {"guests", [&](bool on) { dual->setGuestsWatching(on); }},
    };
    // Begins at the one start made by monitoring. Each taker adds two, one when it comes and one
    // when it goes, so the three end at seven.
    int starts = 1;
    for (const auto& [name, take] : takers) {
        take(true);
        EXPECT_EQ(log->starts, ++starts) << name;
        EXPECT_EQ((DualProgram::Size {log->width, log->height}), (DualProgram::Size {1080, 1920})) << name;
        EXPECT_EQ(dual->drawnSize(), dual->size()) << name;
        EXPECT_EQ(log->demand, Demand::full) << name;
        take(false);
        EXPECT_EQ(log->starts, ++starts) << name;
        EXPECT_EQ((DualProgram::Size {log->width, log->height}), (DualProgram::Size {360, 640})) << name;
        // Monitoring is still on, so a taker leaving must not stop the drawing.
        EXPECT_TRUE(log->live) << name;
    }

    // The file is made at the program's own size from its first frame.
    dual->startRecording(folder / "V.mov", 400'000, false, false, false);
    EXPECT_EQ((DualProgram::Size {log->width, log->height}), (DualProgram::Size {1080, 1920}));
    EXPECT_TRUE(log->nv12);
    std::optional<ShowRecordResult> result;
    feed(0.3);
    dual->stopRecording([&](const ShowRecordResult& r) { result = r; });
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return result.has_value(); }, 20s));
    // With the file closed the docked preview is alone again, so the small size and the other
    // pixel format return without a further call.
    EXPECT_EQ((DualProgram::Size {log->width, log->height}), (DualProgram::Size {360, 640}));
    EXPECT_FALSE(log->nv12);
}

TEST_F(DualProgramTest, RunsOnlyWhileNeededAndSwitchesNV12WithoutRestarting) {
    // At 180 by 320 the program is already smaller than the docked preview's 360 by 640, so the
    // drawn size doesn't change when recording begins. That is why the start count can stay at 1
    // here, while a program of 1080 restarts.
    dual->configure(180, 30);
    // Setting a size isn't a reason to draw; a taker is.
    EXPECT_FALSE(dual->drawing());
    dual->setMonitoring(true);
    EXPECT_TRUE(log->live);
    EXPECT_TRUE(log->preview);
    EXPECT_EQ(log->demand, Demand::preview);
    EXPECT_FALSE(log->nv12);

    dual->startRecording(folder / "V.mov", 400'000, false, false, false);
    EXPECT_EQ(log->demand, Demand::full);
    EXPECT_TRUE(log->nv12);
    EXPECT_EQ(log->starts, 1);

    std::optional<ShowRecordResult> result;
    feed(0.3);
    dual->stopRecording([&](const ShowRecordResult& r) { result = r; });
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return result.has_value(); }, 20s));
    EXPECT_FALSE(dual->recordingOpen());
    EXPECT_EQ(log->demand, Demand::preview);
    EXPECT_FALSE(log->nv12);
    EXPECT_TRUE(log->live);

    dual->setMonitoring(false);
    EXPECT_FALSE(log->live);
    EXPECT_EQ(log->demand, Demand::idle);
    // One stop over the whole sequence: opening and closing the file changed the demand and the
    // format without stopping the compositor.
    EXPECT_EQ(log->stops, 1);

    // A new size while running restarts at it.
    dual->setCameraInUse(true);
    dual->configure(720, 30);
    // The second start came from the camera, the third from the new size.
    EXPECT_EQ(log->starts, 3);
    EXPECT_EQ(log->width, 720);
    EXPECT_EQ(log->demand, Demand::full);
}

TEST_F(DualProgramTest, VerticalFileLiesBesideTheMainOneAndFollowsTheSettings) {
    if (!test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    const auto main = folder / "Korvessa 2024-05-01 09-30-00.mov";
    // The word goes between the name and the extension, so the two files sort next to each other.
    EXPECT_EQ(DualProgram::verticalMovie(main), folder / "Korvessa 2024-05-01 09-30-00 vertical.mov");
    EXPECT_EQ(DualProgram::recordBitrate(16), 12'000'000);
    EXPECT_EQ(DualProgram::streamBitrate(12), 8'000'000);

    // Off, or a portrait program: no vertical file and no message.
    EXPECT_FALSE(dual->beginRecording(main, 320, 180, 30, 0.4, false, true, false));
    // beginRecording returns a message for the user, and an empty result means there is nothing to
    // tell, not that a file was opened. Each call is therefore followed by a look at
    // recordingOpen.
    EXPECT_FALSE(dual->recordingOpen());
    UserDefaults::standard().set(DualSettings::recordKey, true);
    // The setting is on now, but a main program of 180 by 320 is itself portrait, so it gets no
    // vertical file.
    EXPECT_FALSE(dual->beginRecording(main, 180, 320, 30, 0.4, false, true, false));
    EXPECT_FALSE(dual->recordingOpen());

    // The same call with a landscape main program of 320 by 180. It returns nothing too, yet this
    // time the file is open, 180 wide and 320 high.
    EXPECT_FALSE(dual->beginRecording(main, 320, 180, 30, 0.4, false, true, false));
    ASSERT_TRUE(dual->recordingOpen());
    feed(0.6);
    double phase = 0;
    // Fifty blocks of 480 make 24,000 samples for the sound of the file.
    for (int i = 0; i < 50; ++i) dual->appendMix(test::tone(480, 440, phase), true, false);
    std::optional<ShowRecordResult> result;
    dual->stopRecording([&](const ShowRecordResult& r) { result = r; });
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return result.has_value(); }, 20s));
    ASSERT_TRUE(result->saved) << result->message.value_or("");
    EXPECT_EQ(result->url, DualProgram::verticalMovie(main));
    const auto streams = test::probe(*result->url)["streams"];
    // Picture and sound. The picture is expected first, since its size is read from index 0.
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0]["width"], 180);
    EXPECT_EQ(streams[0]["height"], 320);

    // While the opening hold is on, frames stay out of the file.
    dual->filesHeld = [](std::optional<double>) { return true; };
    // The record setting is still on, so the file opens even though its frames are held back.
    EXPECT_FALSE(dual->beginRecording(folder / "Korvessa held.mov", 320, 180, 30, 0.4, false, false, false));
    feed(0.3);
    std::optional<ShowRecordResult> held;
    dual->stopRecording([&](const ShowRecordResult& r) { held = r; });
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return held.has_value(); }, 20s));
    // No frame got through, so the recording ends as not saved, but the result still arrives.
    EXPECT_EQ(held->frames, 0);
    EXPECT_FALSE(held->saved);
}

// Goes through the ways a stream can fail to start, which need no server, and then through a real
// one with an extra destination. Frames have to be fed while it connects, because they drive both
// the encoder and the main queue.
TEST_F(DualProgramTest, VerticalStreamNeedsAServerAndAKeyAndReportsItsDestinations) {
    bool fieldsCommitted = false;
    UserDefaults::standard().set(DualSettings::streamKey, true);
    UserDefaults::standard().set(DualSettings::serverKey, "rtmp://127.0.0.1/live");
    // A key of nothing but spaces and tabs counts as no key.
    Keychain::write(DualSettings::streamKeyItem, " \t ");
    // The callback runs even though no stream starts: fields still being edited have to be stored
    // before server and key are read. A missing key gives no message.
    EXPECT_FALSE(dual->beginStream(320, 180, 30, 1, false, [&] { fieldsCommitted = true; }, {}));
    EXPECT_TRUE(fieldsCommitted);
    EXPECT_FALSE(dual->streaming());

    // A start that throws: the user reads the error's text, and so does each extra destination.
    Keychain::write(DualSettings::streamKeyItem, "vertical");
    UserDefaults::standard().set(DualSettings::serverKey, "no-scheme/live");
    EXPECT_EQ(dual->beginStream(320, 180, 30, 1, false, {}, {}),
              L10n::t("dual.stream.ended", ShowStreamError::invalidAddress()));
    EXPECT_FALSE(dual->streaming());
    // The last argument picks the vertical program's list rather than the main one.
    StreamDestination::save({{true, "custom", "no-scheme/live", "extra"}}, true);
    std::vector<std::pair<std::string, std::string>> refused;
    // A destination that can't be added doesn't throw to the caller; its display name and the
    // reason go to this callback.
    StreamDestination::addAll(dual->streamer(), true, [&](const std::string& name, const std::string& reason) {
        refused.emplace_back(name, reason);
    });
    EXPECT_EQ(refused, (std::vector<std::pair<std::string, std::string>> {{"Custom RTMP", ShowStreamError::invalidAddress()}}));

    std::string why;
    auto nginx = test::NginxRtmp::start({}, &why);
    // The checks above have already run, so a machine without nginx still covers the failing
    // starts.
    if (!nginx) GTEST_SKIP() << why;
    const std::string server = "rtmp://127.0.0.1:" + std::to_string(nginx->rtmpPort()) + "/live";
    UserDefaults::standard().set(DualSettings::serverKey, server);
    Keychain::write(DualSettings::streamKeyItem, "vertical");
    // The second destination is switched on but has a blank key, so it is passed over. That is why
    // one status line is expected below, not two.
    StreamDestination::save({{true, "custom", server, "extra"}, {true, "twitch", server, "  "}}, true);

    std::vector<std::string> status;
    // Two layers: the outer one tells whether the signal has come, the inner one holds the error
    // text if the start failed. Success is therefore a filled outer value with an empty inner one.
    std::optional<std::optional<std::string>> ready;
    const Connection reporting = dual->onStatus.connect([&](const std::string& text) { status.push_back(text); });
    const Connection readying = dual->onStreamReady.connect([&](const std::optional<std::string>& message) { ready = message; });
    bool rowsCommitted = false;
    EXPECT_FALSE(dual->beginStream(320, 180, 30, 1, false, {}, [&] { rowsCommitted = true; }));
    EXPECT_TRUE(rowsCommitted);
    ASSERT_TRUE(dual->streaming());
    EXPECT_EQ(log->demand, Demand::full);
    // Feeding goes on until both the status and the ready signal are in, or 15 seconds have
    // passed. The two may come in either order.
    const auto begin = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - begin < 15s && (status.empty() || !ready)) feed(0.1);
    ASSERT_TRUE(ready);
    EXPECT_FALSE(*ready) << ready->value_or("");
    EXPECT_EQ(status, (std::vector<std::string> {"Custom RTMP is live too."}));
    // A further second of frames gives the server something to record before the stream ends.
    feed(1.0);
    dual->shutdown();
    EXPECT_FALSE(dual->streaming());
    EXPECT_FALSE(log->live);
    // The server writes its files in its own time. The result of the wait is ignored because the
    // checks after it decide.
    DispatchQueue::main().drainUntil([&] { return std::filesystem::exists(nginx->recording("extra")); }, 5s);
    EXPECT_TRUE(std::filesystem::exists(nginx->recording("vertical")));
    EXPECT_TRUE(std::filesystem::exists(nginx->recording("extra")));
}

// Covers where the extra destinations are stored, how a list of the wrong length or shape is read,
// and the table of services behind them.
TEST(StreamDestinations, SlotsComeFromTheKeychainAndBadListsReadAsDefaults) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Both entries are removed first, so the loads below see the state before anything was saved.
    Keychain::remove(StreamDestination::mainKey);
    Keychain::remove(StreamDestination::verticalKey);
    const StreamDestination slot;
    // Nothing stored still gives a full set of default slots: three for the main program and two
    // for the vertical one.
    EXPECT_EQ(StreamDestination::load(false), std::vector<StreamDestination>(3, slot));
    EXPECT_EQ(StreamDestination::load(true), std::vector<StreamDestination>(2, slot));

    const StreamDestination a {true, "youtube", "rtmp://a", "k1"};
    const StreamDestination b {false, "mystery", "", "k2"};
    struct Case {
        const char* stored;
        std::vector<StreamDestination> main;
    };
    // A short list is filled up with default slots and a long one cut, so five entries come back
    // as the first three. A missing field or a wrong type turns the whole list into defaults,
    // unlike the pads, where a bad entry costs just itself. Unknown fields are ignored.
    const Case cases[] = {
        {R"([{"on":true,"service":"youtube","server":"rtmp://a","key":"k1","extra":1}])", {a, slot, slot}},
        {R"([{"on":true,"service":"youtube","server":"rtmp://a","key":"k1"},{"on":false,"service":"mystery","server":"","key":"k2"},
            {"on":false,"service":"x","server":"","key":""},{"on":false,"service":"x","server":"","key":""},
            {"on":false,"service":"x","server":"","key":""}])",
         {a, b, {false, "x", "", ""}}},
        {R"([{"on":true,"service":"youtube","server":"rtmp://a"}])", {slot, slot, slot}},
        {R"([{"on":"yes","service":"youtube","server":"rtmp://a","key":"k"}])", {slot, slot, slot}},
        {"not json", {slot, slot, slot}},
    };
    for (const auto& c : cases) {
        Keychain::write(StreamDestination::mainKey, c.stored);
        EXPECT_EQ(StreamDestination::load(false), c.main) << c.stored;
    }

    StreamDestination::save({a, b}, true);
    EXPECT_EQ(StreamDestination::load(true), (std::vector<StreamDestination> {a, b}));
    EXPECT_EQ(StreamDestination::decode(*Keychain::read(StreamDestination::verticalKey)), (std::vector<StreamDestination> {a, b}));
    UserDefaults::standard().synchronize();
    // The list contains stream keys, so it belongs in the keychain and mustn't turn up in the
    // plain settings as well.
    EXPECT_FALSE(UserDefaults::standard().contains(StreamDestination::verticalKey));

    // A service the table doesn't know is shown by its stored id.
    EXPECT_EQ(b.displayName(), "mystery");
    EXPECT_EQ(a.displayName(), "YouTube");
    EXPECT_FALSE(StreamServices::preset("kick"));
    EXPECT_FALSE(StreamServices::preset("mystery"));
    EXPECT_EQ(StreamServices::preset("local"), "rtmp://127.0.0.1/live");
    // A preset doesn't by itself lock the address: the local service has one and can still be
    // edited. An unknown service is editable too, as there is no address to fill in for it.
    EXPECT_TRUE(StreamServices::serverEditable("local"));
    EXPECT_TRUE(StreamServices::serverEditable("mystery"));
    EXPECT_FALSE(StreamServices::serverEditable("youtube"));
    EXPECT_EQ(StreamServices::all().size(), 8u);
    // The two generic services speak the studio's language; brand names stay as they are.
    AppLanguage::setCurrent(AppLanguage::de);
    EXPECT_EQ(StreamServices::title("local"), "Lokal");
    EXPECT_EQ(StreamServices::title("custom"), L10n::t("stream.service.custom"));
    // Comparing with the lookup alone would also pass if German fell back to the English text, so
    // the English title is ruled out here.
    EXPECT_NE(StreamServices::title("custom"), "Custom RTMP");
    EXPECT_EQ(StreamServices::names().back(), (std::pair<std::string, std::string> {"Lokal", "local"}));
    EXPECT_EQ(StreamServices::title("youtube"), "YouTube");
    // The language is shared by the whole process. Other checks compare English texts such as
    // "Custom RTMP", so it is set back.
    AppLanguage::setCurrent(AppLanguage::en);
    EXPECT_EQ(StreamServices::title("custom"), "Custom RTMP");

    // Usable means switched on with a key that isn't blank. A space after the server address does
    // no harm, as the third line shows.
    EXPECT_FALSE((StreamDestination {true, "custom", "rtmp://a", " \t"}).usable());
    EXPECT_FALSE((StreamDestination {false, "custom", "rtmp://a", "k"}).usable());
    EXPECT_TRUE((StreamDestination {true, "custom", "rtmp://a ", "k"}).usable());
    // Trimming takes spaces and tabs from both ends and stops at anything else. The newline stays,
    // and with it whatever lies before it.
    EXPECT_EQ(trimSpacesAndTabs(" \tkey\n \t"), "key\n");
}

} // namespace
