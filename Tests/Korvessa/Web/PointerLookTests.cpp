// The pointer looks: stored values and their fallbacks, the drawn shapes where they must land,
// tile sizes, and the operator's own pointer pictures.

#include "Korvessa/Web/LensStyles.hpp"
#include "Korvessa/Web/PointerLooks.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace korvessa {
namespace {

// The cases share one store, so a pass writes all four keys again before loading and nothing
// carries over from the case before.
TEST(PointerLooks, StoredValuesAndTheirFallbacks) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("d.json").toStdString(), "");
    struct Case {
        nlohmann::json shape, color, size;
        PointerShape wantShape;
        PointerPalette wantColor;
        int wantSize;
    };
    // Shape, colour and size fall back separately: "highlighter" and "white" survive a size of -1,
    // which becomes 0. A size of 7 comes down to 3, while one that is not a number gives 1.
    // Unknown names give the laser and red.
    const std::vector<Case> cases {
        {"ring", "cyan", 2, PointerShape::ring, PointerPalette::cyan, 2},
        {"pen", "black", 7, PointerShape::laser, PointerPalette::red, 3},
        {"highlighter", "white", -1, PointerShape::highlighter, PointerPalette::white, 0},
        {nullptr, nullptr, "big", PointerShape::laser, PointerPalette::red, 1},
    };
    for (const Case& c : cases) {
        defaults.set("korvessa.pointer.shape", c.shape);
        defaults.set("korvessa.pointer.color", c.color);
        defaults.set("korvessa.pointer.size", c.size);
        defaults.set("korvessa.pointer.custom", "custom.gone");  // no such record: dropped
        const PointerLook look = PointerLooks::load(defaults);
        EXPECT_EQ(look.shape, c.wantShape) << c.shape;
        EXPECT_EQ(look.color, c.wantColor) << c.color;
        EXPECT_EQ(look.size, c.wantSize) << c.size;
        EXPECT_FALSE(look.custom);
    }
}

// The first setCurrent must be a real change for the count to reach 1, so this relies on the
// current look not already being a size 2 crosshair. The count is read with no event loop run in
// between, so the notice has to arrive before setCurrent returns.
TEST(PointerLooks, SettingTheSameLookPostsNothing) {
    int posts = 0;
    auto observer = NotificationCenter::defaultCenter().addObserver(PointerLooks::didChange, nullptr, nullptr,
                                                                     [&](const Notification&) { ++posts; });
    PointerLook look = PointerLooks::current();
    look.shape = PointerShape::crosshair;
    look.size = 2;
    PointerLooks::setCurrent(look);
    PointerLooks::setCurrent(look);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(UserDefaults::standard().string("korvessa.pointer.shape"), "crosshair");
    EXPECT_EQ(UserDefaults::standard().integer("korvessa.pointer.size"), 2);
    // A look without a custom picture leaves no key behind, rather than an empty value that load
    // would have to interpret.
    EXPECT_FALSE(UserDefaults::standard().contains("korvessa.pointer.custom"));
}

// Premultiplied ARGB at a point.
QColor at(const QImage& image, double x, double y) { return image.pixelColor(static_cast<int>(x), static_cast<int>(y)); }

TEST(PointerLooks, ShapesLandWhereTheyShould) {
    test::ensureApplication();
    PointerLooks::install();
    // install() has to have set the shared painter; without it the pixel checks below would have
    // nothing to examine, so the test stops here.
    ASSERT_TRUE(PointerLook::painter);
    PointerLook ring {PointerShape::ring, PointerPalette::green, 2, std::nullopt};
    // Reach is a base length times the size's factor: 24 x 1.6 = 38.4 at size 2. The spotlight
    // reports 0, and a custom id takes the place of the shape's own length, giving 56 x 0.6 = 33.6
    // at size 0.
    EXPECT_DOUBLE_EQ(ring.reach(), 24 * 1.6);
    EXPECT_DOUBLE_EQ((PointerLook {PointerShape::spotlight, PointerPalette::red, 1, std::nullopt}).reach(), 0);
    EXPECT_DOUBLE_EQ((PointerLook {PointerShape::laser, PointerPalette::red, 0, std::string("custom.x")}).reach(), 56 * 0.6);

    PointerLook laser;
    // The first argument is half the tile's side: 1 is too small and gives no tile, while 1.5
    // gives 3 x 3 pixels at scale 1.
    EXPECT_FALSE(laser.render(1, 1));
    const auto three = laser.render(1.5, 1);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->image.size(), QSize(3, 3));

    // Laser: a near-white dot at the centre, a red glow around it, nothing past its reach.
    const auto tile = laser.render(40, 1);
    ASSERT_TRUE(tile);
    const QColor centre = at(tile->image, 40, 40);
    EXPECT_GT(centre.alphaF(), 0.95);
    EXPECT_GT(centre.greenF(), 0.75);  // mixed 85 % toward white
    const QColor glow = at(tile->image, 40 + 20, 40);
    EXPECT_GT(glow.alpha(), 0);
    EXPECT_GT(glow.red(), glow.green());
    // Column 77 is still inside the 80 pixel tile, so the zero alpha is a drawn result and not a
    // read past the edge.
    EXPECT_EQ(at(tile->image, 40 + 37, 40).alpha(), 0);

    // Ring at size 2: the outline at radius 16 x 1.6, faint inside.
    const auto ringTile = ring.render(ring.reach(), 1);
    ASSERT_TRUE(ringTile);
    // The centre is taken from the tile itself, so the offsets hold even if the half side is not
    // exactly the 38.4 asked for.
    const double c = ringTile->half;
    EXPECT_GT(at(ringTile->image, c + 25.6, c).alphaF(), 0.8);
    EXPECT_LT(at(ringTile->image, c + 12, c).alphaF(), 0.3);

    // Arrow: the tip at the centre, the body below and to the right.
    PointerLook arrow {PointerShape::arrow, PointerPalette::blue, 1, std::nullopt};
    const auto arrowTile = arrow.render(arrow.reach(), 1);
    ASSERT_TRUE(arrowTile);
    const double a = arrowTile->half;
    // The offset (4, 14) times 1.15 is about (4.6, 16.1), inside the body. The next point lies up
    // and to the left of the tip, where nothing may be drawn.
    EXPECT_GT(at(arrowTile->image, a + 4 * 1.15, a + 14 * 1.15).alphaF(), 0.9);
    EXPECT_EQ(at(arrowTile->image, a - 6, a - 10).alpha(), 0);

    // Spotlight: clear within 70 units, 62 % black beyond 90.
    PointerLook spot {PointerShape::spotlight, PointerPalette::red, 1, std::nullopt};
    // A separate spotlight tile exists just for the built-in spotlight: the laser has none, and a
    // custom picture overrides the spotlight shape.
    EXPECT_FALSE(laser.spotlightTile(2));
    EXPECT_FALSE((PointerLook {PointerShape::spotlight, PointerPalette::red, 1, std::string("custom.x")}).spotlightTile(2));
    const auto spotTile = spot.spotlightTile(2);
    ASSERT_TRUE(spotTile);
    // The outer edge of 90 units at scale 2 is 180 pixels, and 181 leaves one more.
    EXPECT_EQ(spotTile->half, 181);
    QImage field(600, 600, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so without this fill the zero alpha check in the clear
    // middle would mean nothing.
    field.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter p(&field);
        PointerLooks::draw(p, spot, QPointF(300, 300), QRectF(0, 0, 600, 600), 1);
    }
    EXPECT_EQ(at(field, 300 + 60, 300).alpha(), 0);
    // This corner is about 417 units from the pointer, far outside the tile, so draw() must darken
    // the rest of the given rectangle too.
    EXPECT_NEAR(at(field, 5, 5).alphaF(), 0.62, 0.02);
}

TEST(LensStyles, StoredStylesAndTheirSizes) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("d.json").toStdString(), "");
    struct Case {
        nlohmann::json shape, side;
        LensStyleShape wantShape;
        double wantSide;
        QSize size;
    };
    // A rectangle is 1.7 by 0.85 times its side, rounded to whole pixels: 120 gives 204 x 102.
    // Sides are held between 100 and 420, a side that is not a number gives 180, and an unknown
    // shape gives the circle.
    const std::vector<Case> cases {
        {nullptr, nullptr, LensStyleShape::circle, 180, {180, 180}},
        {"rectangle", 120, LensStyleShape::rectangle, 120, {204, 102}},
        {"rectangle", 101, LensStyleShape::rectangle, 101, {172, 86}},  // 171.7 and 85.85
        {"square", 90, LensStyleShape::square, 100, {100, 100}},
        {"oval", 1000, LensStyleShape::circle, 420, {420, 420}},
        {"square", "big", LensStyleShape::square, 180, {180, 180}},
    };
    for (const Case& c : cases) {
        defaults.set("korvessa.lens.shape", c.shape);
        defaults.set("korvessa.lens.side", c.side);
        const LensStyle style = LensStyles::load(defaults);
        EXPECT_EQ(style.shape, c.wantShape) << c.shape;
        EXPECT_DOUBLE_EQ(style.side, c.wantSide) << c.side;
        EXPECT_EQ(LensStyles::lensSize(style), c.size) << c.shape << " " << c.side;
    }
    EXPECT_EQ(LensStyles::lensSize({LensStyleShape::rectangle, 180}), QSize(306, 153));
    EXPECT_EQ(LensStyles::lensSize({LensStyleShape::circle, 180}), QSize(180, 180));

    int posts = 0;
    auto observer = NotificationCenter::defaultCenter().addObserver(LensStyles::didChange, nullptr, nullptr,
                                                                     [&](const Notification&) { ++posts; });
    // The side is rounded to 250 before it is compared and kept, which is why the second call
    // counts as no change.
    LensStyles::setCurrent({LensStyleShape::rectangle, 250.4});
    LensStyles::setCurrent({LensStyleShape::rectangle, 250});  // the same once brought into range
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(LensStyles::current(), (LensStyle {LensStyleShape::rectangle, 250}));
    EXPECT_EQ(LensStyles::programShape(LensStyleShape::rectangle), LensShape::roundedSquare);
    // setCurrent applies the same lower limit as load: 50 is raised to 100.
    LensStyles::setCurrent({LensStyleShape::square, 50});
    EXPECT_EQ(LensStyles::current().side, 100);
    EXPECT_EQ(UserDefaults::standard().string("korvessa.lens.shape"), "square");
}

// The list is shared by the whole process, so the counts below need it to start empty.
TEST(CustomPointers, ImportChecksAndPictures) {
    test::ensureApplication();
    QTemporaryDir dir;
    const std::string big = dir.filePath("big.png").toStdString();
    // Seeking to the last position and writing one byte makes a file of 9,000,000 bytes. Its
    // content is no picture either, so the size must be checked before decoding for the error to
    // be "pointer.tooLarge".
    std::ofstream(big, std::ios::binary).seekp(9'000'000 - 1).put('x');
    const auto tooLarge = CustomPointers::add(big, false);
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().code, "pointer.tooLarge");
    // The name ends in .png but the content is text: the import goes by what can be decoded, not
    // by the extension.
    const std::string text = dir.filePath("note.png").toStdString();
    std::ofstream(text) << "not a picture";
    const auto unreadable = CustomPointers::add(text, false);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().code, "pointer.unreadable");
    EXPECT_TRUE(CustomPointers::all().empty());

    // The 4:1 band is scaled by half to 256 x 64 and set on a 256 x 256 transparent square. With
    // the tip flag it fills rows 0 to 63, without it rows 96 to 159, so rows 30 and 128 tell the
    // two apart.
    QImage band(512, 128, QImage::Format_ARGB32);
    band.fill(Qt::blue);
    const std::string bandFile = dir.filePath("Band.PNG").toStdString();
    ASSERT_TRUE(band.save(QString::fromStdString(bandFile), "PNG"));
    // Importing the same file twice gives two records with their own ids and files, so removing
    // one leaves the other's picture in place.
    const auto tip = CustomPointers::add(bandFile, true);
    const auto centred = CustomPointers::add(bandFile, false);
    ASSERT_TRUE(tip && centred);
    EXPECT_EQ(tip->name, "Band");
    EXPECT_EQ(tip->file, tip->id + ".png");
    EXPECT_EQ(tip->id.rfind("custom.", 0), 0u);
    ASSERT_EQ(CustomPointers::all().size(), 2u);
    const auto tipPicture = CustomPointers::image(tip->id);
    const auto centredPicture = CustomPointers::image(centred->id);
    ASSERT_TRUE(tipPicture && centredPicture);
    EXPECT_EQ(tipPicture->size(), QSize(256, 256));
    EXPECT_GT(tipPicture->pixelColor(128, 30).alpha(), 250);  // a 256 x 64 band at the top
    EXPECT_EQ(tipPicture->pixelColor(128, 128).alpha(), 0);
    EXPECT_GT(centredPicture->pixelColor(128, 128).alpha(), 250);  // through the middle
    EXPECT_EQ(centredPicture->pixelColor(128, 30).alpha(), 0);

    // An unknown id is ignored, whereas a known one loses both its record and its file.
    CustomPointers::remove("custom.unknown");
    EXPECT_EQ(CustomPointers::all().size(), 2u);
    CustomPointers::remove(tip->id);
    EXPECT_FALSE(std::filesystem::exists(CustomPointers::folder() / tip->file));
    EXPECT_FALSE(CustomPointers::image(tip->id));
    // A pointer whose picture went is drawn as the built-in shape.
    std::filesystem::remove(CustomPointers::folder() / centred->file);
    // The file was deleted behind the store's back, and record() answers none once the picture is
    // missing, even though remove() was not called for this id.
    EXPECT_FALSE(CustomPointers::record(centred->id));
    PointerLooks::install();
    PointerLook look;
    look.custom = centred->id;
    EXPECT_TRUE(look.render(look.reach(), 1));
}

} // namespace
} // namespace korvessa
