// Every catalog entry compiled through the compositor's canvas on llvmpipe and drawn mid-way;
// the studio's own entries also start on the outgoing picture and end on the incoming one. The
// gallery draws its tiles off the main thread, with one seed at every tick.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <numeric>
#include <regex>
#include <thread>
#include <tuple>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include "../Compositor/CanvasTestSupport.hpp"
#include "KorvessaCore/Transitions/ShowTransitionCatalog.hpp"
#include "KorvessaCore/Transitions/ShowTransitionPipelines.hpp"
#include "KorvessaCore/Transitions/ShowTransitionRenderer.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Support/Eventually.hpp"
#include "Support/Sanitizers.hpp"
#include "Support/TestEnvironment.hpp"

using namespace korvessa;
using namespace korvessa::test;

namespace {

constexpr int W = 192, H = 108;
const Rect kFull {0, 0, 1, 1};

// Two smooth, clearly different pictures: small displacements change them by few levels.
QImage outgoing() {
    QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) image.setPixel(x, y, qRgb(200 - x / 2, 60 + y / 2, 40));
    return image;
}
QImage incoming() {
    QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) image.setPixel(x, y, qRgb(30, 90 + x / 3, 220 - y));
    return image;
}

// A copy of an output picture (the canvas reuses its output pictures).
struct Frame {
    std::vector<BGRA> pixels;
    const BGRA& at(int x, int y) const { return pixels[static_cast<std::size_t>(y * W + x)]; }
};
Frame copy(const PixelBuffer& picture) {
    Frame frame;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) frame.pixels.push_back(pixelAt(picture, x, y));
    return frame;
}

struct Difference {
    double mean = 0;
    int worst = 0;
};
Difference compare(const Frame& a, const Frame& b) {
    Difference d;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const BGRA p = a.at(x, y), q = b.at(x, y);
            const int e = std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
            d.mean += e;
            d.worst = std::max(d.worst, e);
        }
    d.mean /= W * H;
    return d;
}

// A style's programs built, as the studio builds a scene's style when the scene is stored.
::testing::AssertionResult built(GPUCanvas& canvas, const std::string& style) {
    ShowTransitionPipelines::warm(style);
    return test::eventually([&] { return canvas.isTransitionReady(style); }, std::chrono::seconds(60),
                            test::Waiting {std::chrono::milliseconds(5)});
}

class TransitionCanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto prepared = canvas.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
        ShowTransitionPipelines::install();
    }
    void TearDown() override { GPUCanvas::transitionSource = nullptr; }

    Frame still(const QImage& image) {
        canvas.begin(W, H, false);
        canvas.drawFill(image, kFull, {0, 0, W, H}, W, H);
        return copy(endFrame(canvas, W, H).output);
    }
    ::testing::AssertionResult ready(const std::string& style) {
        return test::eventually([&] { return canvas.isTransitionReady(style); }, std::chrono::seconds(60),
                                test::Waiting {std::chrono::milliseconds(5)});
    }
    // Holds the outgoing picture, then draws the incoming one mixed at `progress`.
    Frame mixed(const std::string& style, float progress, int generation) {
        still(from);
        canvas.begin(W, H, true);
        canvas.drawFill(to, kFull, {0, 0, W, H}, W, H);
        endFrame(canvas, W, H);
        canvas.begin(W, H, false);
        canvas.drawFill(to, kFull, {0, 0, W, H}, W, H);
        canvas.mixTransition({generation, style, progress, {0.9f, 0.5f, 0.2f}}, W, H);
        return copy(endFrame(canvas, W, H).output);
    }

    GPUCanvas canvas;
    QImage from = outgoing(), to = incoming();
    Frame fromFrame, toFrame;
};

TEST_F(TransitionCanvasTest, EveryEntryCompilesAndMixesBothPictures) {
    fromFrame = still(from);
    toFrame = still(to);
    ASSERT_GT(compare(fromFrame, toFrame).mean, 40);
    for (const auto& entry : ShowTransitionCatalog::all()) ShowTransitionPipelines::warm(std::string(entry.id));
    int generation = 1;
    for (const auto& entry : ShowTransitionCatalog::all()) {
        const std::string id(entry.id);
        SCOPED_TRACE(id);
        ASSERT_TRUE(ready(id)) << "never compiled";
        // Some mid-way frame differs from both pictures (a few entries pass 0.5 on one of them).
        double fromOut = 0, toIn = 0;
        for (float progress : {0.5f, 0.35f, 0.65f}) {
            const Frame middle = mixed(id, progress, generation++);
            fromOut = compare(middle, fromFrame).mean;
            toIn = compare(middle, toFrame).mean;
            if (fromOut > 2.0 && toIn > 2.0) break;
        }
        EXPECT_GT(fromOut, 2.0) << "mid-way equals the outgoing picture";
        EXPECT_GT(toIn, 2.0) << "mid-way equals the incoming picture";
        if (entry.author != "Korvessa") continue;
        const auto s = compare(mixed(id, 0.0f, generation++), fromFrame);
        const auto e = compare(mixed(id, 1.0f, generation++), toFrame);
        EXPECT_LT(s.mean, 1.0) << "start differs from the outgoing picture by " << s.mean << " (worst " << s.worst << ")";
        EXPECT_LE(s.worst, 6);
        EXPECT_LT(e.mean, 1.0) << "end differs from the incoming picture by " << e.mean << " (worst " << e.worst << ")";
        EXPECT_LE(e.worst, 6);
    }
}

} // namespace

namespace {

struct Tile : TransitionTileTarget {
    QSize size {160, 90};
    QImage last;
    int presented = 0;
    std::optional<QSize> nextDrawableSize() override { return size; }
    void presentDrawable(QImage picture) override {
        last = std::move(picture);
        ++presented;
    }
};

double distance(const QImage& a, const QImage& b) {
    const QImage x = a.scaled(32, 18), y = b.scaled(32, 18);
    double sum = 0;
    for (int j = 0; j < 18; ++j)
        for (int i = 0; i < 32; ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (32 * 18 * 3);
}

} // namespace

// Presents one tick and waits on the main queue for the tile's next picture.
void presentAndWait(ShowTransitionRenderer& gallery, const ShowTransitionRenderer::Tile& tick, Tile& tile) {
    const int before = tile.presented;
    gallery.present({tick});
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return tile.presented > before; }, std::chrono::seconds(60)));
}

TEST(TransitionGallery, TilesPlayBetweenTheDemoPicturesAndRestOnTheIncomingOne) {
    DispatchQueue::bindMainThread();
    ShowTransitionPipelines::install();
    auto& gallery = ShowTransitionRenderer::shared();
    ASSERT_EQ(gallery.scenes().size(), 7u);
    EXPECT_EQ(gallery.scenes()[0].size(), QSize(320, 180));
    const auto at = [](double t) { return ShowTransitionRenderer::timing(t, {}); };
    EXPECT_FLOAT_EQ(at(0.75).progress, 0.5f);
    EXPECT_FLOAT_EQ(at(2.0).progress, 1.0f);
    EXPECT_EQ(at(17.6).cycle, 7);

    auto tile = std::make_shared<Tile>();
    gallery.present({});
    DispatchQueue::main().drainUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(tile->presented, 0);
    // Cycle 6 blends picture 7 into picture 1; a held tile shows picture 1 whatever its style.
    // The tick is drawn off the main thread: nothing arrives before the main queue runs.
    gallery.present({{"gl_fragment", {0, 0, 0}, 1.0f, tile, 16.0 / 9.0, 6}});
    EXPECT_EQ(tile->presented, 0) << "present waited for the picture";
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return tile->presented == 1; }, std::chrono::seconds(60)));
    const auto scaled = [&](int i) { return gallery.scenes()[static_cast<std::size_t>(i)].scaled(160, 90); };
    EXPECT_LT(distance(tile->last, scaled(0)), 3);
    // Unknown styles rest on the outgoing picture.
    presentAndWait(gallery, {"nope", {0, 0, 0}, 0.5f, tile, 16.0 / 9.0, 6}, *tile);
    EXPECT_LT(distance(tile->last, scaled(6)), 3);
    // A known style plays once compiled: mid-way it is neither picture.
    (void)test::eventually([&] {
        presentAndWait(gallery, {"dip", {0.9f, 0.2f, 0.1f}, 0.5f, tile, 16.0 / 9.0, 1}, *tile);
        return distance(tile->last, scaled(1)) > 10;
    }, std::chrono::seconds(60), test::Waiting {std::chrono::milliseconds(50)});
    EXPECT_GT(distance(tile->last, scaled(1)), 10);
    EXPECT_GT(distance(tile->last, scaled(2)), 10);
    // A target gone before its picture arrives is simply left out.
    auto gone = std::make_shared<Tile>();
    gallery.present({{"dip", {0, 0, 0}, 1.0f, gone, 16.0 / 9.0, 0}});
    gone.reset();
    presentAndWait(gallery, {"dip", {0, 0, 0}, 1.0f, tile, 16.0 / 9.0, 0}, *tile);
    GPUCanvas::transitionSource = nullptr;
}

TEST(TransitionGallery, ASeededTransitionDrawsTheSameAtEveryTick) {
    DispatchQueue::bindMainThread();
    ShowTransitionPipelines::install();
    auto& gallery = ShowTransitionRenderer::shared();
    auto tile = std::make_shared<Tile>();
    const ShowTransitionRenderer::Tile tick {"gl_perlin", {0, 0, 0}, 0.5f, tile, 16.0 / 9.0, 2};
    // Wait until the style plays (mid-way it is neither picture), then draw it twice more.
    const auto scaled = [&](int i) { return gallery.scenes()[static_cast<std::size_t>(i)].scaled(160, 90); };
    ASSERT_TRUE(test::eventually([&] {
        presentAndWait(gallery, tick, *tile);
        return distance(tile->last, scaled(2)) > 5;
    }, std::chrono::seconds(60), test::Waiting {std::chrono::milliseconds(50)}));
    presentAndWait(gallery, tick, *tile);
    const QImage first = tile->last;
    presentAndWait(gallery, tick, *tile);
    EXPECT_EQ(first, tile->last) << "the pattern moved between two ticks";
    GPUCanvas::transitionSource = nullptr;
}

namespace {

// The cross-zoom as a straightforward full-size drawing: every pixel sums 28 samples of both
// pictures along its streak.
constexpr const char* kPlainCrossZoom = R"(
vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    float m = smoothstep(0.25, 0.75, p);
    float strength = 0.55 * b;
    vec2 toCentre = vec2(0.5) - uv;
    float jitter = hash(uv * 91.7);
    vec3 sum = vec3(0.0);
    float weights = 0.0;
    for (int i = 0; i < 28; i++) {
        float k = (float(i) + jitter) / 28.0;
        float w = 4.0 * (k - k * k);
        vec2 q = uv + toCentre * k * strength;
        sum += mix(F(q).rgb, T(q).rgb, m) * w;
        weights += w;
    }
    return vec4(sum / max(weights, 1e-4) * (1.0 + 0.15 * b), 1.0);
}
)";

// The cross-zoom's earlier body, which read the mix with filtered reads behind a branch for the
// shortest streaks and stepped 5 pixels apart past a long streak's first 6.
constexpr const char* kEarlierCrossZoom = R"(
vec4 transition(vec2 uv) {
    float b = arc;
    float strength = 0.55 * b;
    vec2 toCentre = vec2(0.5) - uv;
    // Steps a pixel and a half apart along the streak, and 28 at most: 28 reads of every pixel
    // cost a frame twice its time. At full size (a picture's pixel to each one drawn) a corner's
    // streak grows to 48 pixels before the canvas draws the body smaller, and at that spacing the
    // long ones still cost a frame several times over: past their first 6 pixels they step 5
    // apart, where the blur is too soft for the wider steps to show.
    vec2 size = vec2(textureSize(korvessa_from, 0));
    float streak = length(toCentre * strength * size);
    bool fullSize = abs(dFdx(uv.x)) * size.x < 1.5;
    float stepCount = fullSize && streak > 6.0 ? 4.0 + (streak - 6.0) / 5.0 : streak / 1.5;
    int steps = int(clamp(ceil(stepCount), 1.0, 28.0));
    if (steps == 1) return vec4(getFromColor(uv).rgb * (1.0 + 0.15 * b), 1.0);
    float jitter = hash(uv * 91.7);
    vec3 sum = vec3(0.0);
    float weights = 0.0;
    for (int i = 0; i < steps; i++) {
        float k = (float(i) + jitter) / float(steps);
        float w = 4.0 * (k - k * k);
        vec2 q = uv + toCentre * k * strength;
        sum += getFromColor(q).rgb * w;
        weights += w;
    }
    return vec4(sum / max(weights, 1e-4) * (1.0 + 0.15 * b), 1.0);
}
)";

// Its earlier body with the streaks twice as long: plainly another look.
std::string longerCrossZoom() {
    std::string body = kEarlierCrossZoom;
    const std::string strength = "0.55 * b";
    body.replace(body.find(strength), strength.size(), "1.1 * b");
    return body;
}

// A busy picture: gradients, hard edges in every direction, thin lines.
QImage busy(int w, int h, int seed) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb((x * 255 / w + seed) % 256, y * 255 / h, (seed * 3) % 256));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 40; ++i) {
        const int s = seed * 31 + i * 97;
        painter.setBrush(QColor::fromHsv(s % 360, 200, 230));
        painter.setPen(QPen(Qt::black, 3));
        const QRect r(s * 13 % w, s * 7 % h, 30 + s % (w / 5), 20 + s % (h / 5));
        if (i % 2) painter.drawEllipse(r);
        else painter.drawRect(r);
    }
    painter.setPen(QPen(Qt::white, 1));
    for (int i = 0; i < 60; ++i) painter.drawLine(i * w / 60, 0, w - i * w / 90, h);
    return image;
}

// A copy of a w x h output picture, top row first (the canvas reuses its output pictures).
std::vector<BGRA> pixelsOf(const PixelBuffer& picture, int w, int h) {
    std::vector<BGRA> pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels.push_back(pixelAt(picture, x, y));
    return pixels;
}

// A frame of `a`, then a frame of `b` mixed with it by `style` at `progress`.
std::vector<BGRA> mixed(GPUCanvas& canvas, const QImage& a, const QImage& b, const std::string& style, float progress) {
    const int w = a.width(), h = a.height();
    const Rect full {0, 0, static_cast<double>(w), static_cast<double>(h)};
    canvas.begin(w, h, false);
    canvas.drawFill(a, kFull, full, w, h);
    endFrame(canvas, w, h);
    canvas.begin(w, h, true);
    canvas.drawFill(b, kFull, full, w, h);
    canvas.mixTransition({1, style, progress, {0.9f, 0.5f, 0.2f}}, w, h);
    return pixelsOf(endFrame(canvas, w, h).output, w, h);
}

// A frame of `from`, a frame of `to` the transition starts from, then `to` mixed by `style` at
// `progress` with `colour`; the generation seeds the style's grain.
std::vector<BGRA> heldThenMixed(GPUCanvas& canvas, const QImage& from, const QImage& to, const char* style, float progress,
                                int generation, std::array<float, 3> colour = {0, 0, 0}) {
    const int w = from.width(), h = from.height();
    const Rect full {0, 0, static_cast<double>(w), static_cast<double>(h)};
    canvas.begin(w, h, false);
    canvas.drawFill(from, kFull, full, w, h);
    endFrame(canvas, w, h);
    canvas.begin(w, h, true);
    canvas.drawFill(to, kFull, full, w, h);
    endFrame(canvas, w, h);
    canvas.begin(w, h, false);
    canvas.drawFill(to, kFull, full, w, h);
    canvas.mixTransition({generation, style, progress, {colour[0], colour[1], colour[2]}}, w, h);
    return pixelsOf(endFrame(canvas, w, h).output, w, h);
}

// Builds each style and waits until the canvas has it.
void buildAll(GPUCanvas& canvas, std::initializer_list<const char*> styles) {
    for (const char* style : styles) {
        ShowTransitionPipelines::warm(style);
        ASSERT_TRUE(test::eventually([&] { return canvas.isTransitionReady(style); }, std::chrono::seconds(60),
                                     test::Waiting {std::chrono::milliseconds(5)}))
            << style;
    }
}

// The largest level difference of any channel between two pictures, and how many pixels
// differ by more than one level.
struct Apart {
    int worst = 0, off = 0;
};
Apart apart(const std::vector<BGRA>& a, const std::vector<BGRA>& b) {
    Apart d;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int e = std::max({std::abs(a[i].r - b[i].r), std::abs(a[i].g - b[i].g), std::abs(a[i].b - b[i].b)});
        d.worst = std::max(d.worst, e);
        d.off += e > 1;
    }
    return d;
}

// 8x8 block means (the picture as the eye takes it in): the mean and the worst block's level
// difference of any channel.
std::pair<double, double> blocksApart(const std::vector<BGRA>& a, const std::vector<BGRA>& b, int w, int h) {
    constexpr int block = 8;
    double mean = 0, worst = 0;
    for (int by = 0; by < h / block; ++by)
        for (int bx = 0; bx < w / block; ++bx) {
            int sum[2][3] {};
            for (int y = by * block; y < (by + 1) * block; ++y)
                for (int x = bx * block; x < (bx + 1) * block; ++x) {
                    const BGRA p = a[static_cast<std::size_t>(y * w + x)], q = b[static_cast<std::size_t>(y * w + x)];
                    sum[0][0] += p.r, sum[0][1] += p.g, sum[0][2] += p.b;
                    sum[1][0] += q.r, sum[1][1] += q.g, sum[1][2] += q.b;
                }
            int most = 0;
            for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(sum[0][c] - sum[1][c]));
            mean += static_cast<double>(most) / (block * block);
            worst = std::max(worst, static_cast<double>(most) / (block * block));
        }
    return {mean / ((w / block) * (h / block)), worst};
}

// Mean level difference per pixel (over the whole blocks), and of 8x8 block means.
std::pair<double, double> lookApart(const std::vector<BGRA>& a, const std::vector<BGRA>& b, int w, int h) {
    constexpr int block = 8;
    double pixels = 0;
    for (int y = 0; y < h / block * block; ++y)
        for (int x = 0; x < w / block * block; ++x) {
            const BGRA p = a[static_cast<std::size_t>(y * w + x)], q = b[static_cast<std::size_t>(y * w + x)];
            pixels += std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
        }
    return {pixels / ((w / block) * (h / block) * block * block), blocksApart(a, b, w, h).first};
}

} // namespace

// Drawn smaller while its streaks are long, and with fewer steps along the short ones, the
// cross-zoom keeps the look of the full drawing.
TEST(CrossZoom, DrawnSmallerItLooksLikeTheFullDrawing) {
    constexpr int w = 960, h = 540;
    GPUCanvas canvas;
    if (auto prepared = canvas.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    ShowTransitionPipelines::install();
    GPUCanvas::transitionSizedByCost = nullptr;  // the drawings compared are the bodies' own, at their own size
    // "plain": the catalog's helpers with the full drawing in place of the entry's own.
    GPUCanvas::transitionSource = [](const std::string& style) -> std::optional<std::string> {
        if (style != "plain") return ShowTransitionPipelines::body(style);
        std::string text = *ShowTransitionPipelines::body("crossZoom");
        return text.substr(0, text.find("vec4 transition(vec2 uv)")) + kPlainCrossZoom;
    };
    ASSERT_NO_FATAL_FAILURE(buildAll(canvas, {"plain", "crossZoom"}));
    const QImage from = busy(w, h, 5), to = busy(w, h, 71);
    auto draw = [&](const char* style, float progress, int generation) {
        return heldThenMixed(canvas, from, to, style, progress, generation);
    };
    auto differ = [&](const std::vector<BGRA>& a, const std::vector<BGRA>& b) { return lookApart(a, b, w, h); };
    int divided = 0;
    for (float progress : {0.0f, 0.01f, 0.02f, 0.05f, 0.2f, 0.5f, 0.8f, 0.97f, 0.99f, 1.0f}) {
        SCOPED_TRACE(progress);
        divided += ShowTransitionPipelines::divisor("crossZoom", progress, w, h) > 1;
        // The full drawing's own grain: the same moment drawn with another seed.
        const auto plain = draw("plain", progress, 7), reseeded = draw("plain", progress, 8);
        const auto drawn = draw("crossZoom", progress, 7);
        const auto [grain, grainBlocks] = differ(plain, reseeded);
        const auto [apart, apartBlocks] = differ(plain, drawn);
        EXPECT_LE(apart, grain + 3.0) << "further from the full drawing than its own grain (" << grain << ")";
        EXPECT_LT(apartBlocks, 2.0) << "its own grain: " << grainBlocks;
    }
    EXPECT_GE(divided, 3) << "the long streaks were drawn at full size";
    GPUCanvas::transitionSource = nullptr;
    GPUCanvas::transitionDivisor = nullptr;
}

// At the size of a 1080p show, the cross-zoom's body looks like its earlier one at the first and
// last moments (drawn at full size) and mid-way (drawn smaller): no further from it than that
// body is from itself with another seed, give or take a level and a half per pixel and half a
// level over 8x8 blocks. Streaks twice as long are well outside that.
TEST(CrossZoom, ItsBodyLooksLikeItsEarlierOne) {
    constexpr int w = 1920, h = 1080;
    constexpr double kPixelLevels = 1.5, kBlockLevels = 0.5;
    GPUCanvas canvas;
    if (auto prepared = canvas.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    ShowTransitionPipelines::install();
    GPUCanvas::transitionSizedByCost = nullptr;
    // The earlier bodies are drawn as the canvas draws the cross-zoom: from the pictures' mix, at
    // the cross-zoom's size.
    GPUCanvas::transitionSource = [](const std::string& style) -> std::optional<std::string> {
        if (style != "earlier" && style != "longer") return ShowTransitionPipelines::body(style);
        std::string text = *ShowTransitionPipelines::body("crossZoom");
        return text.substr(0, text.find("vec4 transition(vec2 uv)")) + (style == "earlier" ? std::string(kEarlierCrossZoom) : longerCrossZoom());
    };
    GPUCanvas::transitionPremix = [](const std::string&, float progress) { return ShowTransitionPipelines::premix("crossZoom", progress); };
    GPUCanvas::transitionDivisor = [](const std::string&, float progress, int width, int height) {
        return ShowTransitionPipelines::divisor("crossZoom", progress, width, height);
    };
    ASSERT_NO_FATAL_FAILURE(buildAll(canvas, {"earlier", "longer", "crossZoom"}));
    const QImage from = busy(w, h, 5), to = busy(w, h, 71);
    auto draw = [&](const char* style, float progress, int generation) {
        return heldThenMixed(canvas, from, to, style, progress, generation);
    };
    for (float progress : {0.01f, 0.0125f, 0.02f, 0.025f, 0.5f, 0.975f, 0.99f}) {
        SCOPED_TRACE(progress);
        const auto earlier = draw("earlier", progress, 7), reseeded = draw("earlier", progress, 8);
        const auto [grain, grainBlocks] = lookApart(earlier, reseeded, w, h);
        const auto [apart, apartBlocks] = lookApart(earlier, draw("crossZoom", progress, 7), w, h);
        EXPECT_LE(apart, grain + kPixelLevels) << "its own grain: " << grain;
        EXPECT_LE(apartBlocks, grainBlocks + kBlockLevels) << "its own grain: " << grainBlocks;
        const auto [longer, longerBlocks] = lookApart(earlier, draw("longer", progress, 7), w, h);
        EXPECT_GT(longer, grain + kPixelLevels) << "streaks twice as long passed for the same look";
        EXPECT_GT(longerBlocks, grainBlocks + kBlockLevels) << "streaks twice as long passed for the same look";
    }
    GPUCanvas::transitionSource = nullptr;
    GPUCanvas::transitionDivisor = nullptr;
    GPUCanvas::transitionPremix = nullptr;
}

// A show at 1080p with a cross-zoom between two scenes, its style built when the scene was
// stored: four seconds after the transition, the canvas and the renderer hold what they held
// before it (the picture the transition mixed from, and the pictures it mixed in, all gone).
TEST(CrossZoom, AWhileAfterATransitionTheShowHoldsWhatItHeldBeforeIt) {
    GPUCanvas canvas;
    if (auto prepared = canvas.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    ShowTransitionPipelines::install();
    ASSERT_TRUE(built(canvas, "crossZoom"));
    // Two scenes at each size, uploaded once as a show's sources are.
    std::map<std::tuple<int, int, int>, QImage> scenes;
    for (const auto& [w, h] : {std::pair {1280, 720}, std::pair {1920, 1080}})
        for (int seed : {5, 71}) scenes[{w, h, seed}] = busy(w, h, seed);
    auto show = [&](int w, int h, int seed, int frames, std::optional<int> generation = std::nullopt) {
        const QImage& scene = scenes.at({w, h, seed});
        const Rect full {0, 0, static_cast<double>(w), static_cast<double>(h)};
        for (int i = 0; i < frames; ++i) {
            ASSERT_TRUE(canvas.begin(w, h, generation && i == 0));
            canvas.drawFill(scene, kFull, full, w, h);
            if (generation) canvas.mixTransition({*generation, "crossZoom", (i + 0.5f) / frames, {0, 0, 0}}, w, h);
            endFrame(canvas, w, h);
        }
    };
    auto inUse = [] { return static_cast<double>(test::heapInUseBytes()) / (1 << 20); };
    // A first transition, at another size, builds what the renderer keeps for the style: its
    // code for these pictures.
    show(1280, 720, 5, 10);
    show(1280, 720, 71, 30, 1);
    show(1280, 720, 71, 100);
    show(1920, 1080, 71, 10);
    show(1920, 1080, 5, 10);
    const double before = inUse();
    show(1920, 1080, 71, 30, 2);
    const double during = inUse();
    show(1920, 1080, 71, 130);
    const double after = inUse();
    EXPECT_GT(during - before, 12.0) << "MB the transition's pictures took";
    EXPECT_LT(after - before, 2.0) << "MB still held four seconds after the transition: " << during - before << " during it";
}

// Only the long streaks of the cross-zoom are drawn smaller: its ends and other styles are not.
TEST(CrossZoom, IsDrawnSmallerAsItsStreaksGrow) {
    struct Case {
        const char* style;
        float progress;
        int width, height;
        int atLeast, atMost;
    } cases[] = {
        {"crossZoom", 0.0f, 1920, 1080, 1, 1}, {"crossZoom", 1.0f, 1920, 1080, 1, 1},
        {"crossZoom", 0.5f, 1920, 1080, 4, 4}, {"crossZoom", 0.5f, 192, 108, 1, 2},
        {"crossZoom", 0.1f, 1920, 1080, 2, 4}, {"dip", 0.5f, 1920, 1080, 1, 1},
    };
    for (const auto& c : cases) {
        const int d = ShowTransitionPipelines::divisor(c.style, c.progress, c.width, c.height);
        EXPECT_GE(d, c.atLeast) << c.style << " at " << c.progress << ", " << c.width;
        EXPECT_LE(d, c.atMost) << c.style << " at " << c.progress << ", " << c.width;
    }
}

// The heaviest styles, whose bodies cost several frames each at 1080p on a software rasteriser,
// are drawn smaller and scaled up, at the size their measured cost allows; drawn so, each keeps
// the look of its full-size drawing: its 8x8 block means differ from the full drawing's by less
// than 8 levels on average (the fine detail of the pictures is what it loses). Light styles stay
// at full size, and the cross-zoom keeps its own size.
TEST(HeavyStyles, DrawnAtTheSizeTheirCostAllowsTheyLookLikeTheFullDrawing) {
    // Compared at half of 1080p per side (a full-size drawing of the heaviest takes seconds
    // there), each divided half as much as at 1080p: a drawn pixel covers as much of the frame,
    // and of these pictures' detail (as fine at either size) more.
    constexpr int w = 960, h = 540;
    GPUCanvas canvas;
    if (auto prepared = canvas.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    ShowTransitionPipelines::install();
    const char* heavy[] = {"gl_FilmBurn", "gl_Revolve_Left", "gl_tangentMotionBlur", "gl_fragment", "gl_LinearBlur", "zoomThrough", "whip"};
    for (const char* style : heavy) ASSERT_TRUE(built(canvas, style)) << style;
    ASSERT_TRUE(built(canvas, "dip"));
    ASSERT_TRUE(built(canvas, "crossZoom"));
    const QImage from = busy(w, h, 5), to = busy(w, h, 71);
    const auto own = GPUCanvas::transitionDivisor;
    for (const char* style : heavy) {
        for (float progress : {0.2f, 0.5f, 0.8f}) {
            SCOPED_TRACE(std::string(style) + " at " + std::to_string(progress));
            ShowTransitionPipelines::install();
            const int divisor = canvas.transitionDivisorAt(style, progress, 1920, 1080);
            EXPECT_GT(divisor, 1) << "drawn at full size at 1080p";
            GPUCanvas::transitionSizedByCost = nullptr;
            GPUCanvas::transitionDivisor = own;
            const auto full = mixed(canvas, from, to, style, progress);
            const int half = (divisor + 1) / 2;
            GPUCanvas::transitionDivisor = [half](const std::string&, float, int, int) { return half; };
            const auto drawn = mixed(canvas, from, to, style, progress);
            const auto [mean, worst] = blocksApart(full, drawn, w, h);
            EXPECT_LT(mean, 8.0) << "divided by " << half << ", the worst block " << worst << " levels apart";
        }
    }
    GPUCanvas::transitionDivisor = own;
    ShowTransitionPipelines::install();
    EXPECT_EQ(canvas.transitionDivisorAt("dip", 0.5f, 1280, 720), 1);
    for (float progress : {0.01f, 0.5f, 0.99f})
        EXPECT_EQ(canvas.transitionDivisorAt("crossZoom", progress, 1920, 1080), ShowTransitionPipelines::divisor("crossZoom", progress, 1920, 1080));
}

// The studio's files of published entries draw what the published bodies draw, through the whole
// course, on busy pictures: the page curl reads the pictures three times per fragment, the
// directional wipe draws the outgoing picture over the incoming one through its mask.
TEST(PublishedStyles, StudioFilesDrawWhatThePublishedBodiesDraw) {
    QFile file(QStringLiteral(KORVESSA_GL_TRANSITIONS_JSON));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << KORVESSA_GL_TRANSITIONS_JSON;
    const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).array();
    // A published body with its uniforms as constants of the defaults their comments name.
    auto published = [&](const QString& name) {
        std::string text;
        for (const auto& value : entries)
            if (value.toObject().value("name").toString() == name) text = value.toObject().value("glsl").toString().toStdString();
        static const std::regex uniform(R"(uniform\s+(\w+)\s+(\w+)\s*;\s*//\s*=\s*([^\n]*))");
        return std::regex_replace(text, uniform, "const $1 $2 = $3;");
    };
    const std::pair<const char*, const char*> styles[] = {{"InvertedPageCurl", "gl_InvertedPageCurl"},
                                                          {"directionalwipe", "gl_directionalwipe"}};
    constexpr int w = 640, h = 360;
    GPUCanvas canvas;
    if (auto prepared = canvas.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    ShowTransitionPipelines::install();
    std::map<std::string, std::string> bodies;
    for (const auto& [name, style] : styles) {
        bodies[std::string("published:") + style] = published(name);
        ASSERT_NE(bodies[std::string("published:") + style], "") << name;
        ASSERT_NE(ShowTransitionPipelines::body(style), bodies[std::string("published:") + style]) << "the catalog draws the published body itself";
    }
    GPUCanvas::transitionSource = [&](const std::string& style) -> std::optional<std::string> {
        if (bodies.contains(style)) return bodies[style];
        return ShowTransitionPipelines::body(style);
    };
    for (const auto& [name, style] : styles)
        for (const std::string& drawn : {std::string("published:") + style, std::string(style)}) {
            ShowTransitionPipelines::warm(drawn);
            ASSERT_TRUE(test::eventually([&] { return canvas.isTransitionReady(drawn); }, std::chrono::seconds(60),
                                         test::Waiting {std::chrono::milliseconds(5)}))
                << drawn;
        }
    const QImage from = busy(w, h, 5), to = busy(w, h, 71);
    auto draw = [&](const std::string& style, float progress) {
        return heldThenMixed(canvas, from, to, style.c_str(), progress, 1);
    };
    for (const auto& [name, style] : styles)
        for (float progress : {0.0f, 0.03f, 0.1f, 0.2f, 0.35f, 0.5f, 0.65f, 0.8f, 0.9f, 0.97f, 1.0f}) {
            SCOPED_TRACE(std::string(style) + " at " + std::to_string(progress));
            const auto reference = draw(std::string("published:") + style, progress), drawn = draw(style, progress);
            const Apart d = apart(reference, drawn);
            EXPECT_LE(d.worst, 2) << d.off << " pixels differ by more than one level";
        }
    GPUCanvas::transitionSource = nullptr;
}

namespace {

// A file of the studio's bodies as it was while every body worked out its values of the progress
// (the eased turn, the sine of the course, the easings) in every fragment; empty when unchanged.
std::string perFragment(const std::string& name) {
    QFile file(QStringLiteral(KORVESSA_PER_FRAGMENT_BODIES "/") + QString::fromStdString(name) + QStringLiteral(".glsl"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

} // namespace

// The studio bodies take their values of the progress from the processor once a frame; each
// draws what it drew working them out in every fragment, through the whole course. The cross-zoom,
// drawn smaller from a mix of both pictures, has its own comparison above.
TEST(StudioCourse, DrawsWhatThePerFragmentBodyDraws) {
    constexpr int w = 480, h = 270;
    GPUCanvas canvas;
    if (auto prepared = canvas.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    ShowTransitionPipelines::install();
    GPUCanvas::transitionSizedByCost = nullptr;  // the drawings compared are the bodies' own, at their own size
    const std::string prelude = perFragment("Prelude");
    ASSERT_NE(prelude, "") << KORVESSA_PER_FRAGMENT_BODIES;
    std::vector<std::string> styles;
    int changed = 0;
    for (const auto& entry : ShowTransitionCatalog::all())
        if (entry.author == "Korvessa" && entry.id != "crossZoom") {
            styles.emplace_back(entry.id);
            changed += perFragment(styles.back()) != "";
        }
    ASSERT_EQ(styles.size(), 22u);
    ASSERT_EQ(changed, 19);
    // "plain:" + style: the style's file as it was, after the helpers as they were.
    GPUCanvas::transitionSource = [&](const std::string& style) -> std::optional<std::string> {
        if (!style.starts_with("plain:")) return ShowTransitionPipelines::body(style);
        const std::string own = style.substr(6), before = perFragment(own), body = *ShowTransitionPipelines::body(own);
        // An unchanged file follows the helpers in the catalog's body.
        const std::string file = before != "" ? before : body.substr(body.find("\n\n", body.find("float easeOut(")) + 2);
        return prelude.substr(0, prelude.find_last_not_of('\n') + 1) + "\n\n" + file;
    };
    for (const std::string& style : styles)
        for (const std::string& name : {"plain:" + style, style}) {
            ShowTransitionPipelines::warm(name);
            ASSERT_TRUE(test::eventually([&] { return canvas.isTransitionReady(name); }, std::chrono::seconds(60),
                                         test::Waiting {std::chrono::milliseconds(5)}))
                << name;
        }
    const QImage from = busy(w, h, 5), to = busy(w, h, 71);
    auto draw = [&](const std::string& style, float progress) {
        return heldThenMixed(canvas, from, to, style.c_str(), progress, 1, {0.9f, 0.5f, 0.2f});
    };
    for (const std::string& style : styles)
        for (float progress : {0.0f, 0.1f, 0.3f, 0.5f, 0.62f, 0.85f, 0.9f, 1.0f}) {
            SCOPED_TRACE(style + " at " + std::to_string(progress));
            const auto reference = draw("plain:" + style, progress), drawn = draw(style, progress);
            const Apart d = apart(reference, drawn);
            EXPECT_LE(d.worst, 2) << d.off << " pixels differ by more than one level";
        }
    GPUCanvas::transitionSource = nullptr;
}

// The liquid's ragged edge is drawn once a transition and read back at every frame: each new
// transition (its own seed) and each new frame size draws it again, so every frame shows what
// the body working out its edge in every fragment shows. So does an edge drawn ahead, between
// frames, for the transition coming: at the frame's size or, drawn at another, once again.
TEST(TransitionField, EachTransitionAndSizeDrawsItsOwnEdge) {
    GPUCanvas canvas;
    if (auto prepared = canvas.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    ShowTransitionPipelines::install();
    ASSERT_TRUE(ShowTransitionPipelines::fields("liquid"));
    ASSERT_FALSE(ShowTransitionPipelines::fields("gl_directionalwipe"));
    const std::string prelude = perFragment("Prelude"), before = perFragment("liquid");
    ASSERT_NE(before, "") << KORVESSA_PER_FRAGMENT_BODIES;
    GPUCanvas::transitionSource = [&](const std::string& style) -> std::optional<std::string> {
        if (style == "plain:liquid") return prelude.substr(0, prelude.find_last_not_of('\n') + 1) + "\n\n" + before;
        return ShowTransitionPipelines::body(style);
    };
    for (const std::string name : {"plain:liquid", "liquid"}) {
        ShowTransitionPipelines::warm(name);
        ASSERT_TRUE(test::eventually([&] { return canvas.isTransitionReady(name); }, std::chrono::seconds(60),
                                     test::Waiting {std::chrono::milliseconds(5)}))
            << name;
    }
    auto draw = [&](const std::string& style, int generation, int w, int h, int preparedWidth = 0) {
        const Rect full {0, 0, static_cast<double>(w), static_cast<double>(h)};
        const std::array<float, 3> tint {0.9f, 0.5f, 0.2f};
        canvas.begin(w, h, false);
        canvas.drawFill(busy(w, h, 5), kFull, full, w, h);
        endFrame(canvas, w, h);
        if (preparedWidth > 0) canvas.prepareTransition({generation, style, 0.0f, tint}, preparedWidth, preparedWidth * 9 / 16);
        canvas.begin(w, h, true);
        canvas.drawFill(busy(w, h, 71), kFull, full, w, h);
        canvas.mixTransition({generation, style, 0.5f, tint}, w, h);
        return pixelsOf(endFrame(canvas, w, h).output, w, h);
    };
    const struct {
        int generation, width, height, preparedWidth;
    } frames[] = {{1, 480, 270, 0}, {2, 480, 270, 0}, {2, 320, 180, 0}, {3, 320, 180, 0}, {4, 480, 270, 480}, {5, 320, 180, 480}};
    for (const auto& f : frames) {
        SCOPED_TRACE(std::to_string(f.generation) + " at " + std::to_string(f.width) + ", prepared at " + std::to_string(f.preparedWidth));
        const auto drawn = draw("liquid", f.generation, f.width, f.height, f.preparedWidth);
        const auto reference = draw("plain:liquid", f.generation, f.width, f.height);
        EXPECT_LE(apart(reference, drawn).worst, 2);
    }
    GPUCanvas::transitionSource = nullptr;
}

// The cube is drawn as its faces (the comparison above holds them to the traced body): at rest
// one face fills the frame to its corners, mid-turn both show over darkened corners; other
// styles have none.
TEST(CubeFaces, TheCubeShowsItsFacesAndOtherStylesNone) {
    struct Case {
        float progress;
        std::vector<bool> incoming;  // the faces, in the order drawn
        bool fillsTheFrame;
    } cases[] = {{0.0f, {false}, true}, {0.5f, {true, false}, false}, {1.0f, {true}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        const auto faces = ShowTransitionPipelines::faces("cube", c.progress, 1920, 1080);
        ASSERT_TRUE(faces.has_value());
        std::vector<bool> incoming;
        for (const auto& face : faces->faces) incoming.push_back(face.incoming);
        EXPECT_EQ(incoming, c.incoming);
        if (c.fillsTheFrame) {
            EXPECT_FLOAT_EQ(faces->vignette, 0.0f);
            for (const auto& corner : faces->faces.front().corners) {
                EXPECT_NEAR(std::abs(corner[0]), 1.0f, 1e-4f);
                EXPECT_NEAR(std::abs(corner[1]), 1.0f, 1e-4f);
            }
        } else {
            EXPECT_GT(faces->vignette, 0.2f);
        }
    }
    for (const char* style : {"crossZoom", "liquid", "gl_directionalwipe", "custom:cube"})
        EXPECT_FALSE(ShowTransitionPipelines::faces(style, 0.5f, 1920, 1080).has_value()) << style;
}

// Through the whole turn, moment by moment, the faces draw what the cube's body traces: their
// places in the pictures come from their corners in perspective, and the moments a face is seen
// edge-on (the body traces the frame then) show nothing else.
TEST(CubeFaces, ThroughTheTurnTheyDrawWhatTheBodyTraces) {
    constexpr int w = 320, h = 180;
    GPUCanvas canvas;
    if (auto prepared = canvas.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    ShowTransitionPipelines::install();
    ASSERT_TRUE(built(canvas, "cube"));
    const auto faces = GPUCanvas::transitionFaces;
    const QImage from = busy(w, h, 5), to = busy(w, h, 71);
    auto draw = [&](bool asFaces, float progress) {
        GPUCanvas::transitionFaces = asFaces ? faces : nullptr;
        return mixed(canvas, from, to, "cube", progress);
    };
    for (int step = 0; step <= 100; ++step) {
        const float progress = static_cast<float>(step) / 100;
        SCOPED_TRACE(progress);
        const Apart d = apart(draw(false, progress), draw(true, progress));
        EXPECT_LE(d.worst, 2) << d.off << " pixels differ by more than one level";
    }
    GPUCanvas::transitionFaces = faces;
}

// Through the whole curl, moment by moment, copying each picture's texels outside the page curl's
// band draws what its body draws over the whole frame; other styles have no band.
TEST(PageCurlBand, ThroughTheCurlTheCopiesDrawWhatTheBodyDraws) {
    constexpr int w = 320, h = 180;
    GPUCanvas canvas;
    if (auto prepared = canvas.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    ShowTransitionPipelines::install();
    for (const char* style : {"cube", "crossZoom", "liquid", "gl_directionalwipe", "custom:gl_InvertedPageCurl"})
        EXPECT_FALSE(ShowTransitionPipelines::band(style, 0.5f).has_value()) << style;
    const std::string style = "gl_InvertedPageCurl";
    ShowTransitionPipelines::warm(style);
    ASSERT_TRUE(test::eventually([&] { return canvas.isTransitionReady(style); }, std::chrono::seconds(60),
                                 test::Waiting {std::chrono::milliseconds(5)}));
    const auto band = GPUCanvas::transitionBand;
    const QImage from = busy(w, h, 5), to = busy(w, h, 71);
    auto draw = [&](bool banded, float progress) {
        GPUCanvas::transitionBand = banded ? band : nullptr;
        return mixed(canvas, from, to, style, progress);
    };
    for (int step = 0; step <= 100; ++step) {
        const float progress = static_cast<float>(step) / 100;
        SCOPED_TRACE(progress);
        // The body's own hard edges (the curl's foot) cross whole rows of pixels; a pixel whose
        // centre lies on one may fall either side between two drawings of the body, where a
        // copy on the wrong side of its line would be off along the whole line.
        const Apart d = apart(draw(false, progress), draw(true, progress));
        EXPECT_LE(d.off, 2) << "the worst is " << d.worst << " levels apart";
    }
    GPUCanvas::transitionBand = band;
}

// Through the whole course, moment by moment, at sizes whose strips and centre fall unevenly and
// upright, the liquid drawn as its two parts and its ring draws what its body draws over the
// whole frame; other styles have no ring.
TEST(LiquidRing, ThroughTheCourseThePartsDrawWhatTheBodyDraws) {
    GPUCanvas canvas;
    if (auto prepared = canvas.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    ShowTransitionPipelines::install();
    for (const char* style : {"cube", "crossZoom", "gl_InvertedPageCurl", "gl_directionalwipe", "custom:liquid"})
        EXPECT_FALSE(ShowTransitionPipelines::ring(style, 0.5f, 1920, 1080).has_value()) << style;
    const std::string style = "liquid";
    ShowTransitionPipelines::warm(style);
    ASSERT_TRUE(test::eventually([&] { return canvas.isTransitionReady(style); }, std::chrono::seconds(60),
                                 test::Waiting {std::chrono::milliseconds(5)}));
    const auto ring = GPUCanvas::transitionRing;
    for (const auto& [w, h, steps] :
         {std::tuple {320, 180, 100}, std::tuple {333, 241, 25}, std::tuple {180, 320, 25}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const QImage from = busy(w, h, 5), to = busy(w, h, 71);
        QImage stale(w, h, QImage::Format_ARGB32_Premultiplied);
        stale.fill(Qt::magenta);
        auto draw = [&](bool ringed, float progress) {
            GPUCanvas::transitionRing = ringed ? ring : nullptr;
            // A pixel no part draws would show what the frames before held.
            mixed(canvas, stale, stale, style, 1 - progress);
            return mixed(canvas, from, to, style, progress);
        };
        for (int step = 0; step <= steps; ++step) {
            const float progress = static_cast<float>(step) / steps;
            SCOPED_TRACE(progress);
            const Apart d = apart(draw(false, progress), draw(true, progress));
            EXPECT_LE(d.worst, 2) << d.off << " pixels differ by more than one level";
        }
    }
    GPUCanvas::transitionRing = ring;
}

// The studio bodies' hash, drawn one value per cell of a grid: spread evenly over [0, 1),
// unrelated between neighbouring cells and between seeds (flat or striped noise would pass
// every look of its transitions unnoticed).
TEST(StudioHash, SpreadsEvenlyAndForgetsItsNeighbours) {
    constexpr int w = 256, h = 144;
    GPUCanvas canvas;
    if (auto prepared = canvas.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    ShowTransitionPipelines::install();
    GPUCanvas::transitionSource = [](const std::string& style) -> std::optional<std::string> {
        if (style != "cells") return ShowTransitionPipelines::body(style);
        std::string text = *ShowTransitionPipelines::body("crossZoom");
        return text.substr(0, text.find("vec4 transition(vec2 uv)")) +
               "vec4 transition(vec2 uv) { return vec4(vec3(hash(floor(uv * vec2(256.0, 144.0)) + vec2(3.0, 900.0))), 1.0); }\n";
    };
    ShowTransitionPipelines::warm("cells");
    ASSERT_TRUE(test::eventually([&] { return canvas.isTransitionReady("cells"); }, std::chrono::seconds(60),
                                 test::Waiting {std::chrono::milliseconds(5)}));
    const QImage black(w, h, QImage::Format_ARGB32_Premultiplied);
    auto draw = [&](int generation) {
        canvas.begin(w, h, false);
        canvas.drawFill(black, kFull, {0, 0, w, h}, w, h);
        endFrame(canvas, w, h);
        canvas.begin(w, h, true);
        canvas.drawFill(black, kFull, {0, 0, w, h}, w, h);
        endFrame(canvas, w, h);
        canvas.begin(w, h, false);
        canvas.drawFill(black, kFull, {0, 0, w, h}, w, h);
        canvas.mixTransition({generation, "cells", 0.5f, {0, 0, 0}}, w, h);
        const PixelBuffer out = endFrame(canvas, w, h).output;
        std::vector<double> values;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) values.push_back(pixelAt(out, x, y).r / 255.0);
        return values;
    };
    // Pearson correlation of two equally long series.
    auto correlation = [](const std::vector<double>& a, const std::vector<double>& b) {
        const double n = static_cast<double>(a.size());
        const double ma = std::accumulate(a.begin(), a.end(), 0.0) / n, mb = std::accumulate(b.begin(), b.end(), 0.0) / n;
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            ab += (a[i] - ma) * (b[i] - mb);
            aa += (a[i] - ma) * (a[i] - ma);
            bb += (b[i] - mb) * (b[i] - mb);
        }
        return ab / std::sqrt(aa * bb);
    };
    const auto first = draw(7), second = draw(8);
    int tenths[10] {};
    for (double v : first) tenths[std::min(static_cast<int>(v * 10), 9)] += 1;
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(tenths[i], w * h / 10.0, w * h * 0.02) << "values in [" << i / 10.0 << ", " << (i + 1) / 10.0 << ")";
    std::vector<double> left, right, above, below;
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            left.push_back(first[static_cast<std::size_t>(y * w + x)]);
            right.push_back(first[static_cast<std::size_t>(y * w + x + 1)]);
            above.push_back(first[static_cast<std::size_t>(y * w + x)]);
            below.push_back(first[static_cast<std::size_t>((y + 1) * w + x)]);
        }
    EXPECT_LT(std::abs(correlation(left, right)), 0.05);
    EXPECT_LT(std::abs(correlation(above, below)), 0.05);
    EXPECT_LT(std::abs(correlation(first, second)), 0.05) << "another seed draws the same noise";
    GPUCanvas::transitionSource = nullptr;
}

// A style built ahead of its first switch has its machine code built too: llvmpipe builds code
// for the pictures, target and blend a draw has, and a warm-up that drew otherwise left the live
// code to be built on the render queue at the first switch, tens of milliseconds of a live frame.
// Built code lands in Mesa's shader cache, so a first switch that builds any adds to it.
TEST(TransitionWarmUp, TheFirstSwitchBuildsNoCodeOfItsOwn) {
    const auto cache = test::makeTempDir("mesa-cache");
    ::setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);  // before the first context of the process
    GPUCanvas canvas;
    if (auto prepared = canvas.prepare(true); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    ShowTransitionPipelines::install();
    auto entries = [&] {
        std::size_t count = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(cache, ec)) count += entry.is_regular_file(ec);
        return count;
    };
    // A body alone, one through an overlay, one with its faces, one with a band and its parts,
    // one heavy enough to be drawn smaller and scaled up, one whose pictures are mixed first at a
    // smaller size, and one drawn from a field, in a ring and its parts.
    const char* styles[] = {"dip",         "push",     "gl_directionalwipe", "cube", "gl_InvertedPageCurl",
                            "gl_FilmBurn", "crossZoom", "liquid"};
    for (const char* style : styles) ASSERT_TRUE(built(canvas, style)) << style;
    constexpr int w = 640, h = 360;
    const QImage from = busy(w, h, 5), to = busy(w, h, 71);
    const Rect full {0, 0, static_cast<double>(w), static_cast<double>(h)};
    auto frame = [&](const QImage& picture, bool hold, const char* style) {
        canvas.begin(w, h, hold);
        canvas.drawFill(picture, kFull, full, w, h);
        if (style) canvas.mixTransition({7, style, 0.3f, {0.12f, 0.44f, 0.92f}}, w, h);
        endFrame(canvas, w, h);
    };
    // The program's frames before any switch, and the cache settled after them.
    for (int i = 0; i < 3; ++i) frame(from, false, nullptr);
    std::size_t before = entries();
    for (int settled = 0; settled < 10; before = entries()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        settled = entries() == before ? settled + 1 : 0;
    }
    if (before == 0) GTEST_SKIP() << "no shader cache in this process";
    for (const char* style : styles) {
        frame(from, false, nullptr);
        frame(to, true, style);
        frame(to, false, style);
    }
    // A new size: the frames after it queue empty passes that let the renderer's slots go.
    for (int i = 0; i < 2; ++i) {
        canvas.begin(w / 2, h / 2, false);
        endFrame(canvas, w / 2, h / 2);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the cache writes on a thread of its own
    EXPECT_EQ(entries(), before) << "programs built at the first switches";
}

// A canvas made after the show's styles were built ahead (a camera's, made when a reader comes)
// builds them too as it is prepared, not at its first switch: building one holds every canvas's
// frames for tens of milliseconds, a gap at each reader on the first switch of each style.
TEST(TransitionWarmUp, ACanvasPreparedLaterBuildsTheStylesAskedForBefore) {
    ShowTransitionPipelines::install();
    GPUCanvas first;
    if (auto prepared = first.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    // A body alone, one with its faces, one through an overlay.
    const char* styles[] = {"dip", "cube", "gl_directionalwipe"};
    for (const char* style : styles) ShowTransitionPipelines::warm(style);
    for (const char* style : styles)
        ASSERT_TRUE(test::eventually([&] { return first.hasTransitionBuilt(style); }, std::chrono::seconds(60),
                                     test::Waiting {std::chrono::milliseconds(5)}))
            << style;
    GPUCanvas later;
    ASSERT_TRUE(later.prepare(false));
    for (const char* style : styles)
        EXPECT_TRUE(test::eventually([&] { return later.hasTransitionBuilt(style); }, std::chrono::seconds(60),
                                     test::Waiting {std::chrono::milliseconds(5)}))
            << style << " is left to build at the first switch";
    EXPECT_FALSE(later.hasTransitionBuilt("gl_FilmBurn")) << "a style nobody asked for";
}
