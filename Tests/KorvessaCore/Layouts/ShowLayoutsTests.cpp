#include <regex>

#include <gtest/gtest.h>

#include "KorvessaCore/Layouts/ShowLayouts.hpp"
#include "Platform/UserDefaults.hpp"

using namespace korvessa;

namespace {

class ShowLayoutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* key : {ShowLayouts::currentKey, ShowLayouts::customKey, ShowLayouts::editsKey, ShowLayouts::orderKey})
            UserDefaults::standard().remove(key);
    }
};

std::vector<std::string> ids(const std::vector<ShowLayout>& layouts) {
    std::vector<std::string> out;
    for (const auto& l : layouts) out.push_back(l.id);
    return out;
}

} // namespace

TEST_F(ShowLayoutsTest, Catalog) {
    const auto& catalog = ShowLayouts::catalog();
    ASSERT_EQ(catalog.size(), 45u);
    EXPECT_EQ(catalog.front().id, "camera.4x3");
    EXPECT_EQ(catalog[1].id, "slide.4x3");
    EXPECT_EQ(catalog.back().id, "camconference.1x1");
    EXPECT_EQ(catalog[3].title, "Web (4:3)");
    EXPECT_DOUBLE_EQ(catalog[9].aspect, 16.0 / 9.0);
    ASSERT_EQ(catalog[5].pieces.size(), 2u);
    EXPECT_EQ(catalog[5].pieces[1].fill, StageFill::camera("cam1"));
    EXPECT_EQ(catalog[5].pieces[1].rect, (Rect {0.68, 0.04, 0.28, 0.28}));
    EXPECT_TRUE(ShowLayouts::isBuiltin("web.4x3"));
    EXPECT_FALSE(ShowLayouts::isBuiltin("custom.X"));
}

TEST_F(ShowLayoutsTest, NearestAspect) {
    struct Case {
        double ratio;
        const char* id;
    };
    const Case cases[] = {{1.7, "16x9"}, {1.2, "4x3"}, {0, "16x9"}, {-1, "16x9"}, {std::nan(""), "16x9"}, {0.7, "4x5"},
                          {0.5, "9x16"}, {1, "1x1"}};
    for (const auto& c : cases) EXPECT_EQ(ShowLayouts::nearest(c.ratio).id, c.id) << c.ratio;
}

TEST_F(ShowLayoutsTest, PieceText) {
    auto web = CustomLayout::decode("web@0,0,1,1");
    ASSERT_TRUE(web);
    EXPECT_EQ(web->fill, StageFill::web());
    EXPECT_EQ(web->rect, (Rect {0, 0, 1, 1}));
    EXPECT_EQ(web->cornerRound, 0);
    EXPECT_EQ(CustomLayout::decode("camera@0.1,0.1,0.3,0.3,2")->cornerRound, 1);
    EXPECT_EQ(CustomLayout::decode("elem:elem1@0,0,1,1")->fill, StageFill::web());
    EXPECT_TRUE(CustomLayout::decode("web@@0,0,1,1"));
    for (const char* bad : {"web@0,0,1,1@5", "web@0,0,1,1,0,0", "web@0,0,1,1,0,0,1,1", "web@0,0,1,1,0,0,1,1,1,1",
                            "bogus@0,0,1,1", "web", "@0,0,1,1"})
        EXPECT_FALSE(CustomLayout::decode(bad)) << bad;
    auto cropped = CustomLayout::decode("screen:scr2@0.1,0.2,0.3,0.4,0.5,0.1,0.1,0.5,0.5");
    ASSERT_TRUE(cropped);
    EXPECT_TRUE(cropped->keepsCrop);
    EXPECT_EQ(cropped->crop, (Rect {0.1, 0.1, 0.5, 0.5}));
    EXPECT_EQ(CustomLayout::encode(*cropped), "screen:scr2@0.1000,0.2000,0.3000,0.4000,0.5000,0.1000,0.1000,0.5000,0.5000");
    EXPECT_EQ(CustomLayout::decodeList("web@0,0,1,1||bad|media@0,0,0.5,0.5").size(), 2u);
}

TEST_F(ShowLayoutsTest, EditsAndResolving) {
    EXPECT_EQ(ShowLayouts::resolved("camslide.4x3")->pieces.size(), 2u);
    const auto catalogPieces = ShowLayouts::resolved("camslide.16x9")->pieces;
    ShowLayouts::writeEdits({{"camslide.16x9", catalogPieces}});
    EXPECT_EQ(UserDefaults::standard().string(ShowLayouts::editsKey),
              "camslide.16x9=slide@0.0000,0.0000,1.0000,1.0000,0.0000|camera@0.6800,0.0400,0.2800,0.2800,0.0000");
    LayoutPiece only;
    only.fill = StageFill::media();
    only.rect = {0, 0, 0.5, 0.5};
    ShowLayouts::writeEdits({{"camslide.4x3", {only}}, {"b.x", {}}});
    EXPECT_EQ(ShowLayouts::resolved("camslide.4x3")->pieces, std::vector<LayoutPiece> {only});
    ShowLayouts::writeEdits({});
    EXPECT_EQ(ShowLayouts::resolved("camslide.4x3")->pieces.size(), 2u);
    EXPECT_FALSE(ShowLayouts::resolved("nothing"));
    // Unreadable entries drop out; an entry with no readable piece has an empty list; later wins.
    UserDefaults::standard().set(ShowLayouts::editsKey, "x=;=web@0,0,1,1;web.4x3=bad;web.4x3=media@0,0,1,1;web.1x1=nope");
    auto map = ShowLayouts::edits();
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map["web.4x3"].front().fill, StageFill::media());
    EXPECT_TRUE(map["web.1x1"].empty());
}

TEST_F(ShowLayoutsTest, CurrentFallsBack) {
    EXPECT_EQ(ShowLayouts::current().id, "web.4x3");
    UserDefaults::standard().set(ShowLayouts::currentKey, "gone.16x9");
    EXPECT_EQ(ShowLayouts::current().id, "camera.4x3");
    UserDefaults::standard().set(ShowLayouts::currentKey, "cammedia.9x16");
    EXPECT_EQ(ShowLayouts::current().id, "cammedia.9x16");
}

TEST_F(ShowLayoutsTest, CustomLayouts) {
    auto added = ShowLayouts::addCustom("  \n ", 16.0 / 9.0, {});
    EXPECT_TRUE(std::regex_match(added.id, std::regex("custom\\.[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
    EXPECT_EQ(added.title, "Custom layout");
    // An empty piece list is stored as an empty entry, which reads back as the default piece.
    ASSERT_EQ(added.pieces.size(), 1u);
    EXPECT_EQ(added.pieces[0].fill, StageFill::web());
    EXPECT_EQ(UserDefaults::standard().string(ShowLayouts::customKey),
              added.id + "\x1E" "Custom layout\x1E" "1.7777777777777777");
    ShowLayouts::rename(added.id, "Two\nlines");
    EXPECT_EQ(ShowLayouts::resolved(added.id)->title, "Two lines");
    ShowLayouts::rename("web.4x3", "Mine");
    EXPECT_EQ(ShowLayouts::resolved("web.4x3")->title, "Web (4:3)");
    ShowLayouts::removeCustom("web.4x3");
    EXPECT_TRUE(ShowLayouts::resolved("web.4x3"));
    // Without stored pieces a custom layout shows the default piece.
    UserDefaults::standard().set(ShowLayouts::customKey, "custom.A\x1E" "A\x1E" "0.8\ncustom.B\x1E" "B\x1E" "x\ncustom.C\x1E" "C\n"
                                                           "custom.D\x1E" "D\x1E" "1\x1E" "extra");
    auto records = ShowLayouts::records();
    ASSERT_EQ(records.size(), 1u);
    auto a = ShowLayouts::resolved("custom.A");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->pieces.size(), 1u);
    EXPECT_EQ(a->pieces[0].fill, StageFill::web());
    EXPECT_EQ(a->pieces[0].rect, (Rect {0, 0, 1, 1}));
    ShowLayouts::removeCustom("custom.nothing");
    EXPECT_EQ(UserDefaults::standard().string(ShowLayouts::customKey), "custom.A\x1E" "A\x1E" "0.8");
}

TEST_F(ShowLayoutsTest, ForCameraInTheUsersOrder) {
    auto offered = ShowLayouts::forCamera(1.78);
    ASSERT_EQ(offered.size(), 9u);
    for (const auto& l : offered) EXPECT_TRUE(l.id.ends_with(".16x9")) << l.id;
    LayoutPiece cam;
    cam.fill = StageFill::camera("cam1");
    cam.rect = {0, 0, 1, 1};
    auto near = ShowLayouts::addCustom("Near", 1.79, {cam});
    ShowLayouts::addCustom("Far", 1.0, {cam});
    ShowLayouts::storeOrder({{"16x9", {"camweb.16x9", near.id, "zzz"}}, {"1x1", {"web.1x1"}}});
    EXPECT_EQ(UserDefaults::standard().string(ShowLayouts::orderKey),
              "16x9=camweb.16x9," + near.id + ",zzz\n1x1=web.1x1");
    offered = ShowLayouts::forCamera(16.0 / 9.0);
    ASSERT_EQ(offered.size(), 10u);
    EXPECT_EQ(ids(offered)[0], "camweb.16x9");
    EXPECT_EQ(ids(offered)[1], near.id);
    EXPECT_EQ(ids(offered)[2], "camera.16x9");
    EXPECT_EQ(ids(offered).back(), "camconference.16x9");
}
