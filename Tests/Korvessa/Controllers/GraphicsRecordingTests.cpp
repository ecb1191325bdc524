// A recording of a show that opens with a package, as the studio wires it: the graphics store
// holds the first frames out of the movie until the package's first picture is on air, so the
// movie's first frame (read back by ffmpeg) is the package's first picture.

#include "OutputsTestSupport.hpp"

#include "Korvessa/Controllers/GraphicsPlayoutWiring.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "KorvessaCore/Compositor/GPUCanvas.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"

#include <QImage>

#include <cstdlib>

namespace korvessa::test {
namespace {

bool run(const std::string& line) { return std::system((line + " >/dev/null 2>&1").c_str()) == 0; }

class GraphicsOpening : public OutputBench {};

TEST_F(GraphicsOpening, TheMovieBeginsWithThePackagesFirstPicture) {
    GPUCanvas probe;
    if (auto prepared = probe.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    const std::filesystem::path dir = makeTempDir("gfxopening");
    UserDefaults graphicsDefaults(dir / "defaults.json", "");
    ShowGraphicsStore::Options options;
    options.defaults = &graphicsDefaults;
    options.folder = dir / "Graphics";
    options.asideFolder = dir;
    options.observeImports = false;
    ShowGraphicsStore store(options);
    // A package that opens green for half a second, then turns blue, with its sound; the
    // scenes themselves are black. Its size makes its first picture take a while to decode.
    ASSERT_TRUE(run("ffmpeg -y -f lavfi -i color=c=green:s=1280x720:r=30:d=0.5 -f lavfi -i color=c=blue:s=1280x720:r=30:d=1.5 "
                    "-f lavfi -i sine=frequency=440:duration=2 -filter_complex '[0:v][1:v]concat=n=2:v=1[v]' -map '[v]' "
                    "-map 2:a -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" +
                    (options.folder / "intro.mp4").string() + "'"));
    ShowPackage package;
    package.assetID = "intro.mp4";
    package.role = ShowPackageRole::opening;
    store.update("intro", false, false, [&](ShowSetGraphics& s) { s.package = package; });

    ProgramState state;
    state.setOutput(format.width, format.height, format.fps);
    state.setContainerSets({{"intro", "Intro", {}}, {"main", "Main", {}}});
    state.setActiveSetID("intro");
    ProgramWiring::Compositors compositors;
    compositors.main = ShowCompositor::create(false, FrameBus::Channel::main, nullptr, makeTempDir("bus") / FrameBus::busFileName);
    ProgramWiring program(state, std::move(compositors), GraphicsPlayoutWiring::providers(store));
    auto scenes = std::make_shared<TestScenes>();
    scenes->ids = {"intro", "main"};
    scenes->active = state.activeSetID;
    program.providers().scenes = scenes;
    outputs->attachProviders(program.sharedProviders());
    const Connections playout = GraphicsPlayoutWiring::install({&store, &state, program.sharedProviders(), desk, {}});
    program.wire();
    outputs->attachCompositors(program.compositor()->shared_from_this(), nullptr);
    program.placeOutput();
    // The program runs black for a while before the recording starts (a loaded machine may take
    // seconds to build the program's shaders before its first frame).
    ASSERT_TRUE(settleUntil([&] { return program.compositor()->framesRendered() > 0; }, 60s));
    settleFor(500ms);

    outputs->beginRecording();
    ASSERT_EQ(phase, RecordPhase::recording);
    // The package may have ended by the time a loaded machine has recorded 15 frames.
    bool played = false;
    ASSERT_TRUE(settleUntil([&] {
        played = played || store.packagePlaying();
        return played && recorder.snapshot().frames >= 15;
    }, 30s)) << "played: " << played << ", frames: " << recorder.snapshot().frames;
    outputs->stopRecording();
    ASSERT_TRUE(settleUntil([this] { return phase == RecordPhase::idle && !saving; }));
    program.shutdown();
    GraphicsPlayoutWiring::shutdown(store);
    ASSERT_FALSE(reloaded.empty());
    ASSERT_TRUE(reloaded.back());

    const std::filesystem::path first = dir / "first.png";
    ASSERT_TRUE(run("ffmpeg -y -i '" + reloaded.back()->string() + "' -frames:v 1 '" + first.string() + "'"));
    const QImage picture(QString::fromStdString(first.string()));
    ASSERT_FALSE(picture.isNull());
    const QColor middle = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    EXPECT_GT(middle.green(), 90) << middle.red() << "," << middle.green() << "," << middle.blue();
    EXPECT_LT(middle.red(), 60);
    EXPECT_LT(middle.blue(), 60);
}

} // namespace
} // namespace korvessa::test
