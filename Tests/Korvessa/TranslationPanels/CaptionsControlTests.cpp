// The captions control: on and off with the voice hand-off, the failure path of a language
// without a recogniser, the on-screen rules and the subtitle-file languages.

#include "Korvessa/TranslationPanels/CaptionsControl.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

struct Rig {
    std::unique_ptr<UserDefaults> defaults =
        std::make_unique<UserDefaults>(test::makeTempDir("captions-control") / "defaults.json", "");
    std::vector<std::string> statuses;
    int rebuilds = 0;
    CaptionsControl::Voice voice;
    std::shared_ptr<CaptionsControl> control;
    Connections links;

    Rig() {
        DispatchQueue::main();
        LiveCaptions::Environment environment;
        environment.defaults = defaults.get();
        environment.background = [](std::function<void()> work) { work(); };
        environment.recognisers = [](const std::string&) { return std::shared_ptr<SpeechRecogniser>(); };
        environment.canTranslate = [] { return true; };
        // Only English into Spanish is installed here.
        struct Studio final : CaptionsControl::Studio {
            explicit Studio(CaptionsControl::Voice& voice) : voice(voice) {}
            void setVoice(CaptionsControl::Voice v) override { voice = std::move(v); }
            bool translationRunning() override { return false; }
            bool pairInstalled(const std::string& from, const std::string& to) override { return from == "en" && to == "es"; }
            CaptionsControl::Voice& voice;
        };
        control = CaptionsControl::make(LiveCaptions::make(std::move(environment)), *defaults, std::make_unique<Studio>(voice));
        links += control->onStatus.connect([this](const std::string& text) { statuses.push_back(text); });
        links += control->onMenuChanged.connect([this] { ++rebuilds; });
    }
    std::vector<std::string> stored(const std::string& key) {
        std::vector<std::string> out;
        if (auto value = defaults->object(key); value && value->is_array())
            for (const auto& entry : *value) out.push_back(entry.get<std::string>());
        return out;
    }
};

} // namespace

TEST(CaptionsControl, TheDefaultTurkishHasNoRecogniserSoCaptionsTurnOffAgain) {
    Rig rig;
    rig.control->setCaptions(true);
    EXPECT_TRUE(rig.defaults->boolValue("korvessa.captions.on"));
    EXPECT_TRUE(rig.voice) << "the desk hands the voice over while captions are on";
    EXPECT_EQ(rig.statuses.back(), L10n::t("captions.on"));
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return !rig.defaults->boolValue("korvessa.captions.on"); }, 10s));
    EXPECT_EQ(LiveCaptions::language(*rig.defaults), "tr-TR");
    EXPECT_NE(std::find(rig.statuses.begin(), rig.statuses.end(), L10n::t("captions.unavailable")), rig.statuses.end());
    EXPECT_FALSE(rig.voice);
    EXPECT_FALSE(rig.control->engine().isOn());
    EXPECT_GE(rig.rebuilds, 2);
    // What it says last names the language and the ones this machine hears (PocketSphinx's
    // English model).
    EXPECT_FALSE(rig.control->hearsSpokenLanguage());
    EXPECT_EQ(rig.control->heardLanguages(), std::vector<std::string> {"en-US"});
    EXPECT_EQ(rig.statuses.back(), L10n::t("captions.noRecogniser.pick", "Turkish", "English"));
    rig.defaults->set("korvessa.captions.language", "en-US");
    EXPECT_TRUE(rig.control->hearsSpokenLanguage());
    EXPECT_EQ(rig.control->missingRecogniser(), "");

    rig.control->setCaptions(false);
    EXPECT_EQ(rig.statuses.back(), L10n::t("captions.off"));
}

TEST(CaptionsControl, ScreenLinesAndSubtitleLanguages) {
    Rig rig;
    rig.defaults->set("korvessa.captions.language", "tr-TR");
    EXPECT_TRUE(rig.control->captionScreenShows(""));
    // A translation keeps the spoken line; the spoken code is never a translation.
    rig.control->setCaptionScreen("de", true);
    EXPECT_EQ(rig.stored("korvessa.captions.screen"), (std::vector<std::string> {"", "de"}));
    rig.control->setCaptionScreen("tr", true);
    EXPECT_FALSE(rig.control->captionScreenShows("tr"));
    rig.control->setCaptionScreen("en", true);
    rig.control->setCaptionScreen("fr", true);
    EXPECT_EQ(rig.stored("korvessa.captions.screen"), (std::vector<std::string> {"", "de", "en", "fr"}));
    // A fourth translation is refused.
    rig.statuses.clear();
    rig.control->setCaptionScreen("es", true);
    EXPECT_EQ(rig.statuses, std::vector<std::string> {L10n::t("captions.screen.max", 3)});
    EXPECT_EQ(rig.stored("korvessa.captions.screen"), (std::vector<std::string> {"", "de", "en", "fr"}));
    // The spoken line off leaves the translations; without translations it shows again.
    rig.control->setCaptionScreen("", false);
    EXPECT_FALSE(rig.control->captionScreenShows(""));
    for (const char* code : {"de", "en", "fr"}) rig.control->setCaptionScreen(code, false);
    EXPECT_TRUE(rig.stored("korvessa.captions.screen").empty());
    EXPECT_TRUE(rig.control->captionScreenShows(""));

    // What the settings page offers: translations from the spoken language that are installed.
    const struct {
        const char *spoken, *code;
        bool offered;
    } offers[] = {{"en-US", "es", true}, {"en-US", "de", false}, {"en-US", "en", false}, {"en-US", "", false}, {"tr-TR", "es", false}};
    for (const auto& o : offers) {
        rig.defaults->set("korvessa.captions.language", o.spoken);
        EXPECT_EQ(rig.control->canTranslate(o.code), o.offered) << o.spoken << " " << o.code;
    }

    // A pair that is not installed says so; nothing is downloaded. Ticked twice, stored once.
    rig.defaults->set("korvessa.captions.language", "en-US");
    rig.statuses.clear();
    rig.control->setSubtitleLanguage("es", true);
    rig.control->setSubtitleLanguage("es", true);
    EXPECT_TRUE(rig.statuses.empty());
    rig.control->setSubtitleLanguage("de", true);
    EXPECT_EQ(rig.statuses, std::vector<std::string> {L10n::t("captions.translate.unsupported")});
    EXPECT_EQ(rig.stored("korvessa.captions.srtLanguages"), (std::vector<std::string> {"es", "de"}));
    rig.control->setSubtitleLanguage("es", false);
    EXPECT_EQ(rig.stored("korvessa.captions.srtLanguages"), std::vector<std::string> {"de"});

    // The settings page stores its ticks itself; a newly ticked language is offered once.
    rig.statuses.clear();
    rig.defaults->set("korvessa.captions.srtLanguages", nlohmann::json::array({"de", "fr"}));
    rig.control->settingChanged("korvessa.captions.srtLanguages");
    rig.control->settingChanged("korvessa.captions.srtLanguages");
    EXPECT_EQ(rig.statuses, std::vector<std::string> {L10n::t("captions.translate.unsupported")});
    // Its captions switch turns them on through the control.
    rig.defaults->set("korvessa.captions.on", true);
    rig.control->settingChanged("korvessa.captions.on");
    EXPECT_TRUE(rig.voice);
    EXPECT_EQ(rig.statuses.back(), L10n::t("captions.on"));
    rig.defaults->set("korvessa.captions.on", false);
    rig.control->settingChanged("korvessa.captions.on");
    EXPECT_FALSE(rig.voice);
}
