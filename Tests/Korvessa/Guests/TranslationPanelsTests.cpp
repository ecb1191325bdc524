// The guest translation panel and the host hearing panel against real translators (no lane
// ever connects: nothing here reaches a service).

#include "Korvessa/Guests/TranslationPanels.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

using namespace korvessa;

namespace {

TranslationLane::Service offline() {
    TranslationLane::Service s;
    s.mint = [](const std::string&, const std::string&, const std::string&) -> TranslateSession::Minted {
        return Error {"test.offline", ""};
    };
    s.settle = [](const std::string&, const std::string&, long long) {};
    s.socket = [](const TranslateSession::Ticket&, const std::string&) { return nullptr; };
    return s;
}

QString t(const char* key) { return QString::fromStdString(L10n::t(key)); }

} // namespace

TEST(GuestTranslatePanelTest, ReportsPairsRefusesEqualLanguagesAndFollowsTheLane) {
    test::ensureApplication();
    GuestTranslator translator(offline());
    GuestTranslatePanel panel(translator);
    panel.slot = "guest2";
    std::vector<std::optional<std::pair<std::string, std::string>>> asked;
    const Connection asking = panel.onChange.connect([&](const std::string& slot, auto pair) {
        EXPECT_EQ(slot, "guest2");
        asked.push_back(pair);
    });
    std::vector<float> levels;
    const Connection levelling = panel.onLevel.connect([&](const std::string&, float v) { levels.push_back(v); });

    selectLanguage(panel.from, "de");
    selectLanguage(panel.to, "de");
    panel.toggle->click();
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(panel.status->text(), t("guest.tr.same"));
    EXPECT_FALSE(panel.status->isHidden());
    selectLanguage(panel.to, "no-such-code");  // leaves the selection
    EXPECT_EQ(panel.to->currentData().toString(), "de");
    selectLanguage(panel.to, "fr");
    panel.toggle->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(std::string("de"), std::string("fr")));

    // A running lane: menus locked on its languages, the toggle stops; empty lines hidden.
    panel.show({true, false, "Connecting…", "", "Hallo", "en", "tr"});
    EXPECT_FALSE(panel.from->isEnabled());
    EXPECT_EQ(panel.from->currentData().toString(), "en");
    EXPECT_EQ(panel.to->currentData().toString(), "tr");
    EXPECT_EQ(panel.toggle->text(), t("guest.tr.stop"));
    EXPECT_TRUE(panel.heard->isHidden());
    EXPECT_EQ(panel.said->text(), QString::fromUtf8("→ Hallo"));
    panel.toggle->click();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], std::nullopt);

    panel.level->setValue(256);
    EXPECT_EQ(panel.levelValue->text(), "26%");
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_FLOAT_EQ(levels[0], 0.256f);
    translator.setOriginalLevel("guest2", 0.2f);
    panel.show({});
    EXPECT_EQ(panel.level->value(), 200);
    EXPECT_EQ(levels.size(), 1u);  // showing reports nothing
    EXPECT_TRUE(panel.from->isEnabled());
    EXPECT_EQ(panel.toggle->text(), t("guest.tr.start"));
}

TEST(HostHearingPanelTest, SetsTheHostLanguageAndReportsTargetsButNeverWhileShowing) {
    test::ensureApplication();
    UserDefaults::standard().remove(HostTranslator::languageKey);
    HostTranslator translator(offline());
    HostHearingPanel panel(translator);
    panel.slot = "guest1";
    std::vector<std::optional<std::string>> asked;
    const Connection asking = panel.onChange.connect([&](const std::string&, std::optional<std::string> target) { asked.push_back(target); });

    EXPECT_EQ(panel.from->currentData().toString(), "tr");
    panel.show(translator.state("guest1"));
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(panel.original->isChecked());

    // On the original segment a menu change reports no target but keeps the choices.
    selectLanguage(panel.to, "de");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), std::nullopt);
    EXPECT_EQ(UserDefaults::standard().string(HostHearingPanel::targetKey), "de");

    panel.translated->click();
    EXPECT_EQ(asked.back(), "de");

    // The same language both ways goes back to the original voice.
    selectLanguage(panel.from, "de");
    EXPECT_EQ(translator.hostLanguage(), "de");
    EXPECT_EQ(asked.back(), std::nullopt);
    EXPECT_TRUE(panel.original->isChecked());
    EXPECT_EQ(panel.status->text(), t("guest.tr.same"));

    const auto before = asked.size();
    translator.setOriginalLevel("guest1", 0.5f);
    panel.show(translator.state("guest1"));
    EXPECT_EQ(panel.level->value(), 500);
    EXPECT_EQ(panel.levelValue->text(), "50%");
    EXPECT_EQ(asked.size(), before);
    panel.level->setValue(300);
    EXPECT_FLOAT_EQ(translator.originalLevel("guest1"), 0.3f);
}
