#include <unordered_set>

#include <gtest/gtest.h>

#include "KorvessaCore/Scene/StageFill.hpp"

using namespace korvessa;

TEST(StageFill, TokensAndParsingRoundTrip) {
    struct Case {
        StageFill fill;
        const char* token;
    };
    const Case cases[] = {
        {StageFill::web(), "web"}, {StageFill::slide(), "slide"}, {StageFill::media(), "media"},
        {StageFill::conference(), "conference"}, {StageFill::camera("cam1"), "camera"},
        {StageFill::camera("cam2"), "camera:cam2"}, {StageFill::camera(""), "camera:"},
        {StageFill::screen("scr1"), "screen"}, {StageFill::screen("scr2"), "screen:scr2"},
        {StageFill::elem(""), "elem:"}, {StageFill::elem("elem1"), "elem:elem1"}, {StageFill::guest("guest3"), "guest:guest3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.fill.token(), c.token);
        auto parsed = StageFill::parse(c.token);
        ASSERT_TRUE(parsed) << c.token;
        EXPECT_EQ(*parsed, c.fill) << c.token;
    }
}

TEST(StageFill, ParsingIsExact) {
    for (const char* text : {"Camera", " web", "web ", "cam1", "", "elem", "guest"}) EXPECT_FALSE(StageFill::parse(text)) << text;
    auto longFirst = StageFill::parse("camera:cam1");
    ASSERT_TRUE(longFirst);
    EXPECT_EQ(longFirst->token(), "camera");
    EXPECT_EQ(*StageFill::parse("camera"), StageFill::camera("cam1"));
}

TEST(StageFill, EqualityAndHashingSeparateCasesAndIds) {
    EXPECT_NE(StageFill::camera("x"), StageFill::screen("x"));
    EXPECT_NE(StageFill::camera("cam1"), StageFill::camera("Cam1"));
    std::unordered_set<StageFill> set {StageFill::camera("cam1"), StageFill::camera("cam1"), StageFill::screen("cam1")};
    EXPECT_EQ(set.size(), 2u);
}

// A kind added at run time: its tokens parse only while it is admitted, built-in names and
// malformed names cannot be taken, and its description gives the title.
TEST(StageFill, AnAddedKindIsCarriedWhileItIsAdmitted) {
    struct Titled final : StageFill::OpenKind {
        std::string title(const StageFill& fill) const override { return "Pattern " + fill.id(); }
    };
    EXPECT_FALSE(StageFill::parse("pattern:p1"));
    EXPECT_FALSE(StageFill::open("pattern"));
    for (const char* name : {"camera", "guest", "", "Pattern", "pat tern", "pat:tern", "pat/tern"})
        EXPECT_FALSE(StageFill::admit(name, std::make_shared<Titled>())) << name;
    EXPECT_FALSE(StageFill::parse("guest")) << "a built-in name stays exact";

    const auto description = std::make_shared<Titled>();
    ASSERT_TRUE(StageFill::admit("pattern", description));
    const auto fill = StageFill::parse("pattern:p1");
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->kind(), StageFill::Kind::open);
    EXPECT_EQ(fill->kindName(), "pattern");
    EXPECT_EQ(fill->id(), "p1");
    EXPECT_EQ(fill->token(), "pattern:p1");
    EXPECT_EQ(fill->localizedTitle(), "Pattern p1");
    EXPECT_EQ(StageFill::parse("pattern")->token(), "pattern");
    std::unordered_set<StageFill> set {*fill, *StageFill::open("pattern", "p1"), *StageFill::open("pattern", "p2"),
                                       StageFill::guest("p1")};
    EXPECT_EQ(set.size(), 3u);

    StageFill::withdraw("pattern", nullptr);  // not the admitted description: kept
    EXPECT_TRUE(StageFill::parse("pattern:p1"));
    StageFill::withdraw("pattern", description.get());
    EXPECT_FALSE(StageFill::parse("pattern:p1"));
}

TEST(SourceSlots, NextFreeIds) {
    EXPECT_EQ(SourceSlots::nextCameraID({"cam1", "cam3"}), "cam2");
    EXPECT_EQ(SourceSlots::nextCameraID({}), "cam1");
    EXPECT_FALSE(SourceSlots::nextCameraID({"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(SourceSlots::nextScreenID({"a", "b", "c"}), "scr1");
    EXPECT_FALSE(SourceSlots::nextScreenID({"scr1", "scr2", "scr3", "scr4"}));
    EXPECT_FALSE(SourceSlots::nextElementID({"elem1", "elem2", "elem3", "elem4"}));
    EXPECT_EQ(SourceSlots::nextElementID({"elem1", "elem3", "x"}), "elem2");
}
