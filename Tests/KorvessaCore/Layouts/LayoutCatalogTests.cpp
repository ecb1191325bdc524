#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "KorvessaCore/Layouts/LayoutCatalog.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "Platform/UserDefaults.hpp"

using namespace korvessa;

namespace {

std::vector<std::string> ids(const std::vector<CatalogLayout>& layouts) {
    std::vector<std::string> out;
    for (const auto& l : layouts) out.push_back(l.id);
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

class LayoutCatalogTest : public ::testing::Test {
protected:
    void SetUp() override { AppLanguage::setCurrent(AppLanguage::en); }
};

} // namespace

TEST_F(LayoutCatalogTest, ShippedDocumentIsWellFormed) {
    const auto json = nlohmann::json::parse(LayoutCatalog::documentText());
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json["layouts"].size(), 85u);
    const auto& categories = LayoutCatalog::categories();
    const auto& layouts = LayoutCatalog::layouts();
    ASSERT_EQ(categories.size(), 9u);
    ASSERT_EQ(layouts.size(), 85u);
    EXPECT_EQ(categories[0].id, "gamer");
    EXPECT_EQ(categories[2].names[5], "اجتماعات وZoom");
    EXPECT_EQ(categories[8].symbol, "square.grid.2x2");
    std::map<std::string, int> perCategory;
    std::set<std::string> seen;
    int slots = 0, circles = 0, rounded = 0;
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.id);
        EXPECT_TRUE(seen.insert(layout.id).second);
        EXPECT_EQ(layout.id.substr(0, layout.id.find('.')), layout.category);
        EXPECT_TRUE(LayoutCatalog::category(layout.category));
        ++perCategory[layout.category];
        ASSERT_EQ(layout.names.size(), 6u);
        for (const auto& name : layout.names) EXPECT_FALSE(name.empty());
        ASSERT_EQ(layout.sizes.size(), 4u);
        for (const auto& canvas : LayoutCatalog::canvasAspects) {
            auto it = layout.sizes.find(canvas.name);
            ASSERT_NE(it, layout.sizes.end()) << canvas.name;
            ASSERT_EQ(it->second.size(), layout.roles.size()) << canvas.name;
            std::multiset<std::string> roles(layout.roles.begin(), layout.roles.end()), placed;
            for (const auto& slot : it->second) {
                placed.insert(slot.role);
                ++slots;
                EXPECT_GE(slot.x, 0);
                EXPECT_GE(slot.y, 0);
                EXPECT_GT(slot.w, 0.05);
                EXPECT_GT(slot.h, 0.05);
                EXPECT_LE(slot.x + slot.w, 1 + 1e-9) << slot.role;
                EXPECT_LE(slot.y + slot.h, 1 + 1e-9) << slot.role;
                if (slot.mask != ShowImageMask::none) {
                    EXPECT_TRUE(slot.overlay);
                    circles += slot.mask == ShowImageMask::circle;
                    rounded += slot.mask == ShowImageMask::rounded;
                    if (layout.id != "social.selfie-chat") {
                        EXPECT_EQ(slot.border, 3);
                        EXPECT_EQ(slot.shadow, 0.35);
                    }
                }
            }
            EXPECT_EQ(placed, roles) << canvas.name;
            // Boxes that do not float over others never overlap each other.
            for (std::size_t i = 0; i < it->second.size(); ++i)
                for (std::size_t j = i + 1; j < it->second.size(); ++j) {
                    const auto &a = it->second[i], &b = it->second[j];
                    if (a.overlay || b.overlay) continue;
                    const double w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
                    const double h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
                    EXPECT_FALSE(w > 1e-6 && h > 1e-6) << canvas.name << " " << a.role << " " << b.role;
                }
        }
    }
    EXPECT_EQ(slots, 940);
    EXPECT_EQ(circles, 60);
    EXPECT_EQ(rounded, 52);
    EXPECT_EQ(perCategory, (std::map<std::string, int> {{"basic", 10}, {"gamer", 13}, {"academic", 9}, {"meeting", 10},
                                                         {"multicam", 14}, {"presentation", 9}, {"social", 7},
                                                         {"creative", 6}, {"medical", 7}}));
}

TEST_F(LayoutCatalogTest, TellingRows) {
    auto split = LayoutCatalog::layout("basic.split");
    ASSERT_TRUE(split);
    EXPECT_EQ(split->names[1], "Duriz ve kamera yan yana");
    EXPECT_EQ(split->sizes["16:9"][1], (CatalogSlot {"cam1", 0.5017, 0, 0.4983, 1}));
    for (const char* canvas : {"4:3", "1:1", "9:16"})
        EXPECT_EQ(split->sizes[canvas][0], (CatalogSlot {"screen1", 0, 0.503, 1, 0.497})) << canvas;
    auto pip = LayoutCatalog::layout("basic.pip-br");
    CatalogSlot corner {"cam1", 0.645, 0.0141, 0.33, 0.1044, false, ShowImageMask::rounded, 3, 0.35, true};
    EXPECT_EQ(pip->sizes["9:16"][1], corner);
    EXPECT_EQ(pip->sizes["4:3"][1].x, 0.7172);
    auto facecam = LayoutCatalog::layout("gamer.facecam-br");
    EXPECT_EQ(facecam->names[0], "Game and facecam, bottom right");
    EXPECT_EQ(facecam->sizes["16:9"][1], (CatalogSlot {"cam1", 0.8359, 0.025, 0.15, 0.2667, false, ShowImageMask::circle, 3, 0.35, true}));
    auto notes = LayoutCatalog::layout("basic.screen-cam-notes");
    EXPECT_EQ(notes->roles, (std::vector<std::string> {"screen1", "web", "cam1"}));
    EXPECT_EQ(notes->sizes["4:3"][1].role, "cam1");
    EXPECT_FALSE(LayoutCatalog::layout("basic.nothing"));
}

TEST_F(LayoutCatalogTest, MalformedDocumentsDegrade) {
    EXPECT_TRUE(CatalogDocument::parse("not json").layouts.empty());
    EXPECT_TRUE(CatalogDocument::parse("[1,2]").categories.empty());
    auto doc = CatalogDocument::parse(R"({
      "roles": {"cam": ["Cam"]},
      "categories": [{"id": "a", "n": ["A"]}, {"id": 3, "n": []}, {"n": ["B"]}],
      "layouts": [
        {"id": "a.one", "c": "a", "n": ["One"], "sizes": {"16:9": [{"r": "cam1", "x": 0, "y": 0, "w": 1, "h": 1, "fit": 1, "m": "oval"},
                                                                   {"r": "cam2", "x": "0", "y": 0, "w": 1, "h": 1}],
                                                           "1:1": [{"x": 0}]}},
        {"id": "a.two", "c": "a", "n": ["Two"], "sizes": {"16:9": 3}},
        {"id": "a.three", "c": "a", "n": [1], "sizes": {}},
        {"id": "a.four", "c": "a", "n": ["Four"]}
      ]})");
    ASSERT_EQ(doc.categories.size(), 1u);
    EXPECT_EQ(doc.categories[0].symbol, "square.grid.2x2");
    ASSERT_EQ(doc.layouts.size(), 1u);
    const auto& one = doc.layouts[0];
    ASSERT_EQ(one.sizes.at("16:9").size(), 1u);
    EXPECT_TRUE(one.sizes.at("16:9")[0].fit);
    EXPECT_EQ(one.sizes.at("16:9")[0].mask, ShowImageMask::none);
    EXPECT_TRUE(one.sizes.at("1:1").empty());
    EXPECT_TRUE(one.slotsForAspect(1).empty());
    EXPECT_EQ(one.slotsForAspect(4.0 / 3).size(), 1u);
}

TEST_F(LayoutCatalogTest, CanvasRolesAndOrdinals) {
    struct Case {
        double aspect;
        const char* canvas;
    };
    const double midpoint = std::sqrt(16.0 / 9 * 4.0 / 3);
    const Case cases[] = {{1.7778, "16:9"}, {1.5, "4:3"}, {0.5, "9:16"}, {0.05, "16:9"}, {0, "16:9"}, {std::nan(""), "16:9"},
                          {midpoint, "16:9"}, {1.1, "1:1"}};
    for (const auto& c : cases) EXPECT_EQ(LayoutCatalog::canvas(c.aspect), c.canvas) << c.aspect;
    EXPECT_EQ((CatalogSlot {"cam2"}).ordinal(), 2);
    EXPECT_EQ((CatalogSlot {"slide"}).ordinal(), 1);
    EXPECT_EQ((CatalogSlot {"cam1x"}).ordinal(), 1);
    EXPECT_EQ(catalogRoleKind("cam12"), CatalogRoleKind::cam);
    EXPECT_EQ(catalogRoleKind("slide"), CatalogRoleKind::slide);
    EXPECT_FALSE(catalogRoleKind("camera1"));
    EXPECT_EQ(LayoutCatalog::roleTitle("cam2"), "Camera 2");
    EXPECT_EQ(LayoutCatalog::roleTitle("cam1"), "Camera");
    EXPECT_EQ(LayoutCatalog::roleTitle("elem1"), "Web video");
    EXPECT_EQ(LayoutCatalog::roleTitle("elem2"), "Web video");
    EXPECT_EQ(LayoutCatalog::roleTitle("game3"), "Game 3");
    EXPECT_EQ(LayoutCatalog::roleTitle("xyz"), "xyz");
    AppLanguage::setCurrent(AppLanguage::tr);
    EXPECT_EQ(LayoutCatalog::roleTitle("screen2"), "Duriz 2");
    AppLanguage::setCurrent(AppLanguage::ar);
    EXPECT_EQ(LayoutCatalog::roleTitle("dicom"), "DICOM");
}

TEST_F(LayoutCatalogTest, Search) {
    auto all = ids(LayoutCatalog::search("", std::nullopt, std::nullopt));
    EXPECT_EQ(all.size(), 85u);
    auto twoCams = ids(LayoutCatalog::search("2 kamera", std::nullopt, std::nullopt));
    for (const auto& layout : LayoutCatalog::layouts()) {
        const auto cams = std::count_if(layout.roles.begin(), layout.roles.end(), [](const std::string& r) { return r.starts_with("cam"); });
        if (cams == 2) {
            EXPECT_TRUE(contains(twoCams, layout.id)) << layout.id;
        }
    }
    auto zoom = ids(LayoutCatalog::search("zoom", std::nullopt, std::nullopt));
    EXPECT_TRUE(contains(zoom, "meeting.gallery"));
    EXPECT_EQ(LayoutCatalog::search("İş", std::nullopt, std::nullopt), LayoutCatalog::search("is", std::nullopt, std::nullopt));
    EXPECT_EQ(LayoutCatalog::normalized("İş Çağrı ÉCRAN Ｗｅｂ"), "is cagri ecran web");
    auto basics = LayoutCatalog::search("pip, corner+kose", std::string("basic"), std::nullopt);
    EXPECT_EQ(ids(basics), (std::vector<std::string> {"basic.pip-br", "basic.pip-bl", "basic.pip-tr", "basic.pip-tl"}));
    EXPECT_TRUE(LayoutCatalog::search("pip", std::string("medical"), std::nullopt).empty());
    std::vector<CatalogLayout> pool {*LayoutCatalog::layout("gamer.tournament")};
    EXPECT_EQ(ids(LayoutCatalog::search("4 game", std::nullopt, pool)), (std::vector<std::string> {"gamer.tournament"}));
    EXPECT_TRUE(LayoutCatalog::search("4 game", std::string("basic"), pool).empty());
}

TEST_F(LayoutCatalogTest, ContainersWithOpenSources) {
    auto quad = LayoutCatalog::containers(*LayoutCatalog::layout("multicam.quad"), 16.0 / 9, {{"cam1", "cam2"}, {}, {}, {}});
    ASSERT_EQ(quad.size(), 4u);
    EXPECT_EQ(quad[0].fills, std::vector<StageFill> {StageFill::camera("cam1")});
    EXPECT_EQ(quad[1].fills, std::vector<StageFill> {StageFill::camera("cam2")});
    EXPECT_TRUE(quad[2].fills.empty());
    EXPECT_EQ(quad[2].title, "Camera 3");
    EXPECT_EQ(quad[3].title, "Camera 4");
    EXPECT_TRUE(quad[0].title.empty());
    EXPECT_EQ(quad[0].id.size(), 7u);
    EXPECT_EQ(quad[0].id[0], 'c');

    auto code = LayoutCatalog::containers(*LayoutCatalog::layout("academic.code-demo"), 16.0 / 9,
                                          {{}, {"app", "display"}, {"app"}, {}});
    EXPECT_EQ(code[0].fills, std::vector<StageFill> {StageFill::screen("display")});
    EXPECT_EQ(code[1].fills, std::vector<StageFill> {StageFill::screen("app")});
    code = LayoutCatalog::containers(*LayoutCatalog::layout("academic.code-demo"), 16.0 / 9, {{}, {"app"}, {"app"}, {}});
    EXPECT_EQ(code[0].fills, std::vector<StageFill> {StageFill::screen("app")});
    EXPECT_TRUE(code[1].fills.empty());
    EXPECT_EQ(code[1].title, "Screen 2");

    auto versus = LayoutCatalog::containers(*LayoutCatalog::layout("gamer.split-screen"), 16.0 / 9, {{}, {"D", "A", "B"}, {"A", "B"}, {}});
    EXPECT_EQ(versus[0].fills, std::vector<StageFill> {StageFill::screen("A")});
    EXPECT_EQ(versus[1].fills, std::vector<StageFill> {StageFill::screen("B")});

    // Masks and cell frames go under the chosen source's token; the box keeps the slot's place.
    auto bubble = LayoutCatalog::containers(*LayoutCatalog::layout("gamer.facecam-br"), 16.0 / 9, {{"cam1"}, {"scr1"}, {"scr1"}, {}});
    ASSERT_EQ(bubble.size(), 2u);
    EXPECT_EQ(bubble[0].fills, std::vector<StageFill> {StageFill::screen("scr1")});
    EXPECT_EQ(bubble[1].masks.at("camera"), ShowImageMask::circle);
    EXPECT_EQ(bubble[1].cellFrames.at("camera"), (CellFrame {3, "FFFFFF", 0.35}));
    EXPECT_EQ(bubble[1].rect(), (Rect {0.8359, 0.025, 0.15, 0.2667}));

    auto dicom = LayoutCatalog::containers(*LayoutCatalog::layout("medical.rounds"), 9.0 / 16, {});
    ASSERT_EQ(dicom.size(), 4u);
    EXPECT_EQ(dicom[0].fills, std::vector<StageFill> {StageFill::media()});
    EXPECT_EQ(dicom[2].fills, std::vector<StageFill> {StageFill::conference()});
    EXPECT_EQ(dicom[3].title, "Camera");
}

TEST_F(LayoutCatalogTest, RecentAndFavourites) {
    UserDefaults::standard().remove(LayoutFavorites::recentKey);
    UserDefaults::standard().remove(LayoutFavorites::favoritesKey);
    LayoutFavorites::noteUsed("a");
    LayoutFavorites::noteUsed("a");
    EXPECT_EQ(LayoutFavorites::recent(), std::vector<std::string> {"a"});
    for (const char* id : {"b", "c", "d", "e", "f", "g", "h", "i"}) LayoutFavorites::noteUsed(id);
    auto recent = LayoutFavorites::recent();
    EXPECT_EQ(recent.size(), 8u);
    EXPECT_EQ(recent.front(), "i");
    EXPECT_EQ(recent.back(), "b");
    EXPECT_TRUE(LayoutFavorites::toggle("x"));
    EXPECT_TRUE(LayoutFavorites::toggle("y"));
    EXPECT_FALSE(LayoutFavorites::toggle("x"));
    EXPECT_EQ(LayoutFavorites::favorites(), std::vector<std::string> {"y"});
    EXPECT_EQ(UserDefaults::standard().object(LayoutFavorites::favoritesKey), nlohmann::json::array({"y"}));
}
