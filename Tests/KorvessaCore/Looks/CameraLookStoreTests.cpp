#include "KorvessaCore/Looks/CameraLooks.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace korvessa;

namespace {

struct Fixture {
    std::filesystem::path folder = test::makeTempDir("looks");
    UserDefaults defaults {folder / "defaults.json", ""};
    NotificationCenter center;

    std::unique_ptr<CameraLooks> store(std::shared_ptr<LookPortrait> portrait = nullptr) {
        CameraLooks::Options options;
        options.defaults = &defaults;
        options.center = &center;
        options.asideFolder = folder / "aside";
        options.processing.portrait = std::move(portrait);
        return std::make_unique<CameraLooks>(options);
    }
    nlohmann::json stored() {
        auto value = defaults.object(CameraLooks::looksKey);
        return value ? nlohmann::json::parse(value->get<std::string>()) : nlohmann::json();
    }
};

struct RecordingPortrait : LookPortrait {
    std::vector<std::string> calls;
    void ensureActive(const std::string& path) override { calls.push_back("on " + path); }
    PixelBuffer process(const PixelBuffer& buffer) override { return buffer; }
    void deactivate() override { calls.push_back("off"); }
};

} // namespace

TEST(CameraLookModel, DerivedPropertiesAndPresets) {
    CameraLook look;
    EXPECT_TRUE(look.isNeutral());
    EXPECT_FALSE(look.hasActiveFilter());
    look.brightness = 0.05;
    EXPECT_FALSE(look.isNeutral());
    EXPECT_FALSE(look.hasActiveFilter());
    CameraLook portraitNoPath;
    portraitNoPath.portraitEnabled = true;
    EXPECT_TRUE(portraitNoPath.isNeutral());

    CameraLook base;
    base.teeth = 0.5;
    base.backdrop = CameraBackdrop::blur;
    const CameraLook mono = applied(CameraLookPreset::mono, base);
    EXPECT_EQ(mono.saturation, 0);
    EXPECT_EQ(mono.contrast, 1.15);
    EXPECT_EQ(mono.teeth, 0.5);
    EXPECT_EQ(mono.backdrop, CameraBackdrop::blur);
    EXPECT_EQ(applied(CameraLookPreset::beautify, base).teeth, 0.35);
    EXPECT_FALSE(fromRawValue<CameraLookPreset>("Mono"));
}

TEST(CameraLookModel, JSONDecoding) {
    struct Case {
        const char* json;
        bool decodes;
    };
    const Case cases[] = {
        {R"({"backdrop":"blur"})", true},
        {R"({"backdrop":null,"blur":0.9,"unknown":3})", true},
        {R"({"backdrop":"fog"})", false},
        {R"({"chromaScreen":"red"})", false},
        {R"({"smooth":"0.5"})", false},
        {R"({"autoLight":1})", false},
        {R"([1,2])", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CameraLook::fromJSON(nlohmann::json::parse(c.json)).has_value(), c.decodes) << c.json;
    const auto blur = CameraLook::fromJSON(nlohmann::json::parse(R"({"backdrop":"blur"})"));
    CameraLook expected;
    expected.backdrop = CameraBackdrop::blur;
    EXPECT_EQ(*blur, expected);

    CameraLook full;
    full.warmth = -0.3;
    full.chromaScreen = ChromaScreen::blue;
    full.portraitPath = "/p.png";
    full.autoFrame = true;
    EXPECT_EQ(full.toJSON().size(), 19u);
    EXPECT_EQ(CameraLook::fromJSON(full.toJSON()), full);

    const auto noFrame = nlohmann::json::parse(R"({"name":"a","look":{}})");
    EXPECT_FALSE(SavedCameraLook::fromJSON(noFrame));
}

TEST(CameraLookStore, SetStoresNonNeutralLooksWritesAllAndPostsAfterTheWrite) {
    Fixture f;
    auto looks = f.store();
    CameraLook a;
    a.smooth = 0.4;
    looks->set(a, "cam1");
    std::string posted;
    bool writtenWhenPosted = false;
    auto observer = f.center.addObserver(CameraLooks::didChangeNotification, nullptr, nullptr, [&](const Notification& n) {
        posted = n.userInfo.value("id", "");
        writtenWhenPosted = f.stored().contains("cam2");
    });
    CameraLook b;
    b.backdrop = CameraBackdrop::chroma;
    looks->set(b, "cam2");
    EXPECT_EQ(posted, "cam2");
    EXPECT_TRUE(writtenWhenPosted);
    EXPECT_EQ(f.stored().size(), 2u);

    CameraLook neutral;
    neutral.blur = 0.9;
    looks->set(neutral, "cam2");
    EXPECT_EQ(looks->look("cam2").blur, 0.6);
    EXPECT_FALSE(f.stored().contains("cam2"));
    // A fresh store reads what was written.
    EXPECT_EQ(f.store()->look("cam1").smooth, 0.4);
}

TEST(CameraLookStore, ToggleRemembersStrengthsAndFlags) {
    Fixture f;
    auto looks = f.store();
    CameraLook look;
    look.smooth = 0.3;
    looks->set(look, "c");
    looks->toggle(CameraEffect::smooth, "c");
    EXPECT_EQ(looks->look("c").smooth, 0);
    looks->toggle(CameraEffect::smooth, "c");
    EXPECT_EQ(looks->look("c").smooth, 0.3);
    looks->toggle(CameraEffect::smooth, "d");
    EXPECT_EQ(looks->look("d").smooth, 0.6);
    looks->toggle(CameraEffect::teeth, "d");
    EXPECT_EQ(looks->look("d").teeth, 0.8);
    looks->toggle(CameraEffect::autoFrame, "d");
    EXPECT_TRUE(looks->look("d").autoFrame);
    looks->toggle(CameraEffect::autoFrame, "d");
    EXPECT_FALSE(looks->look("d").autoFrame);
}

TEST(CameraLookStore, RenameMovesLooksWithoutNotice) {
    Fixture f;
    auto looks = f.store();
    CameraLook a, b;
    a.eyes = 0.2;
    b.eyes = 0.7;
    looks->set(a, "A");
    looks->set(b, "B");
    int posts = 0;
    auto observer = f.center.addObserver(CameraLooks::didChangeNotification, nullptr, nullptr, [&](const Notification&) { ++posts; });
    looks->renameSlots({{"B", "A"}});
    EXPECT_EQ(posts, 0);
    EXPECT_EQ(f.stored().size(), 1u);
    const double eyes = looks->look("A").eyes;
    EXPECT_TRUE(eyes == 0.2 || eyes == 0.7);
    EXPECT_TRUE(looks->look("B").isNeutral());
}

TEST(CameraLookStore, OneDamagedLookIsKeptAsideAndTheRestLoad) {
    Fixture f;
    const std::string text = R"({"cam1":{"smooth":0.5},"cam2":{"backdrop":"fog"}})";
    f.defaults.set(CameraLooks::looksKey, text);
    auto looks = f.store();
    EXPECT_EQ(looks->look("cam1").smooth, 0.5);
    EXPECT_TRUE(looks->look("cam2").isNeutral());
    ASSERT_FALSE(looks->keptAside().empty());
    std::string aside;
    ASSERT_TRUE(Paths::readFile(looks->keptAside(), aside));
    EXPECT_EQ(aside, text);

    // Unreadable text: nothing loads, the text is still kept.
    Fixture g;
    g.defaults.set(CameraLooks::looksKey, std::string("{not json"));
    auto broken = g.store();
    EXPECT_TRUE(broken->look("cam1").isNeutral());
    EXPECT_FALSE(broken->keptAside().empty());
}

TEST(CameraLookStore, NonFiniteLookDoesNotOverwriteTheStoredLooks) {
    Fixture f;
    auto looks = f.store();
    CameraLook good;
    good.smooth = 0.5;
    looks->set(good, "cam1");
    CameraLook bad;
    bad.brightness = std::numeric_limits<double>::quiet_NaN();
    looks->set(bad, "cam2");
    EXPECT_EQ(f.stored().size(), 1u);
    EXPECT_EQ(f.stored()["cam1"]["smooth"], 0.5);
}

TEST(CameraLookStore, PortraitHandOff) {
    Fixture f;
    auto portrait = std::make_shared<RecordingPortrait>();
    auto looks = f.store(portrait);
    CameraLook p;
    p.portraitEnabled = true;
    p.portraitPath = "/P.png";
    looks->set(p, "a");
    looks->set(p, "a");
    p.portraitPath = "/Q.png";
    looks->set(p, "a");
    looks->set(p, "b");
    EXPECT_TRUE(looks->anyPortrait());
    p.portraitEnabled = false;
    looks->set(p, "a");
    EXPECT_EQ(portrait->calls, (std::vector<std::string> {"on /P.png", "on /Q.png", "on /Q.png", "off"}));
    EXPECT_TRUE(looks->anyPortrait());
}

TEST(CameraLookStore, SavedLooksReadBackOrEmptyWhenDamaged) {
    Fixture f;
    auto looks = f.store();
    SavedCameraLook one {"Studio", applied(CameraLookPreset::warm, {}), CellFrame {4, "FF0000", 0.5}};
    SavedCameraLook two {"Cold", {}, CellFrame {}};
    looks->setSavedLooks({one, two});
    EXPECT_EQ(looks->savedLooks(), (std::vector<SavedCameraLook> {one, two}));
    f.defaults.set(CameraLooks::savedLooksKey, std::string(R"([{"name":"a","look":{}}])"));
    EXPECT_TRUE(looks->savedLooks().empty());
}
