// The wired program drawing for real: a camera frame given to the slot's sink reaches the
// docked previews of both programs and the record path, through both compositors on OpenGL.

#include "ProgramTestSupport.hpp"

#include "KorvessaCore/Streaming/DualProgram.hpp"
#include "Platform/HostClock.hpp"

#include <atomic>
#include <chrono>

namespace korvessa::test {
namespace {

PixelBuffer solid(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    PixelBuffer buffer = PixelBuffer::create(width, height, PixelFormat::bgra);
    auto bytes = buffer.plane(0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = bytes.data() + y * buffer.bytesPerRow(0) + x * 4;
            p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
    return buffer;
}

// The BGRA pixel at the middle of a picture.
std::array<int, 3> middle(const PixelBuffer& picture) {
    const auto bytes = picture.plane(0);
    const std::uint8_t* p = bytes.data() + (picture.height() / 2) * picture.bytesPerRow(0) + (picture.width() / 2) * 4;
    return {p[0], p[1], p[2]};
}

class ProgramRender : public ProgramTest {};

TEST_F(ProgramRender, ACameraFrameReachesBothPreviewsAndTheRecordPath) {
    state.width = 320;
    state.height = 180;
    state.sets = {{"set1", "Scene 1", {box("A", {StageFill::camera("cam1")}, 0, 0, 1, 1)}}};
    ProgramWiring::Compositors compositors;
    compositors.main = ShowCompositor::create(false, FrameBus::Channel::main);
    compositors.vertical = ShowCompositor::create(false, FrameBus::Channel::vertical);
    makeProgram(std::move(compositors));
    std::atomic<int> recorded {0};
    outputs->frameFn = [&](const PixelBuffer& frame) {
        if (frame.format() == PixelFormat::nv12Video) recorded += 1;
    };
    program->wire();
    program->applyProgramPreviewHidden();
    program->compositor()->gpu().setRecording(true, 320, 180);

    const auto sink = program->cameraFrameSink("cam1");
    ASSERT_TRUE(sink);
    sink(solid(64, 36, 0, 0, 255), HostClock::nowSeconds());
    program->placeOutput();
    EXPECT_TRUE(program->compositor()->isPulling());
    EXPECT_TRUE(program->dual()->running());  // the docked vertical preview wants it
    EXPECT_EQ(program->dual()->size(), (DualProgram::Size {180, 320}));

    OutgoingPreview* docked = program->dockedPreview();
    OutgoingPreview* vertical = program->verticalPreview();
    // The camera fills the landscape picture and the vertical one derived from the same scene
    // (the first frames may still show the empty job of before the first gather).
    auto red = [](const PixelBuffer& surface) {
        if (!surface) return false;
        const auto [b, g, r] = middle(surface);
        return r > 200 && g < 60 && b < 60;
    };
    const bool drawn = DispatchQueue::main().drainUntil(
        [&] {
            QCoreApplication::processEvents();
            return red(docked->surface()) && red(vertical->surface()) && recorded > 0;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(drawn) << "docked " << red(docked->surface()) << " vertical " << red(vertical->surface())
                       << " recorded " << recorded;
    program->shutdown();
    EXPECT_FALSE(program->compositor()->isPulling());
}

} // namespace
} // namespace korvessa::test
