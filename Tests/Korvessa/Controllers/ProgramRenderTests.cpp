// The wired program drawing for real: a camera frame on the slot's shelf reaches the
// docked previews of both programs and the record path, through both compositors on OpenGL; a
// kind of picture described to the registry is placed by its description alone.

#include "ProgramTestSupport.hpp"

#include "KorvessaCore/Compositor/CameraBufferShelf.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"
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

// The BGRA pixel at (x, y) of a picture, rows from the top.
std::array<int, 3> pixel(const PixelBuffer& picture, int x, int y) {
    const auto bytes = picture.plane(0);
    const std::uint8_t* p = bytes.data() + y * picture.bytesPerRow(0) + x * 4;
    return {p[0], p[1], p[2]};
}

// The BGRA pixel at the middle of a picture.
std::array<int, 3> middle(const PixelBuffer& picture) { return pixel(picture, picture.width() / 2, picture.height() / 2); }

class ProgramRender : public ProgramTest {};

TEST_F(ProgramRender, ACameraFrameReachesBothPreviewsAndTheRecordPath) {
    state.setOutput(320, 180, state.fps);
    state.setContainerSets({{"set1", "Scene 1", {box("A", {StageFill::camera("cam1")}, 0, 0, 1, 1)}}});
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

    // The camera slot's shelf, as the slots register it.
    auto shelf = std::make_shared<CameraBufferShelf>();
    state.pictures->add(StageFill::camera("cam1").token(), shelf);
    shelf->store(solid(64, 36, 0, 0, 255), HostClock::nowSeconds());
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

// A kind of picture the studio is not built with: it shows the left half of its pictures, which
// are square.
class HalfKind final : public PictureKind {
public:
    Rect look(const StageFill&) const override { return {0, 0, 0.5, 1}; }
    double aspect(const StageFill&) const override { return 1; }
};

TEST_F(ProgramRender, AKindIsPlacedByItsDescriptionAndSourceAlone) {
    // The kind exists once it is described; the scene then carries its fills like any other.
    ASSERT_TRUE(state.pictures->describe("half-pattern", std::make_shared<HalfKind>()));
    const auto added = StageFill::parse("half-pattern:one");
    ASSERT_TRUE(added);
    const StageFill fill = *added;
    // One fitted box over the whole 16:9 picture; its source is green on the left, red on the right.
    ShowContainer whole = box("A", {fill}, 0, 0, 1, 1);
    whole.fit = true;
    state.setOutput(320, 180, state.fps);
    state.setContainerSets({{"set1", "Scene 1", {whole}}});
    ProgramWiring::Compositors compositors;
    compositors.main = ShowCompositor::create(false, FrameBus::Channel::main);
    makeProgram(std::move(compositors));
    PixelBuffer picture = solid(64, 64, 0, 255, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 32; x < 64; ++x) {
            std::uint8_t* p = picture.plane(0).data() + y * picture.bytesPerRow(0) + x * 4;
            p[0] = 0, p[1] = 0, p[2] = 255;
        }
    auto source = std::make_shared<LatestPicture>();
    source->publish(picture, HostClock::nowSeconds());
    state.pictures->add(fill.token(), source);
    program->wire();
    program->placeOutput();

    // The stage board fits the piece by the kind's shape through its look: square, half of it.
    LayoutPiece piece;
    piece.fill = fill;
    EXPECT_DOUBLE_EQ(program->sourceAspect(fill), 1.0);
    EXPECT_DOUBLE_EQ(program->fitAspect(piece), 0.5);

    // In the program the green half stands fitted in the middle: 90 of 320 pixels wide.
    auto green = [](std::array<int, 3> bgr) { return bgr[1] > 200 && bgr[2] < 60 && bgr[0] < 60; };
    PixelBuffer frame;
    const bool drawn = DispatchQueue::main().drainUntil(
        [&] {
            QCoreApplication::processEvents();
            frame = program->compositor()->lastFrame();
            return frame && frame.width() == 320 && green(middle(frame));
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(drawn);
    ASSERT_EQ(frame.format(), PixelFormat::bgra);
    // The edges blend with their neighbours; the rest is either the green half or nothing.
    for (int x = 0; x < 320; x += 4) {
        const auto bgr = pixel(frame, x, 90);
        const bool inside = x >= 120 && x < 200, outside = x < 110 || x >= 210;
        if (inside) {
            EXPECT_TRUE(green(bgr)) << "green at x " << x;
        }
        if (outside) {
            EXPECT_FALSE(green(bgr)) << "nothing beside the fitted picture at x " << x;
            EXPECT_LT(bgr[2], 60) << "no red at x " << x;
        }
    }
    program->shutdown();
    state.pictures->describe("half-pattern", nullptr);
}

} // namespace
} // namespace korvessa::test
