// Faces, face masks, retouch and the person model on real pictures and real model files.
#include "KorvessaCore/Looks/CameraRetoucher.hpp"
#include "KorvessaCore/Looks/FaceMasks.hpp"
#include "KorvessaCore/Looks/PersonSegmenter.hpp"
#include "KorvessaCore/Looks/StudioVision.hpp"
#include "Platform/Paths.hpp"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace korvessa;

namespace {

const std::filesystem::path samples = "/usr/share/doc/opencv-doc/examples/data";

PixelBuffer load(const std::filesystem::path& file) {
    QImage image(QString::fromStdString(file.string()));
    if (image.isNull()) return {};
    image = image.convertToFormat(QImage::Format_ARGB32);
    PixelBuffer buffer = PixelBuffer::create(image.width(), image.height(), PixelFormat::bgra);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(buffer.plane(0).data() + y * buffer.bytesPerRow(0), image.constScanLine(y), image.width() * 4);
    return buffer;
}

} // namespace

TEST(FaceMasks, SizesAndFeathering) {
    struct Case {
        int w, h, mw, mh;
    };
    for (const Case c : {Case {1920, 1080, 480, 270}, Case {640, 480, 480, 360}, Case {320, 240, 320, 240},
                         Case {17, 17, 17, 17}, Case {4000, 17, 480, 8}}) {
        const auto size = FaceMasks::maskSize(c.w, c.h);
        EXPECT_EQ(size[0], c.mw) << c.w;
        EXPECT_EQ(size[1], c.mh) << c.w;
    }
    const auto grown = FaceMasks::shrunk({{0, 0}, {2, 0}, {2, 2}, {0, 2}}, 2, 0.5);
    EXPECT_DOUBLE_EQ(grown[0].x, -1);
    EXPECT_DOUBLE_EQ(grown[0].y, 0.5);
    EXPECT_TRUE(FaceMasks::shrunk({}, 2, 2).empty());
    EXPECT_FALSE(FaceMasks::draw({}, 640, 480, 1));
    EXPECT_FALSE(FaceMasks::draw({FaceLandmarks {0.2, 0.2, 0.3, 0.3, {}}}, 16, 100, 1));
}

bool mapsHold(const char* name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos) return true;
    return false;
}

// OpenCV and dlib cost memory in every studio: they come in with the first picture whose faces
// are asked for, and not before. A child process of its own starts without them.
TEST(StudioVisionDeathTest, TheFaceFinderLoadsAtTheFirstFacesAskedFor) {
    const auto file = samples / "messi5.jpg";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "opencv-doc is not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const PixelBuffer picture = load(file);
            auto vision = StudioVision::make();
            const bool before = mapsHold("libopencv") || mapsHold("libkorvessa-faces");
            const bool found = picture && !vision->faces(picture, false).empty();
            const bool after = mapsHold("libopencv_objdetect") && mapsHold("libkorvessa-faces");
            std::_Exit(!before && found && after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FaceMasks, DebianSamplePictureGetsMasksOnTheFace) {
    const auto file = samples / "messi5.jpg";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "opencv-doc is not installed";
    const PixelBuffer picture = load(file);
    ASSERT_TRUE(picture);
    auto vision = StudioVision::make();
    const auto faces = vision->faces(picture, true);
    ASSERT_FALSE(faces.empty());
    const FaceLandmarks& face =
        *std::max_element(faces.begin(), faces.end(), [](const auto& a, const auto& b) { return a.width < b.width; });
    ASSERT_EQ(face.points.size(), 68u);
    // Landmarks fall in or near the face box.
    for (const PointF& p : face.points) {
        EXPECT_GT(p.x, (face.x - face.width * 0.3) * picture.width());
        EXPECT_LT(p.x, (face.x + face.width * 1.3) * picture.width());
    }
    const auto masks = FaceMasks::draw(faces, picture.width(), picture.height(), 7);
    ASSERT_TRUE(masks);
    const auto size = FaceMasks::maskSize(picture.width(), picture.height());
    EXPECT_EQ(masks->width, size[0]);
    EXPECT_EQ(masks->height, size[1]);
    EXPECT_EQ(masks->version, 7);
    auto at = [&](double nx, double ny, int channel) {
        const int x = static_cast<int>(nx * masks->width), y = static_cast<int>(ny * masks->height);
        return masks->bytes[(static_cast<std::size_t>(y) * masks->width + x) * 4 + channel];
    };
    // Skin at the cheek (between eye and mouth), nothing far from the face, eyes on the eye points.
    const PointF cheek = face.points[31];  // beside the nose
    EXPECT_GT(at(cheek.x / picture.width(), cheek.y / picture.height(), 0), 200);
    EXPECT_EQ(at(0.01, 0.99, 0), 0);
    PointF eye {0, 0};
    for (int i = 36; i < 42; ++i) {
        eye.x += face.points[i].x / 6;
        eye.y += face.points[i].y / 6;
    }
    EXPECT_GT(at(eye.x / picture.width(), eye.y / picture.height(), 2), 60);
    EXPECT_LT(at(eye.x / picture.width(), eye.y / picture.height(), 0), 128);  // eyes are cut out of the skin
    EXPECT_EQ(masks->bytes[3], 255);
}

TEST(Retouch, WorkedValues) {
    // Teeth at full strength: luma 0.30 and below untouched; from 0.55 on 0.7 colour + 0.3 luma + 0.12.
    float dark[3] = {0.3f, 0.3f, 0.3f};
    CameraRetoucher::brighten(dark, 1, 1, 0.30f, 4.0f, 0.70f, 0.12f);
    EXPECT_FLOAT_EQ(dark[0], 0.3f);
    float bright[3] = {0.9f, 0.6f, 0.4f};
    const float luma = 0.2126f * 0.9f + 0.7152f * 0.6f + 0.0722f * 0.4f;
    CameraRetoucher::brighten(bright, 1, 1, 0.30f, 4.0f, 0.70f, 0.12f);
    EXPECT_NEAR(bright[0], 0.7f * 0.9f + 0.3f * luma + 0.12f, 1e-5);
    EXPECT_NEAR(bright[2], 0.7f * 0.4f + 0.3f * luma + 0.12f, 1e-5);

    // Smoothing at full strength inside a white skin mask: fine texture shrinks to 15 %,
    // strong edges stay, pixels outside every mask stay as they were.
    PixelBuffer picture = PixelBuffer::create(64, 64, PixelFormat::bgra);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = picture.plane(0).data() + y * picture.bytesPerRow(0) + 4 * x;
            const std::uint8_t v = ((x + y) % 2) ? 138 : 118;  // +-10 around 128: fine texture
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    FaceMaskData masks;
    masks.width = masks.height = 8;
    masks.bytes.assign(8 * 8 * 4, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x) masks.bytes[(y * 8 + x) * 4] = 255;  // skin on the left half
    for (int i = 0; i < 64; ++i) masks.bytes[i * 4 + 3] = 255;
    CameraRetoucher retoucher;
    ASSERT_TRUE(retoucher.apply({picture.plane(0).data(), 64, 64, picture.bytesPerRow(0)}, masks, 1, 0, 0));
    const std::uint8_t* inside = picture.plane(0).data() + 20 * picture.bytesPerRow(0) + 4 * 9;
    EXPECT_NEAR(inside[0], 128 + 0.15 * 10, 1.5);
    const std::uint8_t* outside = picture.plane(0).data() + 20 * picture.bytesPerRow(0) + 4 * 60;
    EXPECT_EQ(outside[0], 118);
    PixelBuffer tiny = PixelBuffer::create(15, 1080, PixelFormat::bgra);
    EXPECT_FALSE(retoucher.apply({tiny.plane(0).data(), 15, 1080, tiny.bytesPerRow(0)}, masks, 1, 0, 0));
}

TEST(PersonModel, DamagedFilesAreRefused) {
    EXPECT_FALSE(PersonSegmenter::load("/nonexistent/model.tflite"));
    EXPECT_FALSE(PersonSegmenter::fromBytes({1, 2, 3}));
    std::vector<std::uint8_t> header {16, 0, 0, 0, 'T', 'F', 'L', '3', 0, 0, 0, 0};
    EXPECT_FALSE(PersonSegmenter::fromBytes(header));
    const auto file = StudioVision::installedPersonModel();
    if (file.empty()) GTEST_SKIP() << "the person model is not installed";
    std::string text;
    ASSERT_TRUE(Paths::readFile(file, text));
    // Cut short, and with its magic changed.
    EXPECT_FALSE(PersonSegmenter::fromBytes(std::vector<std::uint8_t>(text.begin(), text.begin() + text.size() / 2)));
    std::vector<std::uint8_t> magic(text.begin(), text.end());
    magic[4] = 'X';
    EXPECT_FALSE(PersonSegmenter::fromBytes(magic));
    // Every flipped byte in the first kilobyte either loads or is refused, never crashes.
    for (std::size_t i = 0; i < 1024 && i < text.size(); i += 7) {
        std::vector<std::uint8_t> damaged(text.begin(), text.end());
        damaged[i] ^= 0xff;
        (void)PersonSegmenter::fromBytes(std::move(damaged));
    }
}

TEST(PersonModel, FindsThePersonInAPhoto) {
    const auto file = StudioVision::installedPersonModel();
    if (file.empty() || !std::filesystem::exists(samples / "messi5.jpg")) GTEST_SKIP() << "model or picture missing";
    auto segmenter = PersonSegmenter::load(file);
    ASSERT_TRUE(segmenter) << segmenter.error().detail;
    const PixelBuffer picture = load(samples / "messi5.jpg");
    auto vision = StudioVision::make();
    const auto faces = vision->faces(picture, false);
    ASSERT_FALSE(faces.empty());
    const auto mask = (*segmenter)->mask(picture);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->width, 256);
    // The face is person; the mean of the picture's top corners is not.
    // Some detected face lies in the person (the photo has other players in the background).
    int best = 0;
    for (const auto& face : faces)
        best = std::max<int>(best, mask->at(static_cast<int>((face.x + face.width / 2) * 256),
                                            static_cast<int>((face.y + face.height / 2) * 256)));
    EXPECT_GT(best, 200);
    EXPECT_LT((mask->at(2, 2) + mask->at(253, 2)) / 2, 60);
}
