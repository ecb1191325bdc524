// The translation bar over a pane: what it shows at first, how it mirrors its owner without
// reporting back, and what its button asks for.

#include "Korvessa/TranslationPanels/TranslationBar.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

using namespace korvessa;

namespace {
// Reads the code stored with the selected item, not its visible text; a menu with no selection
// gives an empty string.
std::string code(const QComboBox* menu) { return menu->currentData().toString().toStdString(); }
} // namespace

TEST(TranslationBar, AFreshBarShowsTheStoredChoicesOrTheirDefaults) {
    test::ensureApplication();
    auto& defaults = UserDefaults::standard();
    struct Case {
        const char* name;
        std::map<std::string, std::string> stored;
        std::vector<std::string> shown;  // mic from, mic to, playback from, playback to, gender
    };
    // Without stored playback languages the pair is the microphone's turned round: speaking de to
    // fr makes playback fr to de. An unknown code such as "xx" leaves the menu on its first item,
    // tr, and the playback side follows that.
    const std::vector<Case> cases {
        {"nothing stored", {}, {"tr", "en", "en", "tr", "female"}},
        {"playback follows the microphone reversed", {{"korvessa.translate.you", "de"}, {"korvessa.translate.them", "fr"}},
         {"de", "fr", "fr", "de", "female"}},
        {"a code not in the table leaves the first item", {{"korvessa.translate.you", "xx"}, {"korvessa.translate.gender", "male"}},
         {"tr", "en", "en", "tr", "male"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bar uses the standard store, which outlives each case, so leftovers from the case
        // before are removed first.
        for (const char* key : {"korvessa.translate.you", "korvessa.translate.them", "korvessa.translate.speaker.from",
                                "korvessa.translate.speaker.to", "korvessa.translate.gender"})
            defaults.remove(key);
        for (const auto& [key, value] : c.stored) defaults.set(key, value);
        // Built only after the store is filled, because a fresh bar takes its choices from there.
        TranslationBar bar;
        EXPECT_EQ((std::vector<std::string> {code(bar.micFromMenu), code(bar.micToMenu), code(bar.playFromMenu), code(bar.playToMenu),
                                             code(bar.genderMenu)}),
                  c.shown);
        EXPECT_EQ(bar.statusLabel->text(), " ");
    }
}

TEST(TranslationBar, ItMirrorsItsOwnerQuietlyAndAsksToStartOrStop) {
    test::ensureApplication();
    TranslationBar bar;
    int changes = 0, toggles = 0;
    const Connection changing = bar.onChange.connect([&](TranslationBar&, QComboBox*) { ++changes; });
    const Connection toggling = bar.onToggle.connect([&] { ++toggles; });
    const std::vector<TranslateSession::Voice> voices {{"a", "Aoede", "female"}, {"p", "Puck", "male"}, {"c", "Charon", "male"}};
    // The values are the microphone pair, the playback pair, gender, voices, preferred voice,
    // whether translation is live, and the status. An empty status appears as a single space.
    bar.reflect({"en", "de", "de", "en", "male", voices, "Charon", false, ""});
    EXPECT_EQ(changes, 0) << "the owner's own changes are not reported";
    EXPECT_EQ(code(bar.micToMenu), "de");
    // Only voices of the chosen gender are listed, here Puck and Charon out of three. The menu's
    // data is the voice's name, not its id.
    EXPECT_EQ(bar.voiceMenu->count(), 2);
    EXPECT_EQ(code(bar.voiceMenu), "Charon");
    EXPECT_EQ(bar.statusLabel->text(), " ");

    // Outside a shown window the button does nothing; in one it asks to confirm first.
    bar.startButton->click();
    EXPECT_EQ(toggles, 0);
    EXPECT_FALSE(bar.popover->isVisible());
    bar.show();
    bar.startButton->click();
    EXPECT_TRUE(bar.popover->isVisible());
    EXPECT_EQ(toggles, 0);
    // Confirming is what sends the request; the click before it only opened the popup.
    bar.confirmStart();
    EXPECT_EQ(toggles, 1);
    EXPECT_FALSE(bar.popover->isVisible());

    // Opens the confirmation once more, so that the live state reflected next has something to
    // close.
    bar.startButton->click();
    // Puck is preferred but male, so with the gender now female he is filtered out and Aoede is
    // the only voice left.
    bar.reflect({"en", "de", "de", "en", "female", voices, "Puck", true, "Live"});
    EXPECT_FALSE(bar.popover->isVisible()) << "going live closes the confirmation";
    EXPECT_EQ(bar.voiceMenu->count(), 1);
    EXPECT_EQ(code(bar.voiceMenu), "Aoede") << "a preferred voice of the other gender gives the first";
    // Every choice is locked while translation is live.
    for (QComboBox* m : {bar.micFromMenu, bar.micToMenu, bar.playFromMenu, bar.playToMenu, bar.genderMenu, bar.voiceMenu})
        EXPECT_FALSE(m->isEnabled());
    EXPECT_EQ(bar.statusLabel->text(), "Live");
    EXPECT_EQ(bar.startButton->text(), "Stop translation");
    bar.startButton->click();
    EXPECT_EQ(toggles, 2) << "while live the button stops at once";
    // Two reflected states have altered the menus by now, and neither may have been reported as a
    // user's change.
    EXPECT_EQ(changes, 0);

    // A status longer than the line is cut at its end, in the secondary ink; the whole of it
    // stays at hand.
    bar.resize(260, bar.sizeHint().height());
    const std::string longer = "Playback translation is live. YouTube, media, and PowerPoint audio play here as translation.";
    bar.setStatus(longer);
    // U+2026 is the single ellipsis character; the text must end in it and, measured in the
    // label's own font, still fit the label's width.
    EXPECT_TRUE(bar.statusLabel->text().endsWith(QChar(0x2026))) << bar.statusLabel->text().toStdString();
    EXPECT_LE(bar.statusLabel->fontMetrics().horizontalAdvance(bar.statusLabel->text()), bar.statusLabel->width());
    EXPECT_EQ(bar.statusLabel->toolTip().toStdString(), longer);
    EXPECT_NE(bar.statusLabel->palette().color(QPalette::WindowText), bar.palette().color(QPalette::WindowText));
}
