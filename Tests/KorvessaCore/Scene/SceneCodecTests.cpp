#include <gtest/gtest.h>

#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "Platform/UserDefaults.hpp"
#include "SceneTestSupport.hpp"

using namespace korvessa;
using korvessa::test::box;

namespace {

const std::string US = "\x1F", RS = "\x1E", GS = "\x1D";

std::size_t fieldCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\x1F')) + 1; }

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\x1F" : "") + parts[i];
    return out;
}

std::vector<std::string> fields(const std::string& text) {
    std::vector<std::string> out {""};
    for (char c : text) {
        if (c == '\x1F') out.emplace_back();
        else out.back() += c;
    }
    return out;
}

} // namespace

TEST(SceneCodec, FirstStartSceneListIsByteExact) {
    ContainerSet first {"set1", "", ShowContainers::corner()};
    const std::string expected = "set1" + RS + "" + RS + "main" + US + "0.0300,0.0400,0.9400,0.9200" + US + "slide" + US + "" +
                                 US + "horizontal" + RS + "cam" + US + "0.7000,0.0600,0.2600,0.2800" + US + "camera" + US + "" +
                                 US + "horizontal";
    EXPECT_EQ(ContainerSets::encodeList({first}), expected);
    auto back = ContainerSets::decodeList(expected);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], first);
}

TEST(SceneCodec, FieldCountFollowsWhatIsSet) {
    struct Case {
        const char* name;
        std::function<void(ShowContainer&)> change;
        std::size_t fields;
    };
    const Case cases[] = {
        {"nothing optional", [](ShowContainer&) {}, 5},
        {"fit", [](ShowContainer& b) { b.fit = true; }, 6},
        {"framing", [](ShowContainer& b) { b.focus["camera"] = {0.5, 0.5}; b.zoom["camera"] = 2; }, 7},
        {"mask", [](ShowContainer& b) { b.masks["camera"] = ShowImageMask::circle; }, 8},
        {"cell frame", [](ShowContainer& b) { b.cellFrames["camera"] = {3, "FFFFFF", 0}; }, 9},
        {"invisible cell frame", [](ShowContainer& b) { b.cellFrames["camera"] = {0.4, "FFFFFF", 0.005}; }, 5},
        {"order", [](ShowContainer& b) { b.order = 2; }, 10},
        {"opacity", [](ShowContainer& b) { b.opacity = 0.5; }, 11},
        {"person", [](ShowContainer& b) { b.people["camera"] = "p-1"; }, 12},
        {"waiting", [](ShowContainer& b) { b.waiting = {StageFill::web()}; }, 13},
        {"melt", [](ShowContainer& b) { b.melt = 0.4; }, 14},
        {"frame", [](ShowContainer& b) { b.frame.width = 2; }, 15},
    };
    for (const auto& c : cases) {
        auto b = box("b", {0.1, 0.1, 0.5, 0.5}, {StageFill::camera("cam1")});
        c.change(b);
        const auto text = ShowContainers::encode(b);
        EXPECT_EQ(fieldCount(text), c.fields) << c.name;
        auto back = ShowContainers::decode(text);
        ASSERT_TRUE(back) << c.name;
        auto expected = b;
        expected.cellFrames.erase("camera");
        if (b.cellFrames.count("camera") && b.cellFrames["camera"].isVisible()) expected.cellFrames = b.cellFrames;
        EXPECT_EQ(*back, expected) << c.name;
    }
}

TEST(SceneCodec, GoldenFields) {
    auto b = box("b", {0.1, 0.1, 0.5, 0.5}, {StageFill::camera("cam1")});
    b.opacity = 0.5;
    auto f = fields(ShowContainers::encode(b));
    ASSERT_EQ(f.size(), 11u);
    for (int i = 5; i < 10; ++i) EXPECT_EQ(f[i], "") << i;
    EXPECT_EQ(f[10], "0.500");

    b = box("b", {0.1, 0.1, 0.5, 0.5}, {StageFill::camera("cam1")});
    b.order = 2;
    f = fields(ShowContainers::encode(b));
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[9], "2");

    b = box("b", {0.1, 0.1, 0.5, 0.5}, {StageFill::camera("cam1")});
    b.people["camera"] = "person-7";
    f = fields(ShowContainers::encode(b));
    ASSERT_EQ(f.size(), 12u);
    for (int i = 5; i < 11; ++i) EXPECT_EQ(f[i], "") << i;
    EXPECT_EQ(f[11], "camera=person-7");

    b = box("b", {0.1, 0.1, 0.5, 0.5}, {StageFill::camera("cam1")});
    b.focus["camera"] = {0.5004, 0.5};
    b.zoom["camera"] = 1.0005;
    EXPECT_EQ(fieldCount(ShowContainers::encode(b)), 5u);
    b.zoom["camera"] = 1.2;
    f = fields(ShowContainers::encode(b));
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f[6], "camera=0.5004,0.5000,1.200");

    b = box("b", {-0.5, 0.1, 0.5, 0.5}, {StageFill::camera("cam2"), StageFill::screen("scr1")});
    b.title = "Host";
    b.flow = ContainerFlow::vertical;
    b.masks["camera:cam2"] = ShowImageMask::ellipse;
    b.maskStyles["camera:cam2"] = {0.2, 0.5, 1.5};
    b.masks["screen"] = ShowImageMask::none;
    f = fields(ShowContainers::encode(b));
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[1], "-0.5000,0.1000,0.5000,0.5000");
    EXPECT_EQ(f[2], "camera:cam2+screen");
    EXPECT_EQ(f[3], "Host");
    EXPECT_EQ(f[4], "vertical");
    EXPECT_EQ(f[7], "camera:cam2=ellipse,0.200,0.500,1.500");
}

TEST(SceneCodec, FrameOnlyBoxAndItsShortenedText) {
    auto b = box("b", {0.1, 0.1, 0.5, 0.5}, {StageFill::camera("cam1")});
    b.frame.width = 2;
    b.frame.style = ContainerFrameStyle::glow;
    const auto text = ShowContainers::encode(b);
    auto f = fields(text);
    ASSERT_EQ(f.size(), 15u);
    for (int i = 5; i < 14; ++i) EXPECT_EQ(f[i], "") << i;
    EXPECT_EQ(ShowContainers::decode(text)->frame, b.frame);
    const auto cut = text.substr(0, text.rfind('\x1F'));
    EXPECT_EQ(ShowContainers::decode(cut)->frame, ContainerFrame {});
}

TEST(SceneCodec, MalformedTextDegrades) {
    const std::string base = "b" + US + "0.1,0.1,0.5,0.5" + US + "camera";
    EXPECT_TRUE(ShowContainers::decode(base));
    EXPECT_FALSE(ShowContainers::decode("b" + US + "0.1,0.1,0.5,0.5"));
    std::string sixteen = base;
    for (int i = 0; i < 13; ++i) sixteen += US;
    EXPECT_EQ(fieldCount(sixteen), 16u);
    EXPECT_FALSE(ShowContainers::decode(sixteen));
    EXPECT_FALSE(ShowContainers::decode("b" + US + "0.1,0.1,0.5" + US + "camera"));
    auto loose = ShowContainers::decode("b" + US + "0.1,x,0.1,0.5,0.5" + US + "camera+camera+elem:4+bogus");
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->rect(), (Rect {0.1, 0.1, 0.5, 0.5}));
    EXPECT_EQ(loose->fills, (std::vector<StageFill> {StageFill::camera("cam1"), StageFill::web()}));

    // Opacity and melt are clamped; unreadable ones take their defaults.
    auto withOpacity = [&](const std::string& opacity) {
        return ShowContainers::decode(base + US + US + US + US + US + US + US + US + opacity)->opacity;
    };
    EXPECT_DOUBLE_EQ(withOpacity("0.01"), 0.05);
    EXPECT_DOUBLE_EQ(withOpacity("abc"), 1.0);
    EXPECT_DOUBLE_EQ(withOpacity("7"), 1.0);
    // Unreadable JSON leaves the default frame and empty cell frames; order must be an integer.
    auto odd = ShowContainers::decode(join({"b", "0.1,0.1,0.5,0.5", "camera", "", "horizontal", "x", "", "",
                                            "{\"camera\":{\"border\":3}}", "1.5", "", "", "", "2", "{\"style\":\"dotted\"}"}));
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->fit);
    EXPECT_TRUE(odd->cellFrames.empty());
    EXPECT_FALSE(odd->order);
    EXPECT_DOUBLE_EQ(odd->melt, 1.0);
    EXPECT_EQ(odd->frame, ContainerFrame {});
}

TEST(SceneCodec, ListReaders) {
    auto framing = ShowContainers::framing("camera=0.5,0.5;screen=2,-1,9;web=0.2;media=0.1,0.2,1.5,3;=1,2;slide=");
    EXPECT_EQ(framing.focus.size(), 2u);
    EXPECT_EQ(framing.focus["camera"], (Point {0.5, 0.5}));
    EXPECT_FALSE(framing.zoom.count("camera"));
    EXPECT_EQ(framing.focus["screen"], (Point {1, 0}));
    EXPECT_EQ(framing.zoom["screen"], 4);

    auto masks = ShowContainers::masks("camera=none;screen=oval;web=ellipse,0.9,0.1,12;media=rounded,0.2;slide=star,,1,1");
    EXPECT_EQ(masks.masks.size(), 3u);
    EXPECT_EQ(masks.masks["web"], ShowImageMask::ellipse);
    EXPECT_EQ(masks.styles["web"], (CellMaskStyle {0.5, 0.2, 8}));
    EXPECT_EQ(masks.masks["media"], ShowImageMask::rounded);
    EXPECT_FALSE(masks.styles.count("media"));
    EXPECT_FALSE(masks.styles.count("slide"));

    auto people = ShowContainers::people("camera=a;camera=b;web=;=x;screen=p=q");
    EXPECT_EQ(people, (std::map<std::string, std::string> {{"camera", "b"}, {"screen", "p=q"}}));
}

TEST(SceneCodec, SeparatorsInIdsCannotCorruptABox) {
    auto b = box("a\x1F" "b\n+c", {0.1, 0.1, 0.5, 0.5}, {StageFill::guest("g+1;x=y"), StageFill::camera("cam%1F")});
    b.title = "Line\x1Eone\ntwo";
    b.people[StageFill::guest("g+1;x=y").token()] = "person;with=signs";
    b.focus[StageFill::guest("g+1;x=y").token()] = {0.2, 0.3};
    ContainerSet set {"scene\x1E" "1", "Title\x1Dhere", {b}};
    auto back = ContainerSets::decodeList(ContainerSets::encodeList({set, set}));
    ASSERT_EQ(back.size(), 2u);
    ASSERT_EQ(back[0].containers.size(), 1u);
    const auto& r = back[0].containers[0];
    EXPECT_EQ(back[0].id, set.id);
    EXPECT_EQ(back[0].title, "Title here");
    EXPECT_EQ(r.id, b.id);
    EXPECT_EQ(r.fills, b.fills);
    EXPECT_EQ(r.people, b.people);
    EXPECT_EQ(r.focus, b.focus);
    EXPECT_EQ(r.title, "Line one two");
    // A plain percent sign stays as it is in the text.
    EXPECT_EQ(fields(ShowContainers::encode(box("50%", {0.1, 0.1, 0.5, 0.5})))[0], "50%");
}

TEST(SceneCodec, ClampedKeepsBoxesReachable) {
    struct Case {
        Rect in, out;
    };
    const Case cases[] = {
        {{0.1, 0.1, 0.02, 0.5}, {0.1, 0.1, 0.08, 0.5}},
        {{0.1, 0.1, 7, 0.5}, {0.1, 0.1, 4, 0.5}},
        {{-0.5, 0.1, 0.3, 0.5}, {-0.22, 0.1, 0.3, 0.5}},
        {{1.3, 0.1, 0.3, 0.5}, {0.92, 0.1, 0.3, 0.5}},
        {{0.1, -2, 0.5, 0.5}, {0.1, 0.08 - 0.5, 0.5, 0.5}},
    };
    for (const auto& c : cases) korvessa::test::expectRect(ShowContainers::clamped(box("x", c.in)).rect(), c.out);
}

TEST(SceneCodec, StorageKeepsWhatReads) {
    auto& defaults = UserDefaults::standard();
    EXPECT_TRUE(ShowContainers::load().empty());
    ShowContainers::save(ShowContainers::corner());
    EXPECT_EQ(ShowContainers::load(), ShowContainers::corner());
    defaults.set(ShowContainers::legacyKey, "\n\nbad\n" + ShowContainers::encode(ShowContainers::corner()[1]) + "\n");
    EXPECT_EQ(ShowContainers::load(), std::vector<ShowContainer> {ShowContainers::corner()[1]});

    // A scene with only an id and a title loads without containers; one with only an id is skipped.
    defaults.set("test.sets", "s1" + RS + "Studio" + GS + "s2" + GS + "s3" + RS + "" + RS + "broken" + RS +
                                  ShowContainers::encode(ShowContainers::corner()[0]));
    auto sets = ContainerSets::load("test.sets");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].id, "s1");
    EXPECT_TRUE(sets[0].containers.empty());
    EXPECT_EQ(sets[1].id, "s3");
    EXPECT_EQ(sets[1].containers, std::vector<ShowContainer> {ShowContainers::corner()[0]});
    ContainerSets::save(sets, "test.sets");
    EXPECT_EQ(ContainerSets::load("test.sets"), sets);
    EXPECT_TRUE(ContainerSets::load("test.absent").empty());
}

TEST(SceneCodec, NumberedTitles) {
    EXPECT_TRUE(ContainerSets::usesNumberedTitle("Set 2"));
    EXPECT_TRUE(ContainerSets::usesNumberedTitle(""));
    EXPECT_FALSE(ContainerSets::usesNumberedTitle("Set 2b"));
    EXPECT_FALSE(ContainerSets::usesNumberedTitle("Set "));
    EXPECT_FALSE(ContainerSets::usesNumberedTitle("Studio"));
}

TEST(SceneCodec, FirstStartAndActiveScene) {
    auto& defaults = UserDefaults::standard();
    for (const char* key : {ContainerSets::setsKey, ContainerSets::activeKey, ShowContainers::legacyKey}) defaults.remove(key);
    auto start = ContainerSets::startUp();
    EXPECT_EQ(start.activeID, "set1");
    ASSERT_EQ(start.sets.size(), 1u);
    EXPECT_EQ(start.sets[0].containers, ShowContainers::corner());
    EXPECT_EQ(defaults.string(ContainerSets::setsKey), ContainerSets::encodeList(start.sets));
    EXPECT_EQ(defaults.string(ContainerSets::activeKey), "set1");
    EXPECT_EQ(ShowContainers::load(), ShowContainers::corner());

    // The legacy list seeds the first scene when there is one.
    defaults.remove(ContainerSets::setsKey);
    ShowContainers::save({ShowContainers::corner()[1]});
    EXPECT_EQ(ContainerSets::startUp().sets[0].containers, std::vector<ShowContainer> {ShowContainers::corner()[1]});

    // With scenes stored, the active one is the stored id's, else the first.
    ContainerSets::save({{"a", "A", {}}, {"b", "B", {}}}, ContainerSets::setsKey);
    defaults.set(ContainerSets::activeKey, "b");
    EXPECT_EQ(ContainerSets::startUp().activeID, "b");
    defaults.set(ContainerSets::activeKey, "gone");
    EXPECT_EQ(ContainerSets::startUp().activeID, "a");
}

TEST(SceneCodec, VerticalContainersFollowTheLandscapeOrder) {
    const std::vector<ContainerSet> scenes {{"a", "A", {}}, {"b", "B", {}}, {"c", "C", {}}};
    std::map<std::string, std::vector<ShowContainer>> vertical {{"c", {ShowContainers::corner()[0]}}, {"a", {}}};
    ContainerSets::saveVertical(scenes, vertical);
    auto stored = ContainerSets::load(ContainerSets::verticalKey);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].id, "a");
    EXPECT_EQ(stored[1].title, "C");
    EXPECT_EQ(ContainerSets::loadVertical(), vertical);
}
