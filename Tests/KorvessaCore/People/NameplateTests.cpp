// Nameplate designs, placement in a cell (text measured by a stub) and the layer cache.
#include <gtest/gtest.h>

#include <cmath>

#include <QString>

#include "KorvessaCore/Graphics/ShowTextFitting.hpp"
#include "KorvessaCore/People/Nameplate.hpp"

using namespace korvessa;
namespace NP = korvessa::Nameplate;

namespace {

// Half an em per character of the longest line at the layer's largest size, one em per line.
struct StubMeasure {
    // The stub makes text sizes predictable without fonts, and ignores the width it is offered. A
    // title of "Ada Lovelace\nHost" at size 96 measures 0.5 * 12 * 96 = 576 wide and 2 * 96 = 192
    // high. An empty title still splits into one empty line, so it is zero wide but one line high.
    StubMeasure() {
        ShowTextFitting::setMeasure([](const ShowGraphic& layer, double) {
            double lines = 0, longest = 0;
            for (auto& line : QString::fromStdString(layer.title).split('\n')) {
                ++lines;
                longest = std::max(longest, static_cast<double>(line.size()));
            }
            return Size {0.5 * longest * layer.fontSize, lines * layer.fontSize};
        });
    }
    // The measure is shared by the whole process, so it is emptied here. Keep the stub as a named
    // local at the top of a test: a temporary would take the measure away before the first
    // placement.
    ~StubMeasure() { ShowTextFitting::setMeasure({}); }
};

// No contact line and no code is switched on here. The accent is left at its default, and the
// tests that expect 3B82F6 or its mixes depend on that default.
Person person(NameplateTemplate t = NameplateTemplate::classic) {
    Person p("P");
    p.name = "Ada Lovelace";
    p.title = "Host";
    p.templ = t;
    return p;
}

// The pointer leads into the caller's vector, so it lasts only as long as that vector stays alive
// and unchanged. It is null when no layer has the id.
const ShowGraphic* find(const std::vector<ShowGraphic>& layers, const std::string& id) {
    for (auto& l : layers)
        if (l.id == id) return &l;
    return nullptr;
}

// For cell fractions and units. Values multiplied back to pixels are compared at the looser 1e-6,
// since the multiplication enlarges rounding errors.
constexpr double eps = 1e-9;

} // namespace

// Sizes follow the unit, the second argument: at 40 the padding of the contact plate is 0.34 * 40
// = 13.6. With the title empty, the name has a plate to itself and the two contacts share the
// other.
TEST(NameplateDesigns, NewsCaptionAlignmentFloorsAndCorners) {
    auto news = person(NameplateTemplate::news);
    news.title.clear();
    news.email = "a@b.org", news.phone = "123";
    news.showEmail = news.showPhone = true;
    auto d = NP::design(news, 40);
    ASSERT_EQ(d.plates.size(), 2u);
    EXPECT_EQ(d.plates[0].lines.size(), 1u);
    EXPECT_EQ(d.plates[0].look.boxHex, "FFFFFF");
    EXPECT_EQ(d.plates[0].lines[0].fontName, "HelveticaNeue-CondensedBlack");
    EXPECT_DOUBLE_EQ(d.plates[0].lines[0].size, 42);
    EXPECT_EQ(d.plates[1].lines.size(), 2u);
    EXPECT_EQ(d.plates[1].look.boxHex, "3B82F6");
    EXPECT_DOUBLE_EQ(d.plates[1].look.padding, 0.34 * 40);
    // A name of one space counts as no name, so its plate goes. The title, in capitals, is then
    // the first line of the only plate, ahead of the contacts that are still switched on.
    news.name = " ";
    news.title = "Anchor";
    d = NP::design(news, 40);
    ASSERT_EQ(d.plates.size(), 1u);
    EXPECT_EQ(d.plates[0].lines[0].text, "ANCHOR");
    news.title.clear(), news.showEmail = news.showPhone = false;
    EXPECT_TRUE(NP::design(news, 40).plates.empty());

    // The caption is one line that joins the parts it has. A missing name takes its separator with
    // it, and only when name and title are both gone does the contact move up, keeping its smaller
    // size of 0.42 * 40 = 16.8.
    auto caption = person(NameplateTemplate::caption);
    EXPECT_EQ(NP::design(caption, 40).plates[0].lines[0].text, "Ada Lovelace  \u00B7  Host");
    caption.name.clear();
    EXPECT_EQ(NP::design(caption, 40).plates[0].lines[0].text, "Host");
    caption.title.clear();
    caption.email = "a@b.org", caption.showEmail = true;
    EXPECT_EQ(NP::design(caption, 40).plates[0].lines[0].text, "a@b.org");
    EXPECT_DOUBLE_EQ(NP::design(caption, 40).plates[0].lines[0].size, 0.42 * 40);

    // The elegant design stays centred whatever the person asks for, while slate follows the
    // person's alignment.
    auto right = person(NameplateTemplate::elegant);
    right.align = NameplateAlign::right;
    EXPECT_EQ(NP::design(right, 40).plates[0].align, ShowTextAlign::center);
    right.templ = NameplateTemplate::slate;
    EXPECT_EQ(NP::design(right, 40).plates[0].align, ShowTextAlign::right);

    // The border is not a plain multiple of the unit: a unit five times as large gives 4 instead
    // of 1.5, under three times as much. The corner of the next two designs does not depend on the
    // unit at all.
    auto glass = person(NameplateTemplate::glass);
    EXPECT_DOUBLE_EQ(NP::design(glass, 20).plates[0].look.border, 1.5);
    EXPECT_DOUBLE_EQ(NP::design(glass, 100).plates[0].look.border, 4);
    for (auto t : {NameplateTemplate::minimal, NameplateTemplate::credit})
        for (double u : {12.0, 80.0}) EXPECT_DOUBLE_EQ(NP::design(person(t), u).plates[0].look.corner, 14);

    auto classic = person();
    auto c = NP::design(classic, 50);
    ASSERT_TRUE(c.barHex);
    EXPECT_EQ(*c.barHex, "3B82F6");
    EXPECT_DOUBLE_EQ(c.barWidth, 8);
    EXPECT_EQ(c.plates[0].lines[1].colorHex, "A7C7FB");  // the light accent
    EXPECT_FALSE(NP::design(person(NameplateTemplate::glass), 50).barHex);
    // A "#" accent mixes like its digits but reaches direct uses unchanged.
    auto hashed = person(NameplateTemplate::presenter);
    hashed.accentHex = "#3B82F6";
    auto h = NP::design(hashed, 50);
    EXPECT_EQ(h.plates[0].lines[1].colorHex, "A7C7FB");
    EXPECT_EQ(h.plates[0].look.borderHex, "#3B82F6");
    EXPECT_EQ(NP::design(person(NameplateTemplate::podcast), 50).plates[0].lines[1].text, "HOST");
}

// Once the # signs at both ends are gone, six characters must remain that read as one hex number,
// sign included. So +12345 is 0x012345, giving 1, 35 and 69 of 255, and -00000 is zero. A negative
// number, a leading space, a wrong length or a wrong digit gives the fallback blue.
TEST(NameplateDesigns, ColourComponentsAndMix) {
    const std::array<double, 3> blue {0.23, 0.51, 0.96};
    const std::vector<std::pair<std::string, std::array<double, 3>>> table {
        {"FF8000", {1, 128 / 255.0, 0}}, {"##ff8000#", {1, 128 / 255.0, 0}}, {"12345", blue}, {"GG0000", blue},
        {"+12345", {1 / 255.0, 35 / 255.0, 69 / 255.0}}, {"-00000", {0, 0, 0}}, {"-00001", blue}, {" FF8000", blue},
    };
    for (auto& [text, expected] : table) {
        auto got = NP::components(text);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], expected[i], 1e-12) << text;
    }
    // Halfway is 127.5 of 255, which rounds up to 128, or 80 in hex.
    EXPECT_EQ(NP::mix("000000", "FFFFFF", 0.5), "808080");
    // Each channel moves 0.55 of its way to white: 59 + 0.55 * 196 = 166.8, which rounds to 167,
    // or A7. This is the light accent the design tests expect.
    EXPECT_EQ(NP::mix("3B82F6", "FFFFFF", 0.55), "A7C7FB");
    // The fallback is kept as fractions, and 0.96 * 255 = 244.8 rounds to 245. Its last byte is
    // therefore F5, one less than in the default accent 3B82F6.
    EXPECT_EQ(NP::mix("bad", "000000", 0), "3B82F5");  // the fallback blue
    EXPECT_EQ(NP::mix("ff0000", "0000ff", 1), "0000FF");
}

TEST(NameplatePlacement, WideAndTallCellsWithABarAndAFlowingCode) {
    StubMeasure stub;
    struct Case {
        Size cell;
        // Both units are a twentieth of the cell's width. The floors are 0.16 of the cell's
        // height, and the caps are 0.32 of 1080 in the wide cell and 0.3 of 1080 in the tall one.
        double unit, sideCap, sideFloor;
    } cases[] = {{{1920, 1080}, 96, 345.6, 172.8}, {{1080, 1920}, 54, 324, 307.2}};
    for (auto& c : cases) {
        auto p = person();
        p.showQR = true;
        auto placed = NP::place(p, c.cell, "np", std::string("qr-1.png"), {}, "s", 1);
        ASSERT_TRUE(placed);
        const double W = c.cell.width, H = c.cell.height;
        // The order matters to the checks that index the layers: the bar first, then the plate,
        // then the code. A design without a bar has its plate at index 0.
        ASSERT_EQ(placed->layers.size(), 3u);
        auto& bar = placed->layers[0];
        auto& plate = placed->layers[1];
        auto& qr = placed->layers[2];
        EXPECT_EQ(bar.id, "np.bar");
        EXPECT_EQ(plate.id, "np.plate0");
        EXPECT_EQ(qr.id, "np.qr");
        EXPECT_DOUBLE_EQ(plate.plateUnit, c.unit);
        EXPECT_NEAR(placed->margin, 0.9 * c.unit, eps);
        // The row is built from left to right. In the wide cell the margin is 86.4 and the bar
        // 15.36, so the plate starts at 101.76, touching the bar. Each position is then divided by
        // the cell's width or height.
        const double margin = 0.9 * c.unit, barWidth = 0.16 * c.unit;
        EXPECT_NEAR(bar.norm.x, margin / W, eps);
        EXPECT_NEAR(bar.norm.y, margin / H, eps);
        EXPECT_NEAR(bar.norm.width, barWidth / W, eps);
        EXPECT_NEAR(bar.norm.height, plate.norm.height, eps);
        EXPECT_NEAR(plate.norm.x, (margin + barWidth) / W, eps);
        EXPECT_NEAR(plate.norm.y, margin / H, eps);
        EXPECT_NEAR(placed->height, plate.norm.height * H, 1e-6);
        // Name and title are spans of one text layer, and the line break belongs to the end of the
        // first span.
        EXPECT_EQ(plate.spans.size(), 2u);
        EXPECT_EQ(plate.spans[0].text, "Ada Lovelace\n");
        EXPECT_DOUBLE_EQ(plate.fontSize, c.unit);
        EXPECT_DOUBLE_EQ(plate.motionDelay, 0.1);
        EXPECT_EQ(plate.animation, ShowGraphicMotion::left);
        EXPECT_EQ(plate.assetID, "np:s");
        EXPECT_EQ(plate.z, 9000);
        EXPECT_EQ(bar.animation, ShowGraphicMotion::left);
        const double textWidth = plate.norm.width * W, gap = 0.5 * c.unit;
        // The code is as tall as the row, kept between floor and cap. The cap is applied last, so
        // it would win if the two ever crossed.
        const double side = std::min(c.sideCap, std::max(c.sideFloor, placed->height));
        EXPECT_NEAR(qr.norm.width * W, side, 1e-6);
        EXPECT_NEAR(qr.norm.x * W, margin + barWidth + textWidth + gap, 1e-6);
        EXPECT_NEAR(qr.norm.y, margin / H, eps);
        // The reported width covers bar, plate, gap and code, but not the margin.
        EXPECT_NEAR(placed->width, textWidth + barWidth + gap + side, 1e-6);
        EXPECT_EQ(qr.kind, ShowGraphicKind::image);
        EXPECT_EQ(qr.mask, ShowImageMask::rounded);
        EXPECT_EQ(qr.borderHex, NP::mix("3B82F6", "FFFFFF", 0.3));
        EXPECT_NEAR(qr.corner, 0.16 * c.unit, eps);
        EXPECT_DOUBLE_EQ(qr.motionDelay, 0.22);

        p.align = NameplateAlign::right;  // the row ends a margin from the right edge
        auto right = NP::place(p, c.cell, "np", std::string("qr-1.png"), {}, "s", 1);
        EXPECT_NEAR((right->layers[2].norm.x + right->layers[2].norm.width) * W, W - margin, 1e-6);
        EXPECT_EQ(right->layers[1].animation, ShowGraphicMotion::right);
    }
}

TEST(NameplatePlacement, UnitsTweaksRowsAndCodes) {
    StubMeasure stub;
    // The last layer is a plate only while no code is shown, so the callers leave showQR off. The
    // person is taken by value, so their copy stays as it was.
    auto unitOf = [](Person p, Size cell) { return NP::place(p, cell, "n", {}, {}, "", 1)->layers.back().plateUnit; };
    auto p = person(NameplateTemplate::glass);
    // A twentieth of 160 would be 8, so this cell gets the smallest unit, 12.
    EXPECT_DOUBLE_EQ(unitOf(p, {160, 90}), 12);
    // The person's own scale is held between 0.6 and 1.8.
    p.scale = 0.5;
    EXPECT_NEAR(unitOf(p, {1920, 1080}), 96 * 0.6, eps);
    p.scale = 2;
    EXPECT_NEAR(unitOf(p, {1920, 1080}), 96 * 1.8, eps);
    // Back to 1, so that the next checks see the scale of the text part alone, which is held
    // between 0.4 and 3.
    p.scale = 1;
    p.tweaks["text"] = PartTweak {std::nullopt, 0.5, 0.2};  // no cx: scaled, placed automatically
    EXPECT_NEAR(unitOf(p, {1920, 1080}), 96 * 0.4, eps);
    p.tweaks["text"].scale = 5;
    EXPECT_NEAR(unitOf(p, {1920, 1080}), 96 * 3, eps);

    // A row wider than the cell is centred and starts at 0 at the least.
    auto wide = person(NameplateTemplate::glass);
    // Right alignment fixes where the row ends, so a row this long would begin left of the cell if
    // nothing stopped it at 0.
    wide.name = std::string(40, 'W');
    wide.align = NameplateAlign::right;
    wide.showQR = true;
    auto placed = NP::place(wide, {400, 300}, "n", std::string("q.png"), {}, "", 1);
    EXPECT_NEAR(placed->layers[0].norm.x, 0, eps);
    // A tweaked block bigger than the cell sits at the corner.
    wide.tweaks["text"] = PartTweak {0.9, 0.9, 3};
    // Ten links make the block too tall as well as too wide, so the position has to stop at 0 on
    // both axes.
    for (int i = 0; i < 10; ++i) wide.links.push_back({std::to_string(i), LinkKind::github, "", "someone", true, false});
    placed = NP::place(wide, {400, 300}, "n", {}, {}, "", 1);
    EXPECT_NEAR(placed->layers[0].norm.x, 0, eps);
    EXPECT_NEAR(placed->layers[0].norm.y, 0, eps);

    // Codes: a positioned one pulled inside, a link without asset takes no index.
    auto coded = person(NameplateTemplate::glass);
    coded.showQR = true;
    coded.links = {{"a", LinkKind::x, "", "ada", true, true}, {"b", LinkKind::x, "", "bo", true, true}, {"c", LinkKind::x, "", "cy", true, true}};
    coded.tweaks["qr"] = PartTweak {1.2, -0.5, 1};
    placed = NP::place(coded, {1920, 1080}, "n", std::string("own.png"), {{"a", "a.png"}, {"c", "c.png"}}, "", 1);
    // One plate, the person's own code and the links a and c, as b has no picture.
    ASSERT_EQ(placed->layers.size(), 4u);
    auto* own = find(placed->layers, "n.qr");
    ASSERT_TRUE(own);
    EXPECT_NEAR(own->norm.x + own->norm.width, 1, eps);
    EXPECT_NEAR(own->norm.y, 0, eps);
    EXPECT_DOUBLE_EQ(own->motionDelay, 0.22);
    // Each code starts 0.08 seconds after the one before. Since b takes no turn, c follows a at
    // 0.38 and not at 0.46.
    EXPECT_DOUBLE_EQ(find(placed->layers, "n.qr.a")->motionDelay, 0.30);
    EXPECT_DOUBLE_EQ(find(placed->layers, "n.qr.c")->motionDelay, 0.38);
    EXPECT_FALSE(find(placed->layers, "n.qr.b"));

    // Motions, emphasis and the hold rule.
    auto moving = person(NameplateTemplate::glass);
    moving.showQR = true;
    moving.motion = ShowGraphicMotion::typewriter;
    moving.qrEmphasis = ShowEmphasis::breathe;
    moving.gapSeconds = 20;
    placed = NP::place(moving, {1920, 1080}, "n", std::string("q.png"), {}, "", 1);
    // The person sets a gap but leaves the hold alone, and the plate comes out with a hold of 8
    // seconds. Having no bar before it, the glass plate starts at once, where the classic one
    // waits 0.1.
    EXPECT_DOUBLE_EQ(placed->layers[0].motionSeconds, 0.9);
    EXPECT_DOUBLE_EQ(placed->layers[0].holdSeconds, 8);
    EXPECT_DOUBLE_EQ(placed->layers[0].motionDelay, 0);
    // Typing makes no sense for a picture, so the code is scanned in instead, in its own time of
    // 0.5 seconds.
    EXPECT_EQ(placed->layers[1].animation, ShowGraphicMotion::scan);
    EXPECT_DOUBLE_EQ(placed->layers[1].motionSeconds, 0.5);
    EXPECT_EQ(placed->layers[1].emphasis, ShowEmphasis::none);

    auto empty = person(NameplateTemplate::news);
    empty.name.clear(), empty.title.clear();
    EXPECT_FALSE(NP::place(empty, {1920, 1080}, "n", {}, {}, "", 1));
}

TEST(NameplateLayers, RefusalsMagnifyZoomAndTheCache) {
    StubMeasure stub;
    // The cache outlives a test, so the counts below hold only from an empty start.
    NP::clearCache();
    auto p = person();
    // A side of 40 is too small in either direction. Neither these refusals nor the person without
    // text leaves an entry in the cache.
    EXPECT_TRUE(NP::layers(p, {40, 300}, "n", {}, {}, 1, {}).empty());
    EXPECT_TRUE(NP::layers(p, {300, 40}, "n", {}, {}, 1, {}).empty());
    auto nobody = p;
    nobody.name.clear(), nobody.title.clear();
    EXPECT_TRUE(NP::layers(nobody, {1920, 1080}, "n", {}, {}, 1, {}).empty());
    EXPECT_EQ(NP::cacheSize(), 0u);

    auto plain = NP::layers(p, {1920, 1080}, "n", {}, {}, 1, {});
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(NP::layers(p, {1920, 1080}, "n", {}, {}, 0.5, {}), plain);  // 0.5 counts as 1
    EXPECT_EQ(NP::layers(p, {1920, 1080}, "n", {}, {}, 1.0005, {}), plain);
    // Still one entry after three calls: the magnification is limited and rounded before it
    // becomes part of the key.
    EXPECT_EQ(NP::cacheSize(), 1u);
    auto big = NP::layers(p, {1920, 1080}, "n", {}, {}, 5, {});
    EXPECT_GT(big[1].plateUnit, plain[1].plateUnit);
    EXPECT_LE(big[1].plateUnit, 3 * plain[1].plateUnit + eps);
    EXPECT_EQ(NP::layers(p, {1920, 1080}, "n", {}, {}, 3, {}), big);  // 5 counts as 3

    // A scene tweak replaces the person's own of that part only.
    p.showQR = true;
    p.tweaks["qr"] = PartTweak {0.1, 0.1, 1};
    p.tweaks["text"] = PartTweak {std::nullopt, std::nullopt, 1.5};
    std::map<std::string, PartTweak> scene {{"qr", PartTweak {0.9, 0.9, 1}}};
    // The scene moves the code from 0.1 to 0.9, while the person's text scale of 1.5 still
    // applies: 96 * 1.5 = 144.
    auto tweaked = NP::layers(p, {1920, 1080}, "n", std::string("q.png"), {}, 1, scene);
    auto* qr = find(tweaked, "n.qr");
    ASSERT_TRUE(qr);
    EXPECT_NEAR(qr->norm.x + qr->norm.width / 2, 0.9, 1e-9);
    EXPECT_NEAR(tweaked[1].plateUnit, 96 * 1.5, eps);

    auto key = [&](Size cell, std::map<std::string, std::string> links, double scale) {
        std::map<std::string, PartTweak> t {{"qr", PartTweak {std::nullopt, std::nullopt, scale}}};
        return NP::layerKey(p, cell, "n", {}, links, 1, t);
    };
    auto k0 = key({1920, 1080}, {{"a", "x.png"}}, 1);
    EXPECT_NE(k0, key({1921, 1080}, {{"a", "x.png"}}, 1));
    EXPECT_NE(k0, key({1920, 1080}, {{"a", "y.png"}}, 1));
    EXPECT_NE(k0, key({1920, 1080}, {{"a", "x.png"}}, 1.1));
    // The key takes the cell in whole pixels, cut and not rounded: 1920.7 counts as 1920, though
    // 1921 has a key of its own.
    EXPECT_EQ(k0, key({1920.7, 1080.2}, {{"a", "x.png"}}, 1));

    NP::clearCache();
    // Widths 100 to 160 give 61 different keys, and all stay. The next new key empties the cache
    // before it is stored, so it is then alone.
    for (int i = 0; i < 61; ++i) NP::layers(p, {100.0 + i, 100}, "n", {}, {}, 1, {});
    EXPECT_EQ(NP::cacheSize(), 61u);
    NP::layers(p, {500, 500}, "n", {}, {}, 1, {});
    EXPECT_EQ(NP::cacheSize(), 1u);
}

TEST(NameplateLayers, MagnifyFollowsThePictureAspect) {
    ShowContainer box;
    auto cam = StageFill::camera("cam1");
    EXPECT_DOUBLE_EQ(NP::magnify(box, {400, 300}, cam), 1);  // nothing installed
    NP::setPictureAspect([](const StageFill& f) -> std::optional<double> {
        if (f.kind() == StageFill::Kind::camera) return 16.0 / 9.0;
        if (f.kind() == StageFill::Kind::media) return 9.0 / 16.0;
        return std::nullopt;
    });
    // The cell is 4:3 and the picture 16:9, so filling the cell enlarges by 1.778 / 1.333 = 1.333,
    // kept to two decimals.
    EXPECT_DOUBLE_EQ(NP::magnify(box, {400, 300}, cam), 1.33);
    // An upright picture in a wide cell would need 1.778 / 0.5625 = 3.16, which is held at 3.
    EXPECT_DOUBLE_EQ(NP::magnify(box, {1920, 1080}, StageFill::media()), 3);
    EXPECT_DOUBLE_EQ(NP::magnify(box, {1920, 1080}, cam), 1);
    EXPECT_DOUBLE_EQ(NP::magnify(box, {1920, 1080}, StageFill::web()), 1);
    // A picture fitted whole is not enlarged to fill the cell, so the different aspects no longer
    // count.
    box.fit = true;
    EXPECT_DOUBLE_EQ(NP::magnify(box, {400, 300}, cam), 1);
    // The function is shared by the process, so it is taken out again for the tests that follow.
    NP::setPictureAspect({});
}
