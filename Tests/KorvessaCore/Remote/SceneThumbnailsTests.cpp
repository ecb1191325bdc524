// Scene thumbnails drawn from the scene model: the JPEG decoded back (by Qt and by ffprobe) and
// read at the places each box, letterbox, mask and graphic must land; which thumbnails a batch
// sends; the still preview's size.

#include "KorvessaCore/Remote/PreviewStill.hpp"
#include "KorvessaCore/Remote/RemotePictureDesk.hpp"
#include "KorvessaCore/Remote/SceneThumbnails.hpp"
#include "Platform/ChildProcess.hpp"
#include "Support/FfProbe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QImage>
#include <QPainter>

#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

const QColor kRed(220, 30, 30), kGreen(30, 200, 60), kBlue(30, 60, 220), kYellow(240, 220, 20);
// What a point shows where nothing is drawn: 0.05 of 255 is 12.75, rounded to 13, and 0.06 is
// 15.3, rounded to 15. The probes for bars, cut corners and missing pictures compare with it.
const QColor kBase(13, 13, 15);  // 0.05, 0.05, 0.06

std::shared_ptr<const QImage> solid(QColor color, int w = 160, int h = 90) {
    auto image = std::make_shared<QImage>(w, h, QImage::Format_ARGB32_Premultiplied);
    image->fill(color);
    return image;
}
// Left half `left`, right half `right`.
std::shared_ptr<const QImage> halves(QColor left, QColor right, int w = 160, int h = 90) {
    auto image = std::make_shared<QImage>(w, h, QImage::Format_ARGB32_Premultiplied);
    image->fill(right);
    // The painter is a temporary, so it ends with this statement and has let go of the image
    // before the image is returned.
    QPainter(image.get()).fillRect(0, 0, w / 2, h, left);
    return image;
}

SourcePicture pictureOf(std::shared_ptr<const QImage> image) {
    SourcePicture picture;
    // The aspect is taken before the move below, which leaves `image` null.
    picture.aspect = double(image->width()) / image->height();
    picture.picture = std::move(image);
    return picture;
}

ShowContainer box(const std::string& id, Rect r, std::vector<StageFill> fills, bool fit = false) {
    ShowContainer b;
    b.id = id;
    b.setRect(r);
    b.fills = std::move(fills);
    b.fit = fit;
    return b;
}

// The thumbnail as the phone gets it: encoded, then decoded from the JPEG bytes.
QImage decoded(const SceneThumbJob& job, RemoteThumb* thumb = nullptr) {
    // A job that does not encode gives a null image, which the size checks of the callers catch.
    // `thumb`, when given, receives the encoded thumbnail itself, so that a test can look at its
    // scene, flags and bytes as well.
    const auto encoded = SceneThumbnails::encode(job);
    if (!encoded) return {};
    if (thumb) *thumb = *encoded;
    return QImage::fromData(reinterpret_cast<const uchar*>(encoded->jpeg.data()), static_cast<int>(encoded->jpeg.size()), "JPEG")
        .convertToFormat(QImage::Format_RGB32);
}

// The colour at a y-up thumbnail point.
QColor at(const QImage& image, double x, double yUp) {
    // Rows of a QImage count from the top while scene rectangles count from the bottom. In a
    // 180-line thumbnail the point y = 176 is row 3.
    return image.pixelColor(static_cast<int>(x), static_cast<int>(image.height() - 1 - yUp));
}
// JPEG moves colours a little.
bool near(QColor a, QColor b, int tolerance = 24) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}
std::string text(QColor c) { return c.name().toStdString(); }

} // namespace

TEST(SceneThumbnails, HeightFollowsTheAspect) {
    // The width is fixed at 320 and the height is 320 divided by the aspect, rounded: 0.5625 gives
    // 568.9, so 569. It stops at 1600, which 0.2 reaches exactly and 0.1 would pass with 3200. At
    // the other end 640 gives half a line and still yields 1.
    const std::pair<double, int> cases[] = {{16.0 / 9.0, 180}, {0.5625, 569}, {0.1, 1600}, {0.2, 1600}, {4.0 / 3.0, 240}, {640.0, 1}};
    for (const auto& [aspect, height] : cases) EXPECT_EQ(SceneThumbnails::height(aspect), height) << aspect;
}

TEST(SceneThumbnails, BoxesAreFilledCroppedAndLetterboxedFromTheirSourcesPictures) {
    // Left half: a camera filling its box; right top: a screen letterboxed (4:3 in a 16:18
    // box); right bottom: a guest with no picture.
    const auto camera = StageFill::camera("c1"), screen = StageFill::screen("s1"), guest = StageFill::guest("guest1");
    const std::vector<ShowContainer> boxes {
        box("A", {0, 0, 0.5, 1}, {camera}),
        box("B", {0.5, 0.5, 0.5, 0.5}, {screen}, true),
        box("C", {0.5, 0, 0.5, 0.5}, {guest}),
    };
    std::vector<std::string> asked;
    // Notes each fill it is asked for, in order, before answering. An empty answer stands for a
    // source that has no picture.
    const auto lookup = [&](const StageFill& fill) -> std::optional<SourcePicture> {
        asked.push_back(fill.token());
        if (fill == camera) return pictureOf(halves(kRed, kBlue));  // 16:9, fills an 8:9 cell: the centre
        if (fill == screen) return pictureOf(solid(kGreen, 120, 90));
        return std::nullopt;
    };
    const SceneThumbJob job = SceneThumbnails::job("s1", boxes, 16.0 / 9.0, nullptr, {1920, 1080}, lookup);
    // Checked before anything is encoded: the job itself asks for the pictures, once for each fill
    // and in box order, including the guest that has none. The flags below follow the same order.
    EXPECT_EQ(asked, (std::vector<std::string> {camera.token(), screen.token(), guest.token()}));
    EXPECT_EQ(job.filled, (std::vector<bool> {true, true, false}));

    RemoteThumb thumb;
    const QImage image = decoded(job, &thumb);
    ASSERT_EQ(image.size(), QSize(320, 180));
    EXPECT_EQ(thumb.scene, "s1");
    EXPECT_EQ(thumb.filled, job.filled);
    struct Probe {
        const char* what;
        double x, y;
        QColor color;
    };
    // The camera's cell is 160x180. Its 16:9 picture at that height is 320 wide, and the crop
    // keeps 80...240 of it, so the change from red to blue at 160 lands on x = 80. The screen's
    // cell starts at 160 and its picture covers 180...300, which leaves bars of 20 pixels where
    // 170 and 310 are read.
    const Probe probes[] = {
        // The camera's centred crop: red left of its middle, blue right of it.
        {"camera left", 40, 90, kRed}, {"camera right", 120, 90, kBlue},
        // The screen's 4:3 picture in a 160x90 cell: 120 wide, centred, bars either side.
        {"screen", 240, 135, kGreen}, {"screen's left bar", 170, 135, kBase}, {"screen's right bar", 310, 135, kBase},
        {"guest without picture", 240, 45, kBase},
    };
    for (const Probe& p : probes) EXPECT_TRUE(near(at(image, p.x, p.y), p.color)) << p.what << ": " << text(at(image, p.x, p.y));

    // ffprobe reads what the phone gets as a 320x180 JPEG.
    std::string error;
    // `pipe:0` is ffprobe's standard input, which is where the JPEG bytes go. It is a second
    // decoder, so the check does not rest on Qt reading what Qt may have written.
    const auto probed = test::ffprobe({"-i", "pipe:0", "-show_streams"}, &error,
                                      std::string_view(reinterpret_cast<const char*>(thumb.jpeg.data()), thumb.jpeg.size()));
    ASSERT_TRUE(probed) << error;
    const nlohmann::json& info = *probed;
    // ffprobe reports a single JPEG under the codec name mjpeg.
    EXPECT_EQ(info["streams"][0]["codec_name"], "mjpeg");
    EXPECT_EQ(info["streams"][0]["width"], 320);
    EXPECT_EQ(info["streams"][0]["height"], 180);
}

TEST(SceneThumbnails, FocusPicksThePartOfACroppedPicture) {
    // A wide picture, left red and right blue, in a tall cell shows one side by its focus.
    const auto camera = StageFill::camera("c1");
    // Focus values outside 0...1 act like the nearer end: -3 shows the same side as 0, and 7 the
    // same as 1.
    const std::pair<double, QColor> cases[] = {{0.0, kRed}, {1.0, kBlue}, {-3.0, kRed}, {7.0, kBlue}};
    for (const auto& [focus, color] : cases) {
        ShowContainer b = box("A", {0.4, 0, 0.2, 1}, {camera});
        // Focus is kept by the fill's token, as masks and cell frames are, so it belongs to one
        // source within the box. The vertical 0.5 has no effect here because the full height is
        // visible.
        b.focus[camera.token()] = {focus, 0.5};
        const auto job = SceneThumbnails::job("s", {b}, 16.0 / 9.0, nullptr, {1920, 1080},
                                              [&](const StageFill&) { return pictureOf(halves(kRed, kBlue, 320, 90)); });
        const QImage image = decoded(job);
        // The cell is 64 pixels wide (128...192) and the picture, scaled to 180 lines, is 640.
        // Focus 0 shows its first 64 pixels, all red, and focus 1 its last 64, all blue. A centred
        // crop would show both colours, with the change right at the probe.
        EXPECT_TRUE(near(at(image, 160, 90), color)) << focus << ": " << text(at(image, 160, 90));
        EXPECT_TRUE(near(at(image, 100, 90), kBase)) << "outside the box";
    }
}

TEST(SceneThumbnails, MasksCutThePictureAndHalfOpaqueBoxesShowWhatIsBehind) {
    const auto camera = StageFill::camera("c1");
    // This cell covers 80...240 across the full height. The other two boxes stay clear of it, so
    // that each probe below reads one effect alone.
    ShowContainer round = box("A", {0.25, 0, 0.5, 1}, {camera});
    round.masks[camera.token()] = ShowImageMask::circle;
    // 64x36 pixels in the bottom left corner, with only the base colour behind it.
    ShowContainer faint = box("B", {0, 0, 0.2, 0.2}, {StageFill::screen("s1")});
    faint.opacity = 0.5;
    // A border of 60 at 1080 lines is 10 pixels of a 180-line thumbnail, inside the cell.
    const auto framed = StageFill::camera("c2");
    ShowContainer bordered = box("C", {0.8, 0, 0.2, 0.4}, {framed});
    bordered.cellFrames[framed.token()] = CellFrame {60, "FFFFFF", 0};
    const auto job = SceneThumbnails::job("s", {round, faint, bordered}, 16.0 / 9.0, nullptr, {1920, 1080}, [&](const StageFill& fill) {
        return pictureOf(solid(fill == camera || fill == framed ? kRed : kYellow));
    });
    EXPECT_EQ(job.filled, (std::vector<bool> {true, true, true}));
    const QImage image = decoded(job);
    // The circle takes the centred square of the 160x180 cell: 160x160, 10 pixels from its ends.
    EXPECT_TRUE(near(at(image, 160, 90), kRed)) << text(at(image, 160, 90));
    // Four pixels in from the bottom left corner of the cell, and the next probe is as near to the
    // opposite one. Both lie well outside the circle, which reaches the cell's sides only at mid
    // height.
    EXPECT_TRUE(near(at(image, 84, 4), kBase)) << "the cell's corner is cut: " << text(at(image, 84, 4));
    EXPECT_TRUE(near(at(image, 236, 176), kBase)) << text(at(image, 236, 176));
    // Half of the yellow over the base colour.
    const QColor half((kYellow.red() + kBase.red()) / 2, (kYellow.green() + kBase.green()) / 2, (kYellow.blue() + kBase.blue()) / 2);
    // Half of (240, 220, 20) and half of (13, 13, 15) is (126, 116, 17), far enough from both
    // colours that a box drawn fully opaque, or not at all, would fail.
    EXPECT_TRUE(near(at(image, 30, 18), half)) << text(at(image, 30, 18));
    // The bordered cell (256...320 by 0...72): white along its edge, red within.
    EXPECT_TRUE(near(at(image, 260, 36), Qt::white)) << text(at(image, 260, 36));
    // Four pixels below the cell's top edge at 72, as the probe before is four pixels in from its
    // left edge at 256. Both are inside the ten-pixel border, and the last probe is the middle of
    // the cell.
    EXPECT_TRUE(near(at(image, 288, 68), Qt::white)) << text(at(image, 288, 68));
    EXPECT_TRUE(near(at(image, 288, 36), kRed)) << text(at(image, 288, 36));
}

TEST(SceneThumbnails, AMeltedBoxFadesIntoTheBoxBehindIt) {
    const auto back = StageFill::camera("c1"), front = StageFill::camera("c2");
    ShowContainer melted = box("B", {0.5, 0, 0.5, 1}, {front});
    // The fade needs a box behind to melt into: A reaches from 0 to 224 pixels and this one starts
    // at 160, so the two overlap over 160...224.
    melted.melt = 1;
    // The box behind ends inside it (at 0.7): the left edge fades over 0.2 of the width, 64 pixels.
    const auto job = SceneThumbnails::job("s", {box("A", {0, 0, 0.7, 1}, {back}), melted}, 16.0 / 9.0, nullptr, {1920, 1080},
                                          [&](const StageFill& fill) { return pictureOf(solid(fill == back ? kRed : kGreen)); });
    const QImage image = decoded(job);
    // Mostly red just inside the left edge, half way at the middle of the fade, green beyond it.
    const QColor edge = at(image, 164, 90), middle = at(image, 192, 90), inside = at(image, 240, 90);
    // An even mix of the two colours would be about (125, 115, 45). The limits are loose, so the
    // test asks that both colours show at the middle of the fade and not for an exact curve.
    EXPECT_GT(middle.red(), 60) << text(middle);
    EXPECT_GT(middle.green(), 60) << text(middle);
    // Four pixels into a fade of 64 the box in front has hardly begun to show, so the red behind
    // must still dominate.
    EXPECT_GT(edge.red(), 150) << text(edge);
    EXPECT_TRUE(near(inside, kGreen)) << text(inside);
    EXPECT_TRUE(near(at(image, 80, 90), kRed)) << text(at(image, 80, 90));
}

TEST(SceneThumbnails, StillGraphicsLieBehindAndOverThePieces) {
    const auto camera = StageFill::camera("c1");
    ShowGfxFrame gfx;
    // 180 pixels centred in 320 cover 70...250. The probe at x = 160 is on the picture and the one
    // at x = 40 in the left pillar, where the base colour must show.
    gfx.backgroundImage = *solid(kBlue, 90, 90);  // square, fitted: pillarboxed to 180x180
    gfx.backgroundFit = ShowFitMode::fit;
    ShowOverlayDraw overlay;
    overlay.image = *halves(kYellow, kGreen, 40, 40);
    // Canvas pixels are six times thumbnail pixels here, so the overlay lands on 240...320 by
    // 0...45. Its y counts from the bottom, like the boxes.
    overlay.rect = {1440, 0, 480, 270};  // canvas pixels: the bottom right sixth of 1920x1080
    // A part of the image in fractions of its size, stretched over the whole rectangle. The probe
    // at x = 300 is in the right half of the rectangle, so it would read green if the whole image
    // were drawn.
    overlay.look = {0, 0, 0.5, 1};       // only its yellow half
    gfx.overlays.push_back(overlay);
    const std::vector<ShowContainer> boxes {box("A", {0, 0.5, 0.25, 0.5}, {camera})};
    const auto lookup = [&](const StageFill&) { return pictureOf(solid(kRed)); };

    struct Case {
        const char* what;
        Size canvas;
        QColor background, overlay;
    };
    // The same graphics are passed both times. With a 1x1 canvas neither the background nor the
    // overlay is drawn, yet the red piece has to stay.
    const Case cases[] = {
        {"the canvas the graphics were built for", {1920, 1080}, kBlue, kYellow},
        {"no canvas: pieces only", {1, 1}, kBase, kBase},
    };
    for (const Case& c : cases) {
        const QImage image = decoded(SceneThumbnails::job("s", boxes, 16.0 / 9.0, &gfx, c.canvas, lookup));
        EXPECT_TRUE(near(at(image, 160, 40), c.background)) << c.what << ": " << text(at(image, 160, 40));
        EXPECT_TRUE(near(at(image, 40, 20), kBase)) << c.what << ": the pillarbox " << text(at(image, 40, 20));
        EXPECT_TRUE(near(at(image, 300, 20), c.overlay)) << c.what << ": " << text(at(image, 300, 20));
        // The middle of the box, which covers 0...80 by 90...180.
        EXPECT_TRUE(near(at(image, 40, 135), kRed)) << c.what << ": the piece " << text(at(image, 40, 135));
    }
}

TEST(SceneThumbnails, AVerticalSceneIsTallAndDrawnOffTheMainThread) {
    const auto camera = StageFill::camera("c1");
    const auto job = SceneThumbnails::job("s.v", {box("A", {0, 0, 1, 0.5}, {camera})}, 0.5625, nullptr, {1080, 1920},
                                          [&](const StageFill&) { return pictureOf(solid(kGreen)); });
    QImage image;
    RemoteThumb thumb;
    // The job is built on the test's thread, and only encoding and decoding run on the other. The
    // join comes before the results are read, so `image` and `thumb` need no lock.
    std::thread([&] { image = decoded(job, &thumb); }).join();
    ASSERT_EQ(image.size(), QSize(320, 569));
    EXPECT_EQ(thumb.scene, "s.v");
    // The box is the lower half, about 284 of the 569 lines: 100 is inside it and 450 in the empty
    // upper half.
    EXPECT_TRUE(near(at(image, 160, 100), kGreen));
    EXPECT_TRUE(near(at(image, 160, 450), kBase));
}

TEST(SceneThumbSender, SendsWhatChangedAndEverythingEachThirtySeconds) {
    using Clock = SceneThumbSender::Clock;
    const RemoteThumb a {"a", {true}, {1, 2, 3}}, b {"b", {false}, {4, 5}};
    RemoteThumb aFlag = a;
    aFlag.filled = {false};
    RemoteThumb aPicture = a;
    aPicture.jpeg = {1, 2, 4};
    // Joins the scene names in the order sent, so that "ab" checks the order as well as the
    // choice.
    auto scenes = [](const std::vector<RemoteThumb>& sent) {
        std::string out;
        for (const auto& t : sent) out += t.scene;
        return out;
    };
    SceneThumbSender sender;
    // The time is an argument of `pick`, so the steps run through half a minute without waiting.
    const Clock::time_point t0 = Clock::now();
    struct Step {
        const char* what;
        std::vector<RemoteThumb> batch;
        Clock::duration after;
        std::string sent;
    };
    // One sender goes through all the steps, so each builds on those before it. A scene missing
    // from a batch is forgotten: b goes out again at 15 s although it is the same as at 9 s. The
    // refresh counts from the first full batch, not from the single scenes sent since, and is due
    // at exactly 30 s.
    const Step steps[] = {
        {"first batch", {a, b}, 0s, "ab"},
        {"the same again", {a, b}, 3s, ""},
        {"only a flag changed", {aFlag, b}, 6s, "a"},
        {"only the picture changed", {aPicture, b}, 9s, "a"},
        {"b failed to encode", {aPicture}, 12s, ""},
        {"b is back", {aPicture, b}, 15s, "b"},
        {"unchanged before the refresh", {aPicture, b}, 29s, ""},
        {"30 s after the first", {aPicture, b}, 30s, "ab"},
        {"unchanged after it", {aPicture, b}, 33s, ""},
    };
    for (const Step& s : steps) EXPECT_EQ(scenes(sender.pick(s.batch, t0 + s.after)), s.sent) << s.what;
    sender.forget();
    // The next refresh would not be due before 60 s, so at 36 s both scenes can only go out
    // because the memory was cleared.
    EXPECT_EQ(scenes(sender.pick({aPicture, b}, t0 + 36s)), "ab") << "after forgetting";
}

TEST(PreviewStill, IsAtMost480WideAndKeepsThePicture) {
    struct Case {
        int width, height, stillWidth, stillHeight;
    };
    // Only the width is limited: 1920 shrinks to 480 and 1080 to 270. A picture of 320 is not
    // enlarged, and the tall one may stay higher than 480, since 1920 * 480 / 1080 is 853.3, cut
    // to 853.
    for (const Case c : {Case {1920, 1080, 480, 270}, Case {320, 180, 320, 180}, Case {1080, 1920, 480, 853}}) {
        PixelBuffer surface = PixelBuffer::create(c.width, c.height, PixelFormat::bgra);
        auto pixels = surface.plane(0);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                // Rows are found through `bytesPerRow`, since a row in memory may be longer than
                // width * 4.
                std::uint8_t* p = pixels.data() + y * surface.bytesPerRow(0) + x * 4;
                const bool left = x < c.width / 2;  // blue left, red right (BGRA)
                p[0] = left ? 220 : 30;
                p[1] = 40;
                p[2] = left ? 30 : 220;
                p[3] = 255;
            }
        const auto jpeg = PreviewStill::encode(surface);
        ASSERT_TRUE(jpeg) << c.width;
        const QImage still = QImage::fromData(reinterpret_cast<const uchar*>(jpeg->data()), static_cast<int>(jpeg->size()), "JPEG");
        EXPECT_EQ(still.size(), QSize(c.stillWidth, c.stillHeight)) << c.width;
        // Read in the middle of each half, away from the blurred change between them. Red and blue
        // differ strongly, so swapped channels would fail.
        EXPECT_TRUE(near(still.pixelColor(c.stillWidth / 4, c.stillHeight / 2), QColor(30, 40, 220)));
        EXPECT_TRUE(near(still.pixelColor(c.stillWidth * 3 / 4, c.stillHeight / 2), QColor(220, 40, 30)));
    }
    // An empty buffer and a buffer that is not BGRA give no still, rather than a wrong picture.
    EXPECT_FALSE(PreviewStill::encode(PixelBuffer()));
    EXPECT_FALSE(PreviewStill::encode(PixelBuffer::create(64, 64, PixelFormat::nv12Full)));
}

TEST(RemotePictureDesk, ThumbnailTurnsSendWhatChangedAndDropWhatNobodyWatches) {
    const auto camera = StageFill::camera("c1");
    // The hooks below hold this and the two switches by reference, so a turn sees whatever the
    // test has set by then.
    std::shared_ptr<const QImage> picture = solid(kRed);
    bool listening = true, watched = true;
    std::vector<std::string> sent;
    int batches = 0;
    RemotePictureDesk::Hooks hooks;
    hooks.sceneThumbs = [&] {
        ++batches;
        std::vector<SceneThumbJob> jobs;
        for (const char* scene : {"a", "b"})
            jobs.push_back(SceneThumbnails::job(scene, {box("A", {0, 0, 0.5, 1}, {camera})}, 16.0 / 9.0, nullptr, {1920, 1080},
                                                [&](const StageFill&) { return pictureOf(picture); }));
        return jobs;
    };
    hooks.listening = [&] { return listening; };
    hooks.thumbsWatched = [&] { return watched; };
    hooks.sendThumb = [&](const RemoteThumb& thumb) {
        EXPECT_EQ(QImage::fromData(reinterpret_cast<const uchar*>(thumb.jpeg.data()), static_cast<int>(thumb.jpeg.size()), "JPEG").size(),
                  QSize(320, 180));
        sent.push_back(thumb.scene);
    };
    // Made after the variables its hooks refer to, so it is also destroyed before them.
    const auto desk = RemotePictureDesk::make(hooks);
    auto turn = [&](bool resend) {
        sent.clear();
        bool done = false;
        desk->thumbTurn(resend, [&] { done = true; });
        // A turn may finish within the call or leave the desk busy, and either is accepted. What
        // may not happen is that it does neither, since `done` would then never come.
        EXPECT_TRUE(desk->thumbBusy() || done);
        // The result comes back through the main queue, which nobody else runs in a test. Without
        // draining it here the turn would never end.
        EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return done; }, 60s));
        EXPECT_FALSE(desk->thumbBusy());
        std::string out;
        for (const auto& s : sent) out += s;
        return out;
    };
    EXPECT_EQ(turn(false), "ab");
    EXPECT_EQ(turn(false), "") << "nothing changed";
    picture = solid(kGreen);
    watched = false;
    EXPECT_EQ(turn(false), "") << "nobody watches when the turn comes back";
    watched = true;
    listening = false;
    EXPECT_EQ(turn(false), "") << "no phone left";
    listening = true;
    // The picture has been green for two turns, but neither was sent. Had a dropped turn been
    // remembered as sent, this one would find nothing new and send nothing.
    EXPECT_EQ(turn(false), "ab") << "the dropped turns changed nothing";
    EXPECT_EQ(turn(true), "ab") << "everything again";
    // Each of the six turns asked for its scenes once, including the two whose results were
    // dropped. Who watches and who listens decides about sending, not about whether the batch is
    // made.
    EXPECT_EQ(batches, 6);
}

TEST(RemotePictureDesk, AStillIsMadeOneAtATimeAndSentWhenSomeoneListens) {
    PixelBuffer program = PixelBuffer::create(1920, 1080, PixelFormat::bgra);
    std::fill(program.plane(0).begin(), program.plane(0).end(), std::uint8_t(200));
    bool listening = true;
    std::vector<QSize> stills;
    RemotePictureDesk::Hooks hooks;
    hooks.previewSurface = [&] { return program; };
    hooks.listening = [&] { return listening; };
    hooks.sendStill = [&](const RemoteBytes& jpeg) {
        stills.push_back(QImage::fromData(reinterpret_cast<const uchar*>(jpeg.data()), static_cast<int>(jpeg.size()), "JPEG").size());
    };
    const auto desk = RemotePictureDesk::make(hooks);
    // The answer tells whether a still was started. The second call comes before the main queue
    // has been drained, so the first is still under way and it is turned down.
    EXPECT_TRUE(desk->still());
    EXPECT_FALSE(desk->still()) << "one at a time";
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return !desk->stillBusy(); }, 60s));
    EXPECT_EQ(stills, (std::vector<QSize> {QSize(480, 270)}));
    listening = false;
    // Without a listener the still is made all the same and then not sent, so the count below
    // stays at one.
    EXPECT_TRUE(desk->still());
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return !desk->stillBusy(); }, 60s));
    EXPECT_EQ(stills.size(), 1u);
    // With an empty surface the call is refused at once and nothing is started.
    program = {};
    EXPECT_FALSE(desk->still()) << "no program picture yet";
}
