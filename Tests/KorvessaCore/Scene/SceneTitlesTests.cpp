#include <gtest/gtest.h>

#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "KorvessaCore/Scene/SourceShape.hpp"
#include "SceneTestSupport.hpp"

using namespace korvessa;
using korvessa::test::box;

class SceneTitles : public ::testing::Test {
protected:
    void SetUp() override { AppLanguage::setCurrent(AppLanguage::en); }
    void TearDown() override { StageFill::screenName = nullptr; }
};

TEST_F(SceneTitles, SourceTitles) {
    struct Case {
        StageFill fill;
        const char* title;
    };
    const Case cases[] = {
        {StageFill::camera("cam1"), "Camera 1"}, {StageFill::camera("cam12"), "Camera 12"},
        {StageFill::camera("usb"), "Camera 1"}, {StageFill::camera("cam0"), "Camera 1"},
        {StageFill::screen("scr1"), "Screen"}, {StageFill::screen("scr4"), "Screen 4"},
        {StageFill::elem("elem1"), "Web Video"}, {StageFill::elem("elem2"), "Web Video 2"},
        {StageFill::guest("guest3"), "Guest 3"}, {StageFill::guest("guest0"), "Guest 1"}, {StageFill::guest("x"), "Guest 1"},
        {StageFill::web(), "Web"}, {StageFill::slide(), "Office/PDF"}, {StageFill::media(), "Media"},
        {StageFill::conference(), "Conference"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.fill.localizedTitle(), c.title) << c.fill.token();
    StageFill::screenName = [](const std::string& id) -> std::optional<std::string> {
        if (id == "scr4") return "Keynote";
        return std::nullopt;
    };
    EXPECT_EQ(StageFill::screen("scr4").localizedTitle(), "Keynote");
    EXPECT_EQ(StageFill::screen("scr2").localizedTitle(), "Screen 2");
}

TEST_F(SceneTitles, SceneAndBoxTitles) {
    EXPECT_EQ(ContainerSets::title({"s", "Set 2", {}}, 4), "Scene 5");
    EXPECT_EQ(ContainerSets::title({"s", "  Studio \n", {}}, 0), "Studio");
    EXPECT_EQ(ContainerSets::title({"s", "Set 2b", {}}, 0), "Set 2b");
    EXPECT_EQ(ContainerSets::title({"s", " \t", {}}, 1), "Scene 2");
    EXPECT_EQ(ShowContainers::title(box("a", {0, 0, 1, 1}), 0), "Container 1");
    auto host = box("h", {0, 0, 1, 1}, {StageFill::camera("cam1"), StageFill::screen("scr1")});
    host.title = " Host ";
    EXPECT_EQ(ShowContainers::title(host, 2), "Host \u00B7 Camera 1 + Screen");
}

TEST_F(SceneTitles, Notes) {
    EXPECT_EQ(ShowContainers::note({}, ""), "Add a container, then drag it into place on this screen.");
    auto empty = box("e", {0, 0, 1, 1});
    auto one = box("o", {0, 0, 1, 1}, {StageFill::camera("cam1")});
    auto two = box("t", {0, 0, 1, 1}, {StageFill::camera("cam1"), StageFill::web()});
    auto three = box("r", {0, 0, 1, 1}, {StageFill::camera("cam1"), StageFill::web(), StageFill::media()});
    const std::vector<ShowContainer> scene {empty, one, two, three};
    EXPECT_EQ(ShowContainers::note(scene, "missing"), "Container 1 is empty. Drag it into place, then press On beside a source.");
    EXPECT_EQ(ShowContainers::note(scene, "o"), "Camera 1 fills Container 2 \u00B7 Camera 1.");
    EXPECT_EQ(ShowContainers::note(scene, "t"), "Camera 1 and Web share Container 3 \u00B7 Camera 1 + Web.");
    EXPECT_EQ(ShowContainers::note(scene, "r"),
              "Camera 1, Web and Media share Container 4 \u00B7 Camera 1 + Web + Media.");
}

TEST_F(SceneTitles, MenuTitles) {
    EXPECT_EQ(title(ContainerPlace::leftCenter), "Left \u00B7 middle");
    EXPECT_EQ(title(ContainerPlace::bottomRight), "Bottom right");
    EXPECT_EQ(title(ContainerFrameStyle::flowing), "Flowing");
    EXPECT_EQ(ContainerAutoLayout::grid(3, 2).title(), "3 \u00D7 2 grid");
    EXPECT_EQ(ContainerAutoLayout::bandBottom(2).title(), "2 on bottom");
    EXPECT_EQ(ContainerAutoLayout::pip(ContainerPlace::topRight).title(), "PIP top right");
    EXPECT_EQ(ContainerAutoLayout::simple(ContainerAutoLayout::Kind::mainTop).title(), "Main + bottom row");
}

TEST_F(SceneTitles, SourceShapes) {
    EXPECT_EQ(SourceShapes::label(SourceShape::wide), "16:9");
    EXPECT_EQ(SourceShapes::label(SourceShape::phone), "Phone 9:16");
    struct Case {
        double aspect;
        SourceShape shape;
    };
    const Case cases[] = {{16.0 / 9, SourceShape::wide}, {1.5, SourceShape::standard}, {1, SourceShape::standard},
                          {0.6, SourceShape::phone}, {0, SourceShape::wide}, {0.05, SourceShape::wide},
                          {-3, SourceShape::wide}, {4, SourceShape::wide}};
    for (const auto& c : cases) EXPECT_EQ(SourceShapes::nearest(c.aspect), c.shape) << c.aspect;
}
