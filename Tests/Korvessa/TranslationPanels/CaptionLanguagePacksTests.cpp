// The language pack panel: one panel at a time with its spinner and text, its completion after
// a failed and after a successful install, and the pair found by Apertium once installed.

#include "Korvessa/TranslationPanels/CaptionLanguagePacks.hpp"
#include "Korvessa/TranslationPanels/CaptionsControl.hpp"
#include "KorvessaCore/Captions/ApertiumPair.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/PackageKit.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/Eventually.hpp"
#include "Support/PrivatePackageKit.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

const test::Waiting qtWaiting {20ms, test::qtAndQueueBetween};

std::string shownText(const QWidget* panel) {
    const auto* label = panel->findChild<QLabel*>();
    return label ? label->text().toStdString() : std::string();
}

int openPanels() {
    int open = 0;
    for (const QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->findChild<QProgressBar*>()) ++open;
    return open;
}

TEST(CaptionLanguagePacks, OnePanelAtATimeAndDoneAfterAFailedInstall) {
    if (!test::PrivatePackageKit::available()) GTEST_SKIP() << "packagekitd, polkitd or dbus-daemon is not installed";
    test::ensureApplication();
    // PackageKit's dummy backend has vips-doc available but trusts none of its packages.
    test::PrivatePackageKit daemon;
    ASSERT_TRUE(daemon.start("dummy"));
    CaptionLanguagePacks packs(std::make_shared<PackageKit>(daemon.address()),
                               [](const std::string&, const std::string& to) -> std::optional<std::string> {
                                   return to == "de" ? "no-such-package" : "vips-doc";
                               });

    std::vector<bool> answers;
    packs.checkInstallable("en", "fr", [&](bool yes) { answers.push_back(yes); });
    packs.checkInstallable("en", "de", [&](bool yes) { answers.push_back(yes); });
    ASSERT_TRUE(test::eventually([&] { return answers.size() == 2; }, 30s, qtWaiting));
    EXPECT_EQ(answers, (std::vector<bool> {true, false}));

    int firstDone = 0, secondDone = 0;
    packs.download("en", "fr", [&] { ++firstDone; });
    ASSERT_TRUE(packs.panel());
    EXPECT_TRUE(packs.panel()->isVisible());
    EXPECT_EQ(packs.panel()->windowTitle().toStdString(), L10n::t("captions.title"));
    EXPECT_EQ(shownText(packs.panel()), L10n::t("captions.pack.title", "French"));
    const auto* spinner = packs.panel()->findChild<QProgressBar*>();
    ASSERT_TRUE(spinner);
    EXPECT_EQ(spinner->minimum(), 0);
    EXPECT_EQ(spinner->maximum(), 0) << "a spinner without steps";

    // A second download replaces the first panel; a code without a name shows as itself.
    packs.download("en", "zz", [&] { ++secondDone; });
    EXPECT_EQ(openPanels(), 1);
    EXPECT_EQ(shownText(packs.panel()), L10n::t("captions.pack.title", "zz"));

    // The refused installs end both; whichever panel is open then closes.
    ASSERT_TRUE(test::eventually([&] { return firstDone == 1 && secondDone == 1; }, 60s, qtWaiting));
    EXPECT_FALSE(packs.panel());
    EXPECT_EQ(openPanels(), 0);
}

TEST(CaptionLanguagePacks, TickingAMissingPairInstallsItAndApertiumFindsIt) {
    test::ensureApplication();
    // Apertium's list of pairs as this machine would give it: English-Spanish only, until
    // PackageKit's install adds French-Spanish under its older two-letter name.
    const auto bin = test::makeTempDir("apertium-bin");
    const auto pairs = bin / "pairs";
    std::ofstream(pairs) << "eng-spa\nspa-eng\n";
    const auto tool = bin / "apertium";
    std::ofstream(tool) << "#!/bin/sh\n[ \"$1\" = -l ] && cat '" << pairs.string() << "'\n";
    ::chmod(tool.c_str(), 0755);
    ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
    ApertiumPair::rescan();

    test::PrivatePackageKit daemon;
    const auto answered = bin / "answered";
    ASSERT_TRUE(daemon.startStandIn(pairs.string(), answered.string(), {"apertium-fr-es=fr-es"}));
    auto defaults = std::make_unique<UserDefaults>(test::makeTempDir("packs") / "defaults.json", "");
    struct Studio final : CaptionsControl::Studio {
        explicit Studio(std::string address) : address(std::move(address)) {}
        void setVoice(CaptionsControl::Voice) override {}
        bool translationRunning() override { return false; }
        std::unique_ptr<CaptionLanguagePacks> languagePacks() override {
            return std::make_unique<CaptionLanguagePacks>(std::make_shared<PackageKit>(address));
        }
        std::string address;
    };
    LiveCaptions::Environment environment;
    environment.defaults = defaults.get();
    auto control = CaptionsControl::make(LiveCaptions::make(std::move(environment)), *defaults,
                                         std::make_unique<Studio>(daemon.address()));
    std::vector<std::string> statuses;
    Connections links;
    links += control->onStatus.connect([&](const std::string& text) { statuses.push_back(text); });

    defaults->set("korvessa.captions.language", "fr-FR");
    EXPECT_FALSE(control->canTranslate("es"));
    control->setSubtitleLanguage("es", true);
    ASSERT_TRUE(test::eventually([&] { return control->languagePacks().panel() != nullptr; }, 30s, qtWaiting));
    EXPECT_EQ(shownText(control->languagePacks().panel()), L10n::t("captions.pack.title", "Spanish"));
    EXPECT_EQ(openPanels(), 1);
    std::ofstream(answered) << "yes\n";  // the user authorizes the install
    ASSERT_TRUE(test::eventually([&] { return control->languagePacks().panel() == nullptr; }, 60s, qtWaiting));
    EXPECT_TRUE(ApertiumPair::installed("fr", "es"));
    EXPECT_TRUE(control->canTranslate("es"));
    EXPECT_TRUE(statuses.empty()) << statuses.front();

    // Now installed, the pair is not offered again; German has no package at all.
    control->setSubtitleLanguage("es", false);
    control->setSubtitleLanguage("es", true);
    control->setSubtitleLanguage("de", true);
    EXPECT_EQ(statuses, std::vector<std::string> {L10n::t("captions.translate.unsupported")});
    EXPECT_FALSE(control->languagePacks().panel());
}

} // namespace
