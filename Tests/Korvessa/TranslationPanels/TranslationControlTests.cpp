// The studio's translation controls without a service: the stored Original level as the desk
// applies it, when the video delay lines are flushed, starts refused for a channel whose two
// languages are one, and the bars kept in step with the page.

#include "Korvessa/AudioDesk/AppPlayback.hpp"
#include "Korvessa/TranslationPanels/TranslationBar.hpp"
#include "Korvessa/TranslationPanels/TranslationControl.hpp"
#include "KorvessaCore/Translation/PlaybackSubtitles.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"

#include <gtest/gtest.h>

#include <array>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

using namespace korvessa;

namespace {

// No service: a start that got through would ask for a ticket here.
LiveTranslateDesk::Services noService(int& mints) {
    test::ensureApplication();
    DispatchQueue::bindMainThread();
    LiveTranslateDesk::Services s;
    s.mint = [&mints](const std::string&, const std::string&, const std::string&, const HttpsCancel*) -> TranslateSession::Minted {
        ++mints;
        return TranslateError {"no"};
    };
    s.drivenPump = true;
    return s;
}

QComboBox* languageMenu(const char* selected) {
    auto* menu = new QComboBox;
    for (const char* code : {"tr", "en", "de"}) menu->addItem(code, QString(code));
    menu->setCurrentIndex(menu->findData(QString(selected)));
    return menu;
}

} // namespace

TEST(TranslationControl, TheStoredOriginalLevelIsAppliedWithinZeroToOne) {
    struct Case {
        nlohmann::json stored;
        float applied;
    };
    const std::vector<Case> cases {{1.2, 1.0f}, {0.35, 0.35f}, {-0.5, 0.0f}, {"loud", 0.0f}, {nullptr, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        auto& defaults = UserDefaults::standard();
        if (c.stored.is_null()) defaults.remove("korvessa.translate.original");
        else defaults.set("korvessa.translate.original", c.stored);
        int mints = 0;
        TranslationControl control({}, noService(mints));
        EXPECT_FLOAT_EQ(control.desk().originalLevel(), c.applied);
        // Stored as it was; the slider's value goes on as the desk's level.
        EXPECT_EQ(defaults.object("korvessa.translate.original").value_or(nullptr), c.stored);
        control.originalLevelChanged(1.2);
        EXPECT_FLOAT_EQ(control.desk().originalLevel(), 1.0f);
    }
}

TEST(TranslationControl, TheDelayLinesAreFlushedUnlessTheDelayIsInForce) {
    struct Case {
        bool translating;
        double seconds;
        bool flushed;
    };
    const std::vector<Case> cases {{false, 3, true}, {true, 0.04, true}, {true, 3, false}, {true, 0.06, false}, {false, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.translating) + " " + std::to_string(c.seconds));
        int mints = 0;
        struct Flushes final : TranslationControl::Studio {
            void dub(std::span<const float>) override {}
            std::string hardwareSink() override { return {}; }
            void resetDelay() override { ++count; }
            void setMediaPictureDelay(double) override {}
            int count = 0;
        };
        const auto studio = std::make_shared<Flushes>();
        const int& flushes = studio->count;
        TranslationControl control({nullptr, studio}, noService(mints));
        AppPlayback::shared().setTranslating(c.translating);
        control.delayChanged(c.seconds);
        AppPlayback::shared().setTranslating(false);
        EXPECT_EQ(flushes, c.flushed ? 1 : 0);
    }
}

TEST(TranslationControl, AChannelWithOneLanguageTwiceIsRefusedBeforeAnythingChanges) {
    struct Case {
        const char *micFrom, *micTo, *speakerFrom, *speakerTo;
        bool microphone;
        const char* refusal;  // none: the start goes ahead
    };
    const std::vector<Case> cases {
        {"tr", "tr", "en", "tr", true, "translate.status.pairs"},
        {"tr", "en", "de", "de", true, "translate.status.pairs"},
        {"tr", "tr", "de", "de", false, "translate.status.pairs.playback"},
        {"tr", "tr", "de", "en", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.micFrom) + c.micTo + c.speakerFrom + c.speakerTo);
        UserDefaults::standard().set("korvessa.translate.you", "fr");
        int mints = 0;
        std::vector<std::string> shown;
        TranslationControl control({}, noService(mints));
        const Connection showing = control.onStatus.connect([&](const std::string& text) { shown.push_back(text); });
        QLabel status;
        std::unique_ptr<QComboBox> menus[] = {std::unique_ptr<QComboBox>(languageMenu(c.micFrom)),
                                              std::unique_ptr<QComboBox>(languageMenu(c.micTo)),
                                              std::unique_ptr<QComboBox>(languageMenu(c.speakerFrom)),
                                              std::unique_ptr<QComboBox>(languageMenu(c.speakerTo))};
        control.attachPage({&status, nullptr, nullptr, nullptr, menus[0].get(), menus[1].get(), menus[2].get(), menus[3].get(),
                            nullptr, nullptr});
        control.startTranslation(c.microphone);
        if (c.refusal) {
            EXPECT_EQ(shown, std::vector<std::string> {L10n::t(c.refusal)});
            EXPECT_EQ(status.text().toStdString(), L10n::t(c.refusal));
            EXPECT_EQ(UserDefaults::standard().string("korvessa.translate.you").value_or(""), "fr") << "nothing stored";
            EXPECT_FALSE(AppPlayback::shared().translating());
        } else {
            EXPECT_EQ(UserDefaults::standard().string("korvessa.translate.you").value_or(""), c.micFrom);
            EXPECT_TRUE(control.desk().opening() || control.desk().running() || mints > 0);
        }
        control.shutdown();
        EXPECT_FALSE(AppPlayback::shared().translating());
    }
}


// A bar's language choice goes on as the page's own (the page's rules run on it), a page change
// reaches every bar, and a subtitle change with no subtitles wanted takes the shown line away.
TEST(TranslationControl, TheBarsAndThePageStayInStep) {
    int mints = 0;
    TranslationControl control({}, noService(mints));
    std::unique_ptr<QComboBox> menus[] = {std::unique_ptr<QComboBox>(languageMenu("tr")), std::unique_ptr<QComboBox>(languageMenu("en")),
                                          std::unique_ptr<QComboBox>(languageMenu("en")), std::unique_ptr<QComboBox>(languageMenu("tr"))};
    QComboBox& speakerTo = *menus[3];
    control.attachPage({nullptr, nullptr, nullptr, nullptr, menus[0].get(), menus[1].get(), menus[2].get(), &speakerTo, nullptr, nullptr});
    std::vector<int> pageChoices;
    QObject::connect(&speakerTo, &QComboBox::activated, [&](int index) { pageChoices.push_back(index); });
    TranslationBar bar;
    control.addBar(&bar);

    // The bar's playback target: into the page's menu, then handled as the page's choice.
    bar.playToMenu->setCurrentIndex(bar.playToMenu->findData(QString("de")));
    bar.onChange(bar, bar.playToMenu);
    EXPECT_EQ(speakerTo.currentData().toString(), "de");
    EXPECT_EQ(pageChoices, std::vector<int> {speakerTo.findData(QString("de"))});
    EXPECT_EQ(UserDefaults::standard().string("korvessa.translate.speaker.to").value_or(""), "de");
    // A gender change is the page's too, but no language choice to run its rules on.
    bar.genderMenu->setCurrentIndex(bar.genderMenu->findData(QString("male")));
    bar.onChange(bar, bar.genderMenu);
    EXPECT_EQ(pageChoices.size(), 1u);

    // A page change reaches the bar once the page says so.
    menus[0]->setCurrentIndex(menus[0]->findData(QString("de")));
    EXPECT_EQ(bar.micFromMenu->currentData().toString(), "tr");
    control.choicesChanged(false);
    EXPECT_EQ(bar.micFromMenu->currentData().toString(), "de");

    auto& subtitles = PlaybackSubtitles::shared();
    auto& defaults = UserDefaults::standard();
    defaults.set(PlaybackSubtitles::enabledKey, true);
    subtitles.show("kept while subtitles are on");
    control.subtitlesChanged();
    EXPECT_TRUE(subtitles.current().has_value());
    defaults.set(PlaybackSubtitles::enabledKey, false);
    control.subtitlesChanged();
    EXPECT_FALSE(subtitles.current().has_value());
    defaults.remove(PlaybackSubtitles::enabledKey);
}

// Languages chosen elsewhere (the meeting's menus) show on the page and the bars and are what is
// stored; one the page does not offer leaves its menu, and what is stored, as they were.
TEST(TranslationControl, LanguagesChosenElsewhereReachThePageAndTheBars) {
    int mints = 0;
    TranslationControl control({}, noService(mints));
    std::unique_ptr<QComboBox> menus[] = {std::unique_ptr<QComboBox>(languageMenu("tr")), std::unique_ptr<QComboBox>(languageMenu("en")),
                                          std::unique_ptr<QComboBox>(languageMenu("en")), std::unique_ptr<QComboBox>(languageMenu("tr"))};
    control.attachPage({nullptr, nullptr, nullptr, nullptr, menus[0].get(), menus[1].get(), menus[2].get(), menus[3].get(), nullptr, nullptr});
    int activations = 0;
    for (auto& menu : menus) QObject::connect(menu.get(), &QComboBox::activated, [&](int) { ++activations; });
    TranslationBar bar;
    control.addBar(&bar);

    control.selectLanguages({"de", "tr", "fr", "en"});
    const std::array<std::string, 4> shown {"de", "tr", "en", "en"};
    const char* keys[] = {"korvessa.translate.you", "korvessa.translate.them", "korvessa.translate.speaker.from",
                          "korvessa.translate.speaker.to"};
    QComboBox* barMenus[] = {bar.micFromMenu, bar.micToMenu, bar.playFromMenu, bar.playToMenu};
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(keys[i]);
        EXPECT_EQ(menus[i]->currentData().toString().toStdString(), shown[i]);
        EXPECT_EQ(UserDefaults::standard().string(keys[i]).value_or(""), shown[i]);
        EXPECT_EQ(barMenus[i]->currentData().toString().toStdString(), shown[i]);
    }
    EXPECT_EQ(control.languages(), shown);
    EXPECT_EQ(activations, 0) << "no page rule runs on a choice made elsewhere";
}

// With no voices known, a start asks the service for them first and goes ahead without any.
TEST(TranslationControl, AStartWithoutVoicesAsksForThemThenStartsAnyway) {
    auto& defaults = UserDefaults::standard();
    defaults.remove(TranslateEndpoint::voicesKey);
    int mints = 0;
    TranslationControl control({}, noService(mints));
    control.toggle(false);
    EXPECT_EQ(mints, 0);
    EXPECT_FALSE(control.desk().opening());
    EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return mints > 0; }, std::chrono::seconds(20)));
    EXPECT_TRUE(control.voices().empty());
    control.shutdown();
}

// The voice chosen on the Translation page is the one a start asks for and stores, also while
// the settings window is closed (a start from a pane's bar); a voice menu that lists nothing
// gives the gender's own voice. A refused start still brings the meeting's strip in line.
TEST(TranslationControl, TheChosenVoiceIsUsedWhereverThePageIs) {
    struct Case {
        const char* gender;
        std::vector<const char*> listed;  // the voice menu's entries; the first is chosen
        const char* asked;
    };
    const std::vector<Case> cases {{"female", {"Kore", "Aoede"}, "Kore"}, {"male", {}, "Achird"}, {"female", {}, "Achernar"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        auto& defaults = UserDefaults::standard();
        defaults.set("korvessa.translate.voice", "Stored");
        int mints = 0;
        TranslationControl control({}, noService(mints));
        // The page's window was never shown (it is closed, or shows another page).
        QWidget window;
        auto* gender = new QComboBox(&window);
        gender->addItem("female", QString("female"));
        gender->addItem("male", QString("male"));
        gender->setCurrentIndex(gender->findData(QString(c.gender)));
        auto* voice = new QComboBox(&window);
        std::unique_ptr<QComboBox> menus[] = {std::unique_ptr<QComboBox>(languageMenu("tr")), std::unique_ptr<QComboBox>(languageMenu("en")),
                                              std::unique_ptr<QComboBox>(languageMenu("en")), std::unique_ptr<QComboBox>(languageMenu("tr"))};
        control.attachPage({nullptr, nullptr, nullptr, nullptr, menus[0].get(), menus[1].get(), menus[2].get(), menus[3].get(), gender, voice});
        for (const char* name : c.listed) voice->addItem(name, QString(name));
        voice->setVisible(voice->count() > 0);
        ASSERT_FALSE(voice->isVisible());
        EXPECT_EQ(control.selectedVoiceName(), c.asked);
        control.startTranslation(false);
        EXPECT_EQ(defaults.string("korvessa.translate.voice").value_or(""), c.asked);
        control.shutdown();
    }

    int mints = 0, meetings = 0;
    TranslationControl control({}, noService(mints));
    const Connection meeting = control.onMeetingChanged.connect([&] { ++meetings; });
    std::unique_ptr<QComboBox> menus[] = {std::unique_ptr<QComboBox>(languageMenu("tr")), std::unique_ptr<QComboBox>(languageMenu("tr")),
                                          std::unique_ptr<QComboBox>(languageMenu("en")), std::unique_ptr<QComboBox>(languageMenu("tr"))};
    control.attachPage({nullptr, nullptr, nullptr, nullptr, menus[0].get(), menus[1].get(), menus[2].get(), menus[3].get(), nullptr, nullptr});
    meetings = 0;
    control.startTranslation(true);
    EXPECT_EQ(control.status(), L10n::t("translate.status.pairs"));
    EXPECT_GE(meetings, 1) << "the meeting's strip is told of the refusal";
    EXPECT_EQ(mints, 0);
}
