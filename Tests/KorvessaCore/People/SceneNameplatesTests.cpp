// Scene nameplates through the graphics store's hook: assignments to cells, removal, the
// scene's part adjustments and layer owners.
#include <gtest/gtest.h>

#include <QString>

#include "../Graphics/StoreFixture.hpp"
#include "KorvessaCore/Graphics/ShowTextFitting.hpp"
#include "KorvessaCore/People/Nameplate.hpp"
#include "KorvessaCore/People/PeopleStore.hpp"
#include "KorvessaCore/People/SceneNameplates.hpp"

using namespace korvessa;

namespace {

struct Scene {
    test::DrivenStore graphics;
    PeopleStore people {PeopleStore::Options {graphics.defaults.get(), graphics.dir / "aside"}};
    SceneNameplates plates {*graphics.store, people};
    Scene() {
        ShowTextFitting::setMeasure([](const ShowGraphic& layer, double) { return Size {6 * layer.fontSize, 2 * layer.fontSize}; });
        plates.install();
        Person ada("ada");
        ada.name = "Ada";
        ada.title = "Host";
        people.add(ada);
    }
    ~Scene() { ShowTextFitting::setMeasure({}); }
    std::vector<ShowGraphic> frame(const std::vector<ShowContainer>& boxes) {
        return graphics.store->nameplateLayers(boxes, Rect {0, 0, 1920, 1080}, "set");
    }
};

ShowContainer box(std::string id, std::vector<StageFill> fills, ContainerFlow flow = ContainerFlow::horizontal) {
    ShowContainer b;
    b.id = std::move(id);
    b.x = 0, b.y = 0, b.w = 1, b.h = 1;
    b.fills = std::move(fills);
    b.flow = flow;
    return b;
}

} // namespace

// A source's entry in the signature carries the whole-number part of 100 times its cell's
// magnify factor: a picture a little narrower than its cell is told apart from one that fits.
TEST(SceneNameplates, TheSignatureCarriesTheWholePartOfTheMagnifyFactor) {
    Scene s;
    auto camera = box("b1", {StageFill::camera("cam1")});
    camera.people["camera"] = "ada";
    for (const double ratio : {1.15, 1.29, 2.0}) {
        SCOPED_TRACE(ratio);
        Nameplate::setPictureAspect([ratio](const StageFill&) { return std::optional<double>(1920.0 / 1080.0 / ratio); });
        const double factor = Nameplate::magnify(camera, Size {1920, 1080}, camera.fills[0]);
        ASSERT_NEAR(factor, ratio, 1e-9);
        const std::string entry = camera.fills[0].token() + std::string(rawValue(NameplateGroup::person)) +
                                  std::to_string(static_cast<long long>(factor * 100)) + "|";
        const auto sig = s.plates.signature({camera}, Rect {0, 0, 1920, 1080}, "set");
        EXPECT_NE(sig.find(entry), std::string::npos) << sig;
    }
    Nameplate::setPictureAspect({});
}

TEST(SceneNameplates, AssignedPeopleGoIntoTheirCellsAndLeaveWithTheDirectory) {
    Scene s;
    auto camera = box("b1", {StageFill::camera("cam1")});
    EXPECT_TRUE(s.frame({camera}).empty());
    auto sig = s.plates.signature({camera}, Rect {0, 0, 1920, 1080}, "set");
    EXPECT_TRUE(sig.starts_with("1||1|")) << sig;

    camera.people["camera"] = "ada";
    auto layers = s.frame({camera});
    ASSERT_FALSE(layers.empty());
    for (auto& l : layers) {
        EXPECT_EQ(l.boxID, "b1");
        EXPECT_TRUE(l.id.starts_with("nameplate.b1.camera.")) << l.id;
    }

    // The second source of a vertical box sits in the lower cell.
    auto split = box("b2", {StageFill::camera("cam1"), StageFill::screen("scr1")}, ContainerFlow::vertical);
    split.people["screen"] = "ada";
    layers = s.frame({split});
    ASSERT_FALSE(layers.empty());
    for (auto& l : layers) {
        EXPECT_TRUE(l.id.starts_with("nameplate.b2.screen.")) << l.id;
        EXPECT_LE(l.norm.y + l.norm.height, 0.5 + 1e-9);
    }
    // Slides take the slide group's design (presenter: no bar).
    EXPECT_EQ(layers.front().id, "nameplate.b2.screen.plate0");

    // An unknown id or a person without content shows nothing; removal takes the plate off.
    camera.people["camera"] = "nobody";
    EXPECT_TRUE(s.frame({camera}).empty());
    camera.people["camera"] = "ada";
    EXPECT_FALSE(s.frame({camera}).empty());
    s.people.remove("ada");
    EXPECT_TRUE(s.frame({camera}).empty());
}

TEST(SceneNameplates, PartAdjustmentsAndOwners) {
    Scene s;
    PartTweak moved {0.5, 0.5, 1};
    s.plates.setPlateLayout(moved, "set", "b1", "camera", "text", false);
    s.plates.setPlateLayout(PartTweak {std::nullopt, std::nullopt, 2}, "set", "b10", "camera", "qr", true);
    auto found = s.plates.plateTweaks("set", "b1", "camera");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 1u);
    EXPECT_EQ(found->at("text"), moved);
    EXPECT_FALSE(s.plates.plateTweaks("other", "b1", "camera"));

    // The adjustment reaches the frame: the text block is centred in the cell.
    auto camera = box("b1", {StageFill::camera("cam1")});
    camera.people["camera"] = "ada";
    auto layers = s.frame({camera});
    ASSERT_GE(layers.size(), 2u);
    EXPECT_NEAR(layers[0].norm.x + (layers[1].norm.x + layers[1].norm.width - layers[0].norm.x) / 2, 0.5, 1e-6);

    // Near-neutral is removed; the last removal leaves the map absent.
    s.plates.setPlateLayout(PartTweak {std::nullopt, std::nullopt, 1.0005}, "set", "b1", "camera", "text", false);
    EXPECT_FALSE(s.plates.plateTweaks("set", "b1", "camera"));
    s.plates.clearPlateLayouts("set", "b10", "camera");
    EXPECT_FALSE(s.graphics.store->graphics("set").plateLayouts);
    s.graphics.advance(1);
    EXPECT_FALSE(s.graphics.defaults->object(ShowGraphicsStore::documentKey)->get<std::string>().find("plateLayouts") !=
                 std::string::npos);

    using Owner = SceneNameplates::Owner;
    const std::vector<std::pair<std::string, std::optional<Owner>>> ids {
        {"nameplate.b1.camera.qr.L1", Owner {"b1", "camera", "qr.L1"}},
        {"nameplate.b1.camera.plate0", Owner {"b1", "camera", "plate0"}},
        {"nameplate.b1.camera", std::nullopt},
        {"nameplate..camera.text", std::nullopt},
        {"plate.b1.camera.text", std::nullopt},
    };
    for (auto& [id, owner] : ids) EXPECT_EQ(SceneNameplates::plateOwner(id), owner) << id;
}
