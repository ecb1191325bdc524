// The phone's scene thumbnails from the studio's own scene list and board pictures, through the
// command layer's batch, drawn and decoded back.

#include "Korvessa/ControlSurfaces/RemotePictureSources.hpp"
#include "Korvessa/SceneControl/SceneControlFixture.hpp"

#include <QImage>

#include <thread>

namespace korvessa::test {
namespace {

class RemotePictures : public SceneControlTest {};

TEST_F(RemotePictures, EachSceneIsDrawnFromItsBoxesAndTheBoardsPictures) {
    // A 16:9 output, which gives the 320 by 180 thumbnail expected below.
    state->setOutput(1920, 1080, state->outputFPS);
    // Both boxes cover x 0.1...0.5, y 0.1...0.5 of the picture: 32...160 by 18...90 pixels.
    stored({{"a", "Intro", {sceneBox("a1", {StageFill::camera("cam1")})}}, {"b", "", {sceneBox("b1", {StageFill::camera("cam2")})}}},
           "a");
    auto previews = std::make_shared<FakePreviews>();
    // Keyed by the fill's token, so each scene's colour tells which camera was asked for; `at`
    // throws for any other fill.
    std::map<std::string, QColor> colours {{StageFill::camera("cam1").token(), QColor(220, 30, 30)},
                                           {StageFill::camera("cam2").token(), QColor(30, 60, 220)}};
    const std::thread::id main = std::this_thread::get_id();
    bool offMain = false;
    previews->take = [&](const StageFill& fill) -> std::optional<SourcePicture> {
        offMain = offMain || std::this_thread::get_id() != main;
        // One flat colour at 16:9, so scaling or cropping cannot change what is measured.
        auto image = std::make_shared<QImage>(64, 36, QImage::Format_ARGB32_Premultiplied);
        image->fill(colours.at(fill.token()));
        return SourcePicture {image, {0, 0, 1, 1}, 16.0 / 9.0};
    };
    commands->providers().previews = previews;

    const std::vector<SceneThumbJob> jobs = RemotePictureSources::thumbJobs(commands->remoteSceneThumbs());
    ASSERT_EQ(jobs.size(), 2u);
    // Checked before any encoding thread starts, so it covers the gathering of the jobs alone.
    EXPECT_FALSE(offMain) << "board pictures are read on the main thread";
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        std::optional<RemoteThumb> thumb;
        // Encoding runs off the main thread with nothing but the job; the join comes before
        // `thumb` is read, so no lock is needed.
        std::thread([&] { thumb = SceneThumbnails::encode(jobs[i]); }).join();
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb->scene, i == 0 ? "a" : "b");
        EXPECT_EQ(thumb->filled, std::vector<bool> {true});
        const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(thumb->jpeg.data()), static_cast<int>(thumb->jpeg.size()), "JPEG");
        ASSERT_EQ(image.size(), QSize(320, 180));
        // Box heights count from the bottom and image rows from the top: the box's centre is x (32
        // + 160) / 2 = 96 and y (18 + 90) / 2 = 54, which is row 126. The point (250, 40) lies
        // right of the box and above it.
        const QColor inside = image.pixelColor(96, 180 - 54), outside = image.pixelColor(250, 40);
        const QColor want = i == 0 ? QColor(220, 30, 30) : QColor(30, 60, 220);
        // JPEG is lossy, so a small difference passes; the other camera's colour would be off by
        // 190 + 190 = 380.
        EXPECT_LT(std::abs(inside.red() - want.red()) + std::abs(inside.blue() - want.blue()), 40) << inside.name().toStdString();
        EXPECT_LT(outside.red() + outside.green() + outside.blue(), 80) << "the base colour: " << outside.name().toStdString();
    }
}

} // namespace
} // namespace korvessa::test
