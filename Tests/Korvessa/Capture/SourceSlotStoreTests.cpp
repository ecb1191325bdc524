#include "Korvessa/Capture/SourceSlotStore.hpp"

#include "KorvessaCore/Scene/ContainerSets.hpp"

#include "CaptureTestSupport.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "Platform/UserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace korvessa;
using json = nlohmann::json;

namespace {

class SourceSlotStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::clearDefaults();
    }
    static UserDefaults& defaults() { return UserDefaults::standard(); }
    static std::vector<std::string> ids(const std::vector<CameraSlotRecord>& records) {
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r.id);
        return out;
    }
    static void storeCameras(std::vector<std::string> slotIDs) {
        json list = json::array();
        for (const auto& id : slotIDs) list.push_back({{"id", id}, {"deviceID", "dev-" + id}, {"size", "1280x720"}, {"shape", 0}});
        defaults().set(SourceSlotStore::cameraSlotsKey, list);
    }
};

ShowContainer box(std::string id, std::vector<StageFill> fills) {
    ShowContainer b;
    b.id = std::move(id);
    b.x = 0.1;
    b.y = 0.1;
    b.w = 0.5;
    b.h = 0.5;
    b.fills = std::move(fills);
    return b;
}

} // namespace

TEST_F(SourceSlotStoreTest, FirstStartMigratesLegacyKeysOrDefaults) {
    auto cameras = SourceSlotStore::loadCameras();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0], (CameraSlotRecord {"cam1", "", "1920x1080", 0}));
    EXPECT_TRUE(defaults().object(SourceSlotStore::cameraSlotsKey)->is_array());
    auto screens = SourceSlotStore::loadScreens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0], (ScreenSlotRecord {"scr1", 0, std::nullopt}));
    EXPECT_FALSE(defaults().object(SourceSlotStore::screenSlotsKey)->at(0).contains("appKey"));
    EXPECT_TRUE(SourceSlotStore::loadElements().empty());

    // The legacy single-camera and single-screen settings become the first slots; an empty
    // stored list counts as missing.
    SetUp();
    defaults().set(SourceSlotStore::cameraSlotsKey, json::array());
    defaults().set(SourceSlotStore::legacyCameraDeviceKey, "usb-42");
    defaults().set(SourceSlotStore::legacyCameraSizeKey, "1280x720");
    defaults().set(SourceSlotStore::legacyCameraShapeKey, 2);
    defaults().set(SourceSlotStore::legacyScreenKey, "abc");
    EXPECT_EQ(SourceSlotStore::loadCameras(), (std::vector<CameraSlotRecord> {{"cam1", "usb-42", "1280x720", 2}}));
    EXPECT_EQ(SourceSlotStore::loadScreens().at(0).displayID, 0u);
    defaults().set(SourceSlotStore::screenSlotsKey, json::array());
    defaults().set(SourceSlotStore::legacyScreenKey, "4294967295");
    EXPECT_EQ(SourceSlotStore::loadScreens().at(0).displayID, 4294967295u);
}

TEST_F(SourceSlotStoreTest, DecodingLimitsAndMirrors) {
    storeCameras({"cam1", "cam2", "cam3", "cam4", "cam5", "cam6", "cam7"});
    EXPECT_EQ(SourceSlotStore::loadCameras().size(), 6u);
    EXPECT_EQ(defaults().object(SourceSlotStore::cameraSlotsKey)->size(), 7u);  // not trimmed in storage

    // A record without "shape" spoils the whole list: the legacy keys are migrated over it.
    defaults().set(SourceSlotStore::cameraSlotsKey,
                   json::array({{{"id", "cam1"}, {"deviceID", "a"}, {"size", "640x480"}, {"shape", 1}},
                                {{"id", "cam2"}, {"deviceID", "b"}, {"size", "640x480"}}}));
    defaults().set(SourceSlotStore::legacyCameraDeviceKey, "legacy");
    EXPECT_EQ(ids(SourceSlotStore::loadCameras()), (std::vector<std::string> {"cam1"}));
    EXPECT_EQ(SourceSlotStore::loadCameras().at(0).deviceID, "legacy");

    // Saving mirrors the first slot; an empty list leaves the mirrors alone.
    SourceSlotStore::saveCameras({{"cam1", "usb-7", "1920x1080", 1}, {"cam2", "usb-8", "640x480", 0}});
    EXPECT_EQ(defaults().string(SourceSlotStore::legacyCameraDeviceKey), "usb-7");
    EXPECT_EQ(defaults().integer(SourceSlotStore::legacyCameraShapeKey), 1);
    SourceSlotStore::saveCameras({});
    EXPECT_EQ(*defaults().object(SourceSlotStore::cameraSlotsKey), json::array());
    EXPECT_EQ(SourceSlotStore::loadCameras(), (std::vector<CameraSlotRecord> {{"cam1", "usb-7", "1920x1080", 1}}));

    json screens = json::array();
    for (int i = 1; i <= 5; ++i) screens.push_back({{"id", "scr" + std::to_string(i)}, {"displayID", 100 + i}});
    screens[1]["appKey"] = "firefox";
    defaults().set(SourceSlotStore::screenSlotsKey, screens);
    auto loaded = SourceSlotStore::loadScreens();
    ASSERT_EQ(loaded.size(), 4u);
    EXPECT_EQ(loaded[1].appKey, "firefox");
    SourceSlotStore::saveScreens(loaded);
    EXPECT_EQ(defaults().string(SourceSlotStore::legacyScreenKey), "101");
    EXPECT_FALSE(defaults().object(SourceSlotStore::screenSlotsKey)->at(0).contains("appKey"));
    defaults().set(SourceSlotStore::screenSlotsKey, json::array({{{"id", "scr1"}, {"displayID", -1}}}));
    EXPECT_EQ(SourceSlotStore::loadScreens().at(0).displayID, 101u);  // negative: undecodable, migrated

    defaults().set(SourceSlotStore::webElementsKey, json::array({{{"id", "elem1"}}, {{"id", "elem2"}, {"label", "Chat"}}}));
    auto elements = SourceSlotStore::loadElements();
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0], (WebElementRecord {"elem1", "", "", "", "0,0,1,1", "0.1,0.1,0.8,0.8"}));
    SourceSlotStore::saveElements(elements);
    EXPECT_EQ(defaults().object(SourceSlotStore::webElementsKey)->at(0).size(), 6u);
    defaults().set(SourceSlotStore::webElementsKey, json::array({{{"id", 3}}}));
    EXPECT_TRUE(SourceSlotStore::loadElements().empty());
}

TEST_F(SourceSlotStoreTest, KeysAndNumbers) {
    EXPECT_EQ(SourceSlotStore::cameraCropKey("cam1"), "korvessa.camera.crop");
    EXPECT_EQ(SourceSlotStore::cameraCropKey("cam3"), "korvessa.camera.cam3.crop");
    EXPECT_EQ(SourceSlotStore::screenCropKey("scr1"), "korvessa.screen.crop");
    EXPECT_EQ(SourceSlotStore::screenCropKey("scr2"), "korvessa.screen.scr2.crop");
    for (auto [id, number] : std::vector<std::pair<std::string, int>> {
             {"cam", 1}, {"cam0", 1}, {"cam1", 1}, {"camX", 1}, {"cam2", 2}, {"cam12", 12}, {"scr3", 1}, {"cam-3", 1}})
        EXPECT_EQ(SourceSlotStore::cameraNumber(id), number) << id;
}

TEST_F(SourceSlotStoreTest, RenumberingMovesEveryKeyAndSceneText) {
    // Slots [cam2, cam3]: cam2 becomes cam1 and cam3 becomes cam2.
    storeCameras({"cam2", "cam3"});
    defaults().set("korvessa.camera.cam2.crop", "0.1,0.1,0.5,0.5");
    defaults().set("korvessa.camera.cam3.crop", "0.2,0.2,0.6,0.6");
    defaults().set("korvessa.mix.camera2.vol", 0.25);
    defaults().set("korvessa.mix.camera3.vol", 0.75);
    defaults().set("korvessa.mix.camera3.mute", true);
    defaults().set("korvessa.mix.camera3.input", json {{"device", "usb-audio"}});

    // Scene texts written by the scene model's own codec, naming both slots in sources,
    // waiting sources, framing and people maps; a token of a slot nobody has stays.
    ShowContainer a = box("A1", {StageFill::camera("cam2"), StageFill::camera("cam3")});
    a.waiting = {StageFill::camera("cam5")};
    a.people = {{StageFill::camera("cam3").token(), "person-1"}};
    a.zoom = {{StageFill::camera("cam2").token(), 2.0}};
    ContainerSets::save({{"set1", "Interview", {a}}}, ContainerSets::setsKey);
    ContainerSets::save({{"set1", "Interview", {box("V1", {StageFill::camera("cam3")})}}}, ContainerSets::verticalKey);
    ShowContainers::save({box("L1", {StageFill::camera("cam2"), StageFill::screen("scr1")})});

    std::map<std::string, std::string> looksMoved;
    auto map = SourceSlotStore::compactCameraIDs([&](const auto& m) { looksMoved = m; });
    ASSERT_TRUE(map);
    const std::map<std::string, std::string> expected {{"cam2", "cam1"}, {"cam3", "cam2"}};
    EXPECT_EQ(*map, expected);
    EXPECT_EQ(looksMoved, expected);
    EXPECT_EQ(ids(SourceSlotStore::loadCameras()), (std::vector<std::string> {"cam1", "cam2"}));
    EXPECT_EQ(SourceSlotStore::loadCameras().at(0).deviceID, "dev-cam2");

    EXPECT_EQ(defaults().string("korvessa.camera.crop"), "0.1,0.1,0.5,0.5");
    EXPECT_EQ(defaults().string("korvessa.camera.cam2.crop"), "0.2,0.2,0.6,0.6");  // not overwritten
    EXPECT_FALSE(defaults().contains("korvessa.camera.cam3.crop"));
    EXPECT_EQ(defaults().doubleValue("korvessa.mix.camera1.vol"), 0.25);
    EXPECT_EQ(defaults().doubleValue("korvessa.mix.camera2.vol"), 0.75);
    EXPECT_TRUE(defaults().boolValue("korvessa.mix.camera2.mute"));
    EXPECT_EQ(*defaults().object("korvessa.mix.camera2.input"), (json {{"device", "usb-audio"}}));
    EXPECT_FALSE(defaults().contains("korvessa.mix.camera3.vol"));
    EXPECT_FALSE(defaults().contains("korvessa.mix.camera3.mute"));

    const auto scenes = ContainerSets::load(ContainerSets::setsKey);
    ASSERT_EQ(scenes.size(), 1u);
    const ShowContainer& moved = scenes[0].containers.at(0);
    EXPECT_EQ(moved.fills, (std::vector<StageFill> {StageFill::camera("cam1"), StageFill::camera("cam2")}));
    EXPECT_EQ(moved.waiting, (std::vector<StageFill> {StageFill::camera("cam5")}));
    EXPECT_EQ(moved.people, (std::map<std::string, std::string> {{"camera:cam2", "person-1"}}));
    EXPECT_EQ(moved.zoom, (std::map<std::string, double> {{"camera", 2.0}}));
    EXPECT_EQ(ContainerSets::load(ContainerSets::verticalKey).at(0).containers.at(0).fills,
              (std::vector<StageFill> {StageFill::camera("cam2")}));
    EXPECT_EQ(ShowContainers::load().at(0).fills,
              (std::vector<StageFill> {StageFill::camera("cam1"), StageFill::screen("scr1")}));
    EXPECT_EQ(defaults().string(ShowContainers::legacyKey)->find("camera:cam2"), std::string::npos);
}

TEST_F(SourceSlotStoreTest, RenumberingOrderAndNoOps) {
    struct Case {
        std::vector<std::string> stored;
        std::optional<std::map<std::string, std::string>> map;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {{"cam1", "cam3"}, std::map<std::string, std::string> {{"cam1", "cam1"}, {"cam3", "cam2"}}, {"cam1", "cam2"}},
        {{"cam3", "cam1"}, std::map<std::string, std::string> {{"cam1", "cam1"}, {"cam3", "cam2"}}, {"cam1", "cam2"}},
        // Every id maps to itself: nothing is written, not even the sorted order.
        {{"cam2", "cam1"}, std::nullopt, {"cam2", "cam1"}},
        {{"camX", "cam4"}, std::map<std::string, std::string> {{"camX", "cam1"}, {"cam4", "cam2"}}, {"cam1", "cam2"}},
    };
    for (const auto& c : cases) {
        SetUp();
        storeCameras(c.stored);
        const auto before = defaults().dictionaryRepresentation();
        EXPECT_EQ(SourceSlotStore::compactCameraIDs([](const auto&) {}), c.map);
        EXPECT_EQ(ids(SourceSlotStore::loadCameras()), c.after);
        if (!c.map) {
            EXPECT_EQ(defaults().dictionaryRepresentation(), before);
        }
    }
    SetUp();
    EXPECT_EQ(SourceSlotStore::compactCameraIDs(), std::nullopt);  // nothing stored
    EXPECT_TRUE(defaults().dictionaryRepresentation().empty());

    const std::map<std::string, std::string> map {{"cam1", "cam1"}, {"cam3", "cam2"}, {"cam2", "cam1"}};
    EXPECT_EQ(SourceSlotStore::renumberCameraTokens("camera:cam1+camera:cam3+camera:cam9+camera+camera:cam2", map),
              "camera+camera:cam2+camera:cam9+camera+camera");
    EXPECT_EQ(SourceSlotStore::renumberCameraTokens("no cameras here", map), "no cameras here");
}
