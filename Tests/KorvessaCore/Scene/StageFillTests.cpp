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

TEST(SourceSlots, NextFreeIds) {
    EXPECT_EQ(SourceSlots::nextCameraID({"cam1", "cam3"}), "cam2");
    EXPECT_EQ(SourceSlots::nextCameraID({}), "cam1");
    EXPECT_FALSE(SourceSlots::nextCameraID({"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(SourceSlots::nextScreenID({"a", "b", "c"}), "scr1");
    EXPECT_FALSE(SourceSlots::nextScreenID({"scr1", "scr2", "scr3", "scr4"}));
    EXPECT_FALSE(SourceSlots::nextElementID({"elem1", "elem2", "elem3", "elem4"}));
    EXPECT_EQ(SourceSlots::nextElementID({"elem1", "elem3", "x"}), "elem2");
}
