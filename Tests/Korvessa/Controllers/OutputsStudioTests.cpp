// The whole studio on a private X server with a display on air (no camera exists on a test
// machine): five seconds recorded and streamed to a private nginx with the RTMP module at the
// chosen size and rate, with sound; ffprobe reads the movie and what nginx saved.

#include "OutputsTestSupport.hpp"

#include "Korvessa/Shell/AppDelegate.hpp"
#include "Korvessa/Shell/StudioTestFace.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Controllers/StreamKeys.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "KorvessaCore/Recording/TestMedia.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"
#include "Support/NginxRtmp.hpp"
#include "Support/XvfbServer.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

using test::settleUntil;

const nlohmann::json* firstStream(const nlohmann::json& info, const std::string& type) {
    if (!info.contains("streams")) return nullptr;
    for (const auto& s : info["streams"])
        if (s.value("codec_type", "") == type) return &s;
    return nullptr;
}

double rate(const nlohmann::json& video) {
    const std::string text = video.value("avg_frame_rate", "0/1");
    const auto slash = text.find('/');
    const double num = std::stod(text.substr(0, slash));
    const double den = slash == std::string::npos ? 1 : std::stod(text.substr(slash + 1));
    return den > 0 ? num / den : 0;
}

TEST(StudioOutputs, RecordsAndStreamsFiveSecondsOfADisplay) {
    std::string why;
    auto nginx = test::NginxRtmp::start({}, &why);
    if (!nginx) GTEST_SKIP() << why;
    test::XvfbServer x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    ::setenv("DISPLAY", x.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    DispatchQueue::bindMainThread();
    static int argc = 1;
    static char name[] = "outputs_studio_tests";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    AppLanguage::setCurrent(AppLanguage::en);

    // The chosen output, a scene with the display filling it, and where the outputs go.
    constexpr int width = 640, height = 360, fps = 25;
    auto& defaults = UserDefaults::standard();
    FrameBus::store(width, height, fps);
    defaults.set("korvessa.output.preferred", std::to_string(width) + "x" + std::to_string(height));
    ShowContainer box;
    box.id = "display";
    box.setRect({0, 0, 1, 1});
    box.fills = {StageFill::screen("scr1")};
    ContainerSets::save({ContainerSet {"set1", "Display", {box}}}, ContainerSets::setsKey);
    defaults.set(ContainerSets::activeKey, "set1");
    const auto folder = test::makeTempDir("studio-recordings");
    defaults.set("korvessa.record.folder", folder.string());
    defaults.set("korvessa.record.countdown", false);
    defaults.set("korvessa.record.quality", "low");
    defaults.set("korvessa.stream.service", "local");
    defaults.set("korvessa.stream.server", "rtmp://127.0.0.1:" + std::to_string(nginx->rtmpPort()) + "/live");
    StreamKeys::write(StreamKeys::mainKey, "studio");

    auto delegate = std::make_unique<AppDelegate>();
    const StudioTestFace studio {*delegate};
    delegate->applicationDidFinishLaunching();
    settleUntil([&] { return delegate->finishedLaunch(); }, 10s);
    settleUntil([] { return false; }, 1s);
    ASSERT_EQ(studio.program().state().outputWidth, width);
    ASSERT_EQ(studio.program().state().outputHeight, height);
    ASSERT_EQ(studio.program().state().outputFPS, fps);
    OutputControl& outputs = *studio.outputs().control();

    defaults.set("korvessa.record.iso", true);
    const auto began = std::chrono::steady_clock::now();
    outputs.beginRecording();
    ASSERT_EQ(studio.outputs().recordPhase(), RecordPhase::recording);
    outputs.beginStream();
    ASSERT_TRUE(studio.outputs().streaming());
    ASSERT_TRUE(settleUntil([&] { return studio.outputs().recorder().snapshot().frames > 0; }, 30s))
        << "no program frame reached the recorder";
    ASSERT_TRUE(settleUntil([&] { return outputs.streamMeterRunning(); }, 10s)) << "the stream did not go live";
    settleUntil([] { return false; }, 5s);
    // The program's job draws the away card while the away screen is on.
    outputs.toggleAway();
    EXPECT_FALSE(studio.program().wiring()->compositeJob().awayCard.isNull());
    outputs.toggleAway();
    EXPECT_TRUE(studio.program().wiring()->compositeJob().awayCard.isNull());
    outputs.stopStream();
    // Grid points the program brought no picture for (a machine too busy to compose every frame)
    // are left out of the movie and counted; the movie's own rate plus those is the program's.
    const int droppedFrames = studio.outputs().recorder().snapshot().dropped;
    outputs.stopRecording();
    // The outputs ran five seconds after their first frame; waiting for that frame may take
    // long on a busy machine. Neither file can be longer than the outputs ran.
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_TRUE(settleUntil([&] { return studio.outputs().recordPhase() == RecordPhase::idle; }, 20s));
    const auto movie = folder / outputs.recordFileName();
    // The program's jobs fed the isolated recording with the display on air.
    const auto isoFolder = folder / (movie.stem().string() + " ISO");
    int isolatedMovies = 0;
    if (std::filesystem::is_directory(isoFolder))
        for (const auto& entry : std::filesystem::directory_iterator(isoFolder))
            if (entry.path().extension() == ".mov") ++isolatedMovies;
    EXPECT_GE(isolatedMovies, 1) << isoFolder;

    // A running replay buffer alone keeps the program composing every frame.
    const auto idleDemand = studio.program().wiring()->demand();
    defaults.set("korvessa.replay.on", true);
    outputs.syncReplay();
    EXPECT_EQ(studio.program().wiring()->demand(), ShowCompositor::Demand::full) << static_cast<int>(idleDemand);
    defaults.set("korvessa.replay.on", false);
    outputs.syncReplay();
    EXPECT_EQ(studio.program().wiring()->demand(), idleDemand);
    delegate->applicationWillTerminate();
    delegate.reset();

    for (const auto& file : {movie, nginx->recording("studio")}) {
        const auto info = test::probe(file);
        const auto* video = firstStream(info, "video");
        ASSERT_NE(video, nullptr) << file << ": " << info.dump();
        EXPECT_EQ((*video)["width"], width) << file;
        EXPECT_EQ((*video)["height"], height) << file;
        const double seconds = std::stod(info["format"].value("duration", "0"));
        const double droppedRate = file == movie && seconds > 0 ? droppedFrames / seconds : 0.0;
        EXPECT_NEAR(rate(*video) + droppedRate, fps, 2.5) << file << ", " << droppedFrames << " dropped";
        const auto* audio = firstStream(info, "audio");
        ASSERT_NE(audio, nullptr) << file << " carries no sound";
        EXPECT_EQ((*audio)["sample_rate"], "48000") << file;
        EXPECT_GT(seconds, 4.0) << file;
        EXPECT_LT(seconds, ran + 1.0) << file;
    }
}

} // namespace
} // namespace korvessa
