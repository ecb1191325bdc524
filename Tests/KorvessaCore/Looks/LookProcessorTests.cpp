/*
 * Runs camera pictures through the look processor and checks the pixels, crop and light values
 * that come out. A fake vision supplies the face and person mask, and a clock moved by hand
 * decides how much time passes, so results that depend on time or detection repeat exactly. The
 * processor keeps masks, crop and light between frames, which is why several tests feed it a
 * sequence of pictures and why the order of those calls matters. An empty result from it means
 * there was nothing to draw.
 */
#include "KorvessaCore/Looks/CameraLookProcessor.hpp"
#include "KorvessaCore/Looks/CameraLooks.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace korvessa;

namespace {

// A picture: grey background with a square "person" of another colour in the middle.
PixelBuffer picture(int w, int h, std::array<std::uint8_t, 3> bgr, std::array<std::uint8_t, 3> person = {0, 0, 0},
                    bool withPerson = false) {
    PixelBuffer buffer = PixelBuffer::create(w, h, PixelFormat::bgra);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = buffer.plane(0).data() + y * buffer.bytesPerRow(0);
        for (int x = 0; x < w; ++x) {
            // The person covers the middle half of each axis, the same region as FakeVision's
            // mask: 16 to 47 of 64 there, 64 to 191 of 256 here.
            const bool inside = withPerson && x >= w / 4 && x < 3 * w / 4 && y >= h / 4 && y < 3 * h / 4;
            const auto& c = inside ? person : bgr;
            row[4 * x] = c[0];
            row[4 * x + 1] = c[1];
            row[4 * x + 2] = c[2];
            row[4 * x + 3] = 255;
        }
    }
    return buffer;
}

// Every second column a different shade, so a blur is visible.
void stripe(PixelBuffer& buffer) {
    for (int y = 0; y < buffer.height(); ++y) {
        std::uint8_t* row = buffer.plane(0).data() + y * buffer.bytesPerRow(0);
        // Even columns turn white across the whole picture, person included. Odd columns keep
        // their colour, so tests that want the original shade read an odd x.
        for (int x = 0; x < buffer.width(); x += 2) row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 255;
    }
}

const std::uint8_t* pixel(const PixelBuffer& buffer, int x, int y) {
    return buffer.plane(0).data() + y * buffer.bytesPerRow(0) + 4 * x;
}

// Sees one face, and the middle square of the picture as the person.
struct FakeVision : LookVision {
    std::optional<FaceLandmarks> face;
    bool person = true;
    std::vector<FaceLandmarks> faces(const PixelBuffer&, bool) override {
        if (!face) return {};
        return {*face};
    }
    std::optional<LookKernels::Plane> personMask(const PixelBuffer&) override {
        // No mask at all differs from an empty mask: it lets a test show what happens before any
        // person has been found.
        if (!person) return std::nullopt;
        LookKernels::Plane plane;
        plane.width = plane.height = 64;
        plane.bytes.assign(64 * 64, 0);
        for (int y = 16; y < 48; ++y)
            for (int x = 16; x < 48; ++x) plane.bytes[y * 64 + x] = 255;
        return plane;
    }
};

// A face box with rough 68 points inside it, in pixels of a W x H picture.
FaceLandmarks faceAt(double x, double y, double w, double h, int W, int H) {
    // The box is in fractions of the picture but the points are in pixels, as the masks expect.
    // The points run round an ellipse, so their indices do not match real eyes or a mouth.
    FaceLandmarks face {x, y, w, h, {}};
    for (int i = 0; i < 68; ++i) {
        const double angle = i * 2 * M_PI / 68;
        face.points.push_back({(x + w / 2 + std::cos(angle) * w * 0.3) * W, (y + h / 2 + std::sin(angle) * h * 0.3) * H});
    }
    return face;
}

// Holds a processor with its fake clock and vision. The callbacks capture this, so a Rig must stay
// where it was built. The processor is declared last and therefore destroyed first, while the
// clock and vision it calls still exist.
struct Rig {
    double now = 100;
    std::shared_ptr<FakeVision> vision = std::make_shared<FakeVision>();
    std::shared_ptr<CameraLookProcessor> processor;
    Rig() {
        LookProcessorOptions options;
        options.clock = [this] { return now; };
        // Detection finishes inside process, so a test can check its outcome right after the call
        // without waiting for a thread.
        options.inlineWork = true;
        // The processor shares this very object, so a change to rig.vision shows up at its next
        // detection.
        options.makeVision = [this] { return vision; };
        processor = std::make_shared<CameraLookProcessor>(options);
    }
};

} // namespace

TEST(LookProcessor, NeutralAndTinyFramesComeBackThemselves) {
    auto folder = test::makeTempDir("proc");
    UserDefaults defaults(folder / "d.json", "");
    NotificationCenter center;
    CameraLooks::Options options;
    options.defaults = &defaults;
    options.center = &center;
    CameraLooks looks(options);
    const PixelBuffer frame = picture(64, 48, {128, 128, 128});
    // Equal data pointers prove that the frame itself came back and not a copy. A neutral look
    // does not even create a processor for the camera.
    EXPECT_EQ(looks.process(frame, "cam1").plane(0).data(), frame.plane(0).data());
    EXPECT_FALSE(looks.processor("cam1"));

    CameraLook bright;
    bright.brightness = 0.1;
    looks.set(bright, "cam1");
    const PixelBuffer out = looks.process(frame, "cam1");
    EXPECT_NE(out.plane(0).data(), frame.plane(0).data());
    EXPECT_TRUE(looks.processor("cam1"));
    // The bright look is still set here, so it is the width of 1 that sends this picture back
    // untouched.
    const PixelBuffer thin = picture(1, 40, {1, 2, 3});
    EXPECT_EQ(looks.process(thin, "cam1").plane(0).data(), thin.plane(0).data());
}

TEST(LookProcessor, ColourStagesTable) {
    struct Case {
        const char* name;
        CameraLook look;
        std::array<std::uint8_t, 3> in;
        std::array<int, 3> expected;  // B, G, R
        int within;
    };
    CameraLook bright, contrast, grey, warm, cold;
    bright.brightness = 0.1;
    contrast.contrast = 2;
    grey.saturation = 0;
    warm.warmth = 1;
    cold.warmth = -1;
    const Case cases[] = {
        {"brightness adds", bright, {128, 128, 128}, {153, 153, 153}, 2},
        {"contrast about the middle", contrast, {96, 96, 96}, {64, 64, 64}, 2},
        {"saturation 0 gives luma", grey, {0, 0, 255}, {54, 54, 54}, 2},
    };
    // A fresh Rig per case keeps state from leaking between looks. Worked values: 128 + 0.1 x 255
    // = 153.5, (96 - 127.5) x 2 + 127.5 = 64.5, and pure red gives 0.2126 x 255 = 54.2.
    for (const auto& c : cases) {
        Rig rig;
        const auto out = rig.processor->process(picture(32, 32, c.in), c.look);
        ASSERT_TRUE(out) << c.name;
        const auto* p = pixel(*out, 5, 5);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], c.expected[i], c.within) << c.name << " channel " << i;
    }
    // Warmth moves white towards yellow and the cold side towards blue.
    Rig rig;
    const auto hot = rig.processor->process(picture(32, 32, {200, 200, 200}), warm);
    const auto* h = pixel(*hot, 1, 1);
    EXPECT_GT(h[2], h[0] + 20);
    const auto chill = rig.processor->process(picture(32, 32, {200, 200, 200}), cold);
    const auto* k = pixel(*chill, 1, 1);
    EXPECT_GT(k[0], k[2] + 20);
}

TEST(LookProcessor, ChromaKeyGivesPremultipliedColour) {
    Rig rig;
    CameraLook look;
    look.backdrop = CameraBackdrop::chroma;
    const auto out = rig.processor->process(picture(32, 32, {0, 255, 0}, {60, 90, 200}, true), look);
    ASSERT_TRUE(out);
    // With premultiplied colour, alpha 0 requires colour 0 as well; leftover green would shine
    // through when the picture is added over a backdrop.
    EXPECT_EQ(pixel(*out, 1, 1)[3], 0);
    EXPECT_EQ(pixel(*out, 1, 1)[1], 0) << "no colour left where nothing is";
    const auto* kept = pixel(*out, 16, 16);
    EXPECT_EQ(kept[3], 255);
    EXPECT_NEAR(kept[2], 200, 2);
    // A half-keyed greenish grey: full spill removal leaves grey 40, scaled by its alpha.
    look.chromaSpill = 1;
    const auto edge = rig.processor->process(picture(32, 32, {40, 56, 40}), look);
    ASSERT_TRUE(edge);
    const auto* e = pixel(*edge, 8, 8);
    // The alpha must be truly partial, or the check below could not tell premultiplied from plain
    // colour. At alpha 128 it expects 40 x 128 / 255 = 20.
    ASSERT_GT(e[3], 60);
    ASSERT_LT(e[3], 200);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(e[c], 40.0 * e[3] / 255.0, 2.5) << "channel " << c;
}

TEST(LookProcessor, BlurAndRemoveFollowThePersonMask) {
    for (bool remove : {false, true}) {
        Rig rig;
        rig.vision->person = false;
        CameraLook look;
        look.backdrop = remove ? CameraBackdrop::remove : CameraBackdrop::blur;
        PixelBuffer frame = picture(256, 256, {0, 0, 0}, {40, 120, 200}, true);
        stripe(frame);
        // No mask yet: rendered unchanged into a new buffer.
        auto first = rig.processor->process(frame, look);
        ASSERT_TRUE(first);
        EXPECT_NE(first->plane(0).data(), frame.plane(0).data());
        EXPECT_EQ(pixel(*first, 0, 0)[0], 255);
        EXPECT_EQ(pixel(*first, 1, 0)[0], 0);

        rig.vision->person = true;
        // The fake now finds a person, and one second later the second frame must pick up the mask
        // within its own process call.
        rig.now += 1;
        auto second = rig.processor->process(frame, look);
        ASSERT_TRUE(rig.processor->hasMask());
        const auto* corner = pixel(*second, 1, 1);
        const auto* middle = pixel(*second, 129, 129);  // an odd column: not striped
        if (remove) {
            EXPECT_EQ(corner[3], 0);
            EXPECT_EQ(pixel(*second, 0, 0)[0], 0) << "a white stripe, gone with its alpha";
            EXPECT_EQ(middle[3], 255);
        } else {
            // Black and white columns alternate, so their average lies near 128. The pixel was 0
            // before the blur.
            EXPECT_NEAR(corner[0], 128, 20) << "stripes blurred together";
            EXPECT_EQ(corner[3], 255);
        }
        EXPECT_NEAR(middle[2], 200, 2);
    }
    // The values fit a strength capped at 1 and a sigma that scales with width: 40 x 960 / 1920 =
    // 20.
    EXPECT_DOUBLE_EQ(CameraLookProcessor::blurSigma(1920, 0), 6);
    EXPECT_DOUBLE_EQ(CameraLookProcessor::blurSigma(1920, 2), 40);
    EXPECT_DOUBLE_EQ(CameraLookProcessor::blurSigma(960, 1), 20);
}

TEST(LookProcessor, RetouchOnlyWaitsForFaces) {
    Rig rig;
    CameraLook look;
    look.smooth = 0.5;
    const PixelBuffer frame = picture(320, 240, {120, 140, 180});
    // Smoothing needs a face mask, and with no other stage on there is nothing to draw, so no
    // picture is returned.
    EXPECT_FALSE(rig.processor->process(frame, look));  // no face found
    rig.vision->face = faceAt(0.3, 0.2, 0.4, 0.6, 320, 240);
    rig.now += 0.2;
    const auto out = rig.processor->process(frame, look);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->format(), PixelFormat::bgra);
    // The masks go stale half a second after the last face.
    rig.vision->face.reset();
    rig.now += 0.6;
    EXPECT_FALSE(rig.processor->process(frame, look));
}

TEST(LookProcessor, AutomaticFramingEasesTowardsTheFace) {
    Rig rig;
    CameraLook look;
    look.autoFrame = true;
    look.frameZoom = 1;
    const PixelBuffer frame = picture(400, 300, {100, 100, 100});
    auto out = rig.processor->process(frame, look);
    ASSERT_TRUE(out);
    EXPECT_DOUBLE_EQ(rig.processor->crop()->height, 300);  // no face: full frame

    // Framing needs only the box, so the landmark points stay empty. The 200 steps cover 40
    // seconds, long enough for the easing to settle.
    rig.vision->face = FaceLandmarks {0.4, 0.3, 0.15, 0.2, {}};
    for (int i = 0; i < 200; ++i) {
        rig.now += 0.2;
        rig.processor->process(frame, look);
    }
    // zoom 1: k 1.8 x 0.2 = 0.36 of the height, below the 0.4 minimum.
    EXPECT_NEAR(rig.processor->crop()->height, 0.4 * 300, 0.5);
    // The crop keeps the picture's 4:3 shape: 160 x 120.
    EXPECT_NEAR(rig.processor->crop()->width, 0.4 * 400, 0.5);
    const double held = rig.processor->crop()->x;
    // A face moving by less than 6 % of the height leaves the target still.
    rig.vision->face = FaceLandmarks {0.42, 0.31, 0.15, 0.2, {}};
    // The face moved 8 pixels across and 3 down, under 18, which is 6 % of 300. Ten seconds of
    // frames would reveal even a slow drift.
    for (int i = 0; i < 50; ++i) {
        rig.now += 0.2;
        rig.processor->process(frame, look);
    }
    EXPECT_NEAR(rig.processor->crop()->x, held, 0.01);

    look.autoFrame = false;
    // A slight brightness keeps the look from being neutral, so the frame is still processed while
    // the crop is dropped.
    look.brightness = 0.01;
    rig.processor->process(frame, look);
    EXPECT_FALSE(rig.processor->crop());
}

TEST(LookProcessor, AutomaticLightMeasuresAndEases) {
    const PixelBuffer dark = picture(64, 64, {30, 30, 30});
    auto light = CameraLookProcessor::measure(LookKernels::view(const_cast<PixelBuffer&>(dark)), std::nullopt);
    // Y about 0.118: 0.5 x clamp(log2(0.5 / 0.118)) = 0.5 x 1.3 (clamped at 1.3? no: 2.08 -> 1.3).
    EXPECT_NEAR(light.exposure, 0.5 * 1.3, 1e-6);
    // A grey picture has no colour cast, so the gains stay at 1. The bluish one below must lower
    // blue and raise red.
    EXPECT_NEAR(light.redGain, 1, 1e-9);
    const PixelBuffer blue = picture(64, 64, {200, 100, 100});
    light = CameraLookProcessor::measure(LookKernels::view(const_cast<PixelBuffer&>(blue)), std::nullopt);
    EXPECT_LT(light.blueGain, 1);
    EXPECT_GT(light.redGain, 1);

    Rig rig;
    CameraLook look;
    look.autoLight = true;
    // Just one call, because further frames would ease closer to the measured 0.65. After one, the
    // exposure is 0.0325.
    rig.processor->process(dark, look);
    // The first frame measured and moved 5 % of the way.
    EXPECT_NEAR(rig.processor->light().exposure, 0.05 * 0.65, 1e-6);
}
