// The phone's preview video from the running studio: a display capture and a playing 1080p
// movie on air at 1920x1080 and 30 fps, a phone paired over the tests' relay (python3-websockets
// over TLS) that asks for H.264 preview video and counts the pictures that reach it over ten
// seconds. A timing program, not a test: it prints the pictures a second and the longest gap.
//   bench_phone_preview [--seconds N]

#include "Korvessa/Shell/StudioFixture.hpp"

#include "BenchScene.hpp"
#include "Korvessa/Shell/TestRelay.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Media/MediaLibrary.hpp"
#include "KorvessaCore/Remote/RemoteHub.hpp"
#include "Korvessa/Controllers/MediaWiring.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <string>

namespace korvessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// --seconds N after the test's own arguments; ten when not given.
int countSeconds() {
    // GoogleTest keeps the full command line, so the scan starts at 1 to pass over the program
    // name. The value goes through atoi and is raised to at least 1: "--seconds 30" gives 30,
    // while "--seconds 0" or a word that is no number gives 1.
    const auto args = ::testing::internal::GetArgvs();
    // The bound i + 1 leaves a value to read after the flag; a trailing "--seconds" with nothing
    // behind it falls through to the default.
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--seconds") return std::max(1, std::atoi(args[i + 1].c_str()));
    return 10;
}

class PhonePreview : public test::StudioFixture {
protected:
    // The folder has to exist before the relay starts, since the relay is given it; the test body
    // later puts the movie and the phone's log there too.
    void beforeLaunch() override {
        dir = test::makeTempDir("phone-preview-bench");
        startVirtualCamera(1920, 1080);
        FrameBus::store(1920, 1080, 30);
        auto& defaults = UserDefaults::standard();
        defaults.set("korvessa.output.preferred", "1920x1080");
        bench::saveDisplayAndMovieScene();
        defaults.set("korvessa.media.list", nlohmann::json::array());
        testRelay.start(dir);
    }
    void TearDown() override {
        test::TestRelay::forget();
        test::StudioFixture::TearDown();
    }
    fs::path dir;
    test::TestRelay testRelay;
    // References into testRelay, so they show whatever start() has set by the time the test reads
    // them. They must stay declared after testRelay, because members are initialised in order of
    // declaration.
    const std::optional<test::TestCA>& ca = testRelay.ca;
    const std::unique_ptr<test::Fake>& relay = testRelay.relay;
};

TEST_F(PhonePreview, PicturesASecondOverTheRelay) {
    if (!test::havePythonModule("websockets") || !test::havePythonModule("cryptography"))
        GTEST_SKIP() << "python3-websockets or python3-cryptography is not installed";
    ASSERT_TRUE(relay);
    ASSERT_TRUE(pipewire) << "no private PipeWire";
    const fs::path movie = dir / "on-air.mp4";
    // Sixty seconds at 30 fps with a key frame every 60 pictures, that is every two seconds. The
    // check below covers both ffmpeg not running and ffmpeg ending with an error.
    auto made = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=60",
                                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "60", movie.string()},
                                  {}, 120s);
    ASSERT_TRUE(made && made->status == 0);
    MediaLibrary& library = studio().sources().media()->liveMediaSession().deck->library;
    library.open({movie.string()}, true, false);
    // The movie is 60 s long, so a duration above 50 means that its real length is known; play()
    // waits for that.
    ASSERT_TRUE(settleUntil([&] { return library.duration() > 50; }, 30s));
    library.play();
    RemoteHub* hub = studio().remote().hub();
    ASSERT_NE(hub, nullptr);
    ASSERT_TRUE(settleUntil([&] { return hub->link() == RemoteHub::Link::ready; }, 60s));
    // The condition never holds, so this lets the studio run for the full two seconds before
    // anything is counted.
    settleUntil([] { return false; }, 2s);

    const int seconds = countSeconds();
    const fs::path log = dir / "phone.log";
    ChildProcess::Options options;
    options.arguments = {"/usr/bin/python3", (test::sourceDir() / "Tests/KorvessaCore/Remote/preview_phone.py").string(),
                         hub->pairingLink(), std::to_string(relay->port), ca->ca.string(), log.string(), std::to_string(seconds)};
    // The phone reports through its log file, so no pipe has to be drained while it runs.
    options.pipeStdout = false;
    options.pipeStderr = false;
    ShowCompositor& compositor = *studio().program().wiring()->compositor();
    // Taken before the phone starts, so the program's rate also covers the phone's start and
    // connection, not only the seconds in which it counts.
    const std::uint64_t drawnBefore = compositor.framesRendered();
    const double began = HostClock::nowSeconds();
    auto phone = ChildProcess::spawn(options);
    ASSERT_TRUE(phone) << phone.error().detail;
    // The newline makes sure the last line was written whole. The limit grows with the count: 10 s
    // of counting allows 70 s in all.
    ASSERT_TRUE(settleUntil([&] { return test::readAll(log).find("done\n") != std::string::npos; }, std::chrono::seconds(seconds + 60)))
        << test::readAll(log);
    const double programRate = static_cast<double>(compositor.framesRendered() - drawnBefore) / (HostClock::nowSeconds() - began);
    const std::string text = test::readAll(log);
    int pictures = 0;
    double took = 0, gap = 0;
    const auto at = text.find("pictures ");
    ASSERT_NE(at, std::string::npos) << text;
    // All three figures must parse. "pictures 295 in 10.0 s, longest gap 48 ms" gives 295, 10.0
    // and 48, printed below as 29.5 pictures a second.
    ASSERT_EQ(std::sscanf(text.c_str() + at, "pictures %d in %lf s, longest gap %lf ms", &pictures, &took, &gap), 3) << text;
    const auto first = text.find("first ") + 6;
    std::printf("phone preview: %.1f pictures a second over %.1f s (%s), longest gap %.0f ms; the program drew %.1f a second\n",
                pictures / took, took, text.substr(first, text.find('\n', first) - first).c_str(), gap, programRate);
    std::fflush(stdout);
}

} // namespace
} // namespace korvessa
