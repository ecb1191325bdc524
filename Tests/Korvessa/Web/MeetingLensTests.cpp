// The meeting tab's translation popup and the studio's rules around it, and the lens window over
// views other than web pages: a camera's frames reach it through the monitor's lens feed, which
// moves with the lens from one camera to another; other views stay live under a still mouse.

#include "Korvessa/Capture/CameraMonitor.hpp"
#include "Korvessa/Web/ConferenceDeck.hpp"
#include "Korvessa/Web/ConferencePicture.hpp"
#include "Korvessa/Web/MeetingTranslation.hpp"
#include "Korvessa/Web/WebDeck.hpp"
#include "Korvessa/Web/PanelLens.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace korvessa {
namespace {

using Languages = ConferenceDeck::Languages;

struct FakeTranslator final : MeetingTranslator {
    void start(const Languages& languages) override {
        started.push_back(languages);
        on = true;
    }
    void stop() override {
        ++stops;
        on = false;
    }
    bool running() const override { return on; }
    std::string status() const override { return said; }
    bool takesSound() const override { return takes; }
    std::vector<Languages> started;
    int stops = 0;
    bool on = false, takes = false;
    std::string said;
};

class MeetingMenus : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        AppLanguage::setCurrent(AppLanguage::en);
        for (const char* key : {"korvessa.translate.you", "korvessa.translate.them", "korvessa.translate.speaker.from",
                                "korvessa.translate.speaker.to"})
            UserDefaults::standard().remove(key);
    }
    // The operator picks `code` in menu `index` (0 you-from, 1 you-to, 2 meeting-from, 3 meeting-to).
    static void pick(ConferenceDeck& deck, int index, const char* code) {
        QComboBox* menu = deck.languageMenu(index);
        menu->setCurrentIndex(menu->findData(QString::fromLatin1(code)));
        Q_EMIT menu->activated(menu->currentIndex());
    }
    static std::string status(ConferenceDeck& deck) { return deck.translateStatus()->text().toStdString(); }
};

// Picking languages: a row of one language moves its to-menu on (after the last, the first); the
// meeting's direction mirrors the operator's until the operator sets it apart, and again once the
// two are mirrors; every change reaches the studio, which stores the choices.
TEST_F(MeetingMenus, RowsSeparateAndTheMeetingMirrorsTheOperator) {
    ConferenceDeck deck;
    EXPECT_EQ(deck.languages(), (Languages {"tr", "en", "en", "tr"})) << "the stored defaults";
    EXPECT_TRUE(deck.meetingFollowsYou());
    MeetingTranslation translation(deck, nullptr);
    std::vector<Languages> seen;
    const Connection seeing = deck.onLanguages.connect([&](const Languages& l) { seen.push_back(l); });
    struct Step {
        int menu;
        const char* code;
        Languages want;
        bool follows;
    };
    const Step steps[] = {
        {0, "de", {"de", "en", "en", "de"}, true},
        {1, "de", {"de", "fr", "fr", "de"}, true},   // same as its row: moves on
        {2, "es", {"de", "fr", "es", "de"}, false},  // the meeting set apart
        {0, "ru", {"ru", "fr", "es", "de"}, false},  // no longer mirrored
        {3, "it", {"ru", "fr", "es", "it"}, false},
        {2, "it", {"ru", "fr", "it", "tr"}, false},  // after the last language, the first
        {2, "fr", {"ru", "fr", "fr", "tr"}, false},
        {3, "ru", {"ru", "fr", "fr", "ru"}, true},   // mirrors again
        {1, "en", {"ru", "en", "en", "ru"}, true},
    };
    for (const Step& step : steps) {
        pick(deck, step.menu, step.code);
        EXPECT_EQ(deck.languages(), step.want) << step.menu << " " << step.code;
        EXPECT_EQ(deck.meetingFollowsYou(), step.follows) << step.menu << " " << step.code;
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), step.want);
    }
    EXPECT_EQ(seen.size(), std::size(steps));
    auto& defaults = UserDefaults::standard();
    EXPECT_EQ(defaults.string("korvessa.translate.you"), "ru");
    EXPECT_EQ(defaults.string("korvessa.translate.them"), "en");
    EXPECT_EQ(defaults.string("korvessa.translate.speaker.from"), "en");
    EXPECT_EQ(defaults.string("korvessa.translate.speaker.to"), "ru");
    EXPECT_TRUE(translation.speakerFollowsMic());
    pick(deck, 2, "fr");
    EXPECT_FALSE(translation.speakerFollowsMic());
    // A new deck reads the stored choices back.
    ConferenceDeck again;
    EXPECT_EQ(again.languages(), (Languages {"ru", "en", "fr", "ru"}));
    EXPECT_FALSE(again.meetingFollowsYou());
}

// At quit Qt deletes the deck with its pane before the studio lets the translation go: the
// translation then leaves the deck alone, late lane changes included, and starts nothing.
TEST_F(MeetingMenus, TheTranslationOutlivesADeckDeletedWithItsPane) {
    auto pane = std::make_unique<QWidget>();
    auto* deck = new ConferenceDeck(pane.get());
    auto engine = std::make_shared<FakeTranslator>();
    auto translation = std::make_unique<MeetingTranslation>(*deck, engine);
    pane.reset();
    engine->takes = true;
    translation->lanesChanged();
    translation->start(Languages {"de", "en", "en", "de"});
    EXPECT_EQ(translation->note(), L10n::t("conference.translation.joinFirst"));
    EXPECT_TRUE(engine->started.empty());
    translation.reset();
}

// Without an engine Start is off and says why; with one, a direction of one language is refused
// in the popup, a start before joining is refused by the studio, and nothing starts either way.
TEST_F(MeetingMenus, StartIsRefusedWithoutAnEngineBeforeJoiningOrWithOneLanguage) {
    {
        ConferenceDeck deck;
        MeetingTranslation translation(deck, nullptr);
        EXPECT_FALSE(deck.translateButton()->isEnabled());
        EXPECT_EQ(status(deck), L10n::t("conference.translation.unavailable"));
        EXPECT_FALSE(deck.liveButton()->isHidden()) << "the languages can still be chosen";
    }
    ConferenceDeck deck;
    auto engine = std::make_shared<FakeTranslator>();
    MeetingTranslation translation(deck, engine);
    EXPECT_TRUE(deck.translateButton()->isEnabled());
    EXPECT_EQ(status(deck), L10n::t("conference.translation.idle"));

    int asked = 0;
    const Connection asking = deck.onStartTranslation.connect([&](const Languages&) { ++asked; });
    deck.showTranslation({"en", "en", "de", "fr"}, false, "");
    deck.translateButton()->click();
    EXPECT_EQ(status(deck), L10n::t("conference.translation.same"));
    EXPECT_EQ(asked, 0);

    deck.showTranslation({"de", "en", "en", "de"}, false, "");
    deck.translateButton()->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(translation.note(), L10n::t("conference.translation.joinFirst"));
    EXPECT_EQ(status(deck), L10n::t("conference.translation.joinFirst"));
    EXPECT_TRUE(engine->started.empty());
    EXPECT_FALSE(deck.translating());
    EXPECT_EQ(UserDefaults::standard().string("korvessa.translate.you"), "de") << "the choices are kept all the same";
}

// The studio's report: while running the rows hide, the menus lock, the button reads Stop and the
// Live Translation button stops instead of opening the popup; the usual lines otherwise.
TEST_F(MeetingMenus, TheDeckShowsTheStudiosTranslationState) {
    ConferenceDeck deck;
    auto engine = std::make_shared<FakeTranslator>();
    MeetingTranslation translation(deck, engine);
    deck.show();
    deck.showLanguages();
    EXPECT_TRUE(deck.translationPopup()->isVisible());
    deck.showTranslation({"de", "en", "en", "de"}, true, "");
    EXPECT_FALSE(deck.translationPopup()->isVisible()) << "closes once translation starts";
    EXPECT_EQ(deck.translateButton()->text().toStdString(), L10n::t("conference.translation.stop"));
    EXPECT_EQ(status(deck), L10n::t("conference.translation.live"));
    EXPECT_EQ(deck.liveButton()->toolTip().toStdString(), L10n::t("conference.translation.tip.on"));
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(deck.languageMenu(i)->isEnabled());
    engine->on = true;
    deck.showLanguages();
    EXPECT_EQ(engine->stops, 1) << "the Live Translation button stops";
    EXPECT_FALSE(deck.translating());
    EXPECT_FALSE(deck.translationPopup()->isVisible());
    EXPECT_EQ(deck.translateButton()->text().toStdString(), L10n::t("conference.translation.start"));
    EXPECT_EQ(status(deck), L10n::t("conference.translation.idle"));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(deck.languageMenu(i)->isEnabled());
    deck.showTranslation({"de", "en", "en", "de"}, false, "Busy");
    EXPECT_EQ(status(deck), "Busy");
}

// When the lanes change, the deck shows their line, and the meeting's page keeps off the speakers
// exactly while its lane takes the sound.
TEST_F(MeetingMenus, TheMeetingPageIsSilentWhileItsLaneTakesItsSound) {
    ConferenceDeck deck;
    auto engine = std::make_shared<FakeTranslator>();
    MeetingTranslation translation(deck, engine);
    engine->on = true;
    engine->said = "Connecting…";
    translation.lanesChanged();
    EXPECT_FALSE(deck.deck().soundTaken());
    EXPECT_EQ(status(deck), "Connecting…");
    engine->takes = true;
    engine->said = "Live";
    translation.lanesChanged();
    EXPECT_TRUE(deck.deck().soundTaken());
    EXPECT_EQ(status(deck), "Live");
    engine->on = engine->takes = false;
    engine->said = "The translation connection kept dropping.";
    translation.lanesChanged();
    EXPECT_FALSE(deck.deck().soundTaken());
    EXPECT_EQ(status(deck), "The translation connection kept dropping.") << "why the lanes ended";
}

// ---- The lens window ----

PixelBuffer solid(QColor colour, int width = 64, int height = 36) {
    PixelBuffer frame = PixelBuffer::create(width, height, PixelFormat::bgra);
    auto bytes = frame.plane(0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = bytes.data() + static_cast<std::size_t>(y) * frame.bytesPerRow(0) + static_cast<std::size_t>(x) * 4;
            p[0] = static_cast<std::uint8_t>(colour.blue());
            p[1] = static_cast<std::uint8_t>(colour.green());
            p[2] = static_cast<std::uint8_t>(colour.red());
            p[3] = 255;
        }
    return frame;
}

QColor lensCentre(PanelLens& lens) {
    const QImage shot = lens.grab().toImage();
    return shot.pixelColor(shot.width() / 2 + 12, shot.height() / 2 + 12);  // beside the crosshair
}

bool near(QColor a, QColor b) { return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 && std::abs(a.blue() - b.blue()) < 12; }

// A camera monitor scales its frames on a worker: the lens shows a frame once it is scaled.
bool lensShows(PanelLens& lens, QColor colour) {
    return QTest::qWaitFor([&] { return near(lensCentre(lens), colour); }, 5000);
}

TEST(PanelLensPlacement, ASourceRectangleLandsMagnifiedAroundTheLensCentre) {
    struct Case {
        QRectF r;
        QPointF p;
        QSizeF lens;
        QRectF want;
    };
    const Case cases[] = {
        {{0, 0, 100, 50}, {50, 25}, {180, 180}, {-60, 15, 300, 150}},
        {{10, 20, 200, 100}, {10, 20}, {306, 153}, {153, 76.5, 600, 300}},
    };
    for (const Case& c : cases) EXPECT_EQ(PanelLens::magnified(c.r, c.p, c.lens), c.want);
}

// Two cameras side by side: the lens over one takes that camera's frames (even with the mouse
// still), moving to the other moves the hand-off, and hiding the lens ends it.
TEST(PanelLensFeed, CameraFramesReachTheLensThroughTheMonitorUnderIt) {
    test::ensureApplication();
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* first = new CameraMonitor;
    auto* second = new CameraMonitor;
    row->addWidget(first);
    row->addWidget(second);
    window.resize(640, 240);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (CameraMonitor* monitor : {first, second}) {
        monitor->showMessage(std::nullopt);
        monitor->layoutContents();
    }
    first->preview().enqueue(solid(Qt::red));
    second->preview().enqueue(solid(Qt::green));
    PanelLens lens;

    lens.showAround(first->rect().center(), first);
    EXPECT_EQ(lens.feedMonitor(), first);
    EXPECT_NE(first->lensFeed().layer(), nullptr);
    EXPECT_TRUE(lensShows(lens, Qt::red)) << lensCentre(lens).name().toStdString();
    first->lensFeed().enqueue(solid(Qt::blue));  // the camera's next frame, from its frame queue
    EXPECT_TRUE(lensShows(lens, Qt::blue)) << lensCentre(lens).name().toStdString();

    lens.showAround(second->rect().center(), second);
    EXPECT_EQ(first->lensFeed().layer(), nullptr) << "the first camera no longer feeds the lens";
    EXPECT_NE(second->lensFeed().layer(), nullptr);
    EXPECT_TRUE(lensShows(lens, Qt::green)) << lensCentre(lens).name().toStdString();

    lens.hideLens();
    EXPECT_EQ(second->lensFeed().layer(), nullptr);
    EXPECT_FALSE(lens.isVisible());
}

// A view that is no camera (a screen, a playing clip, a slide) is magnified from what it shows,
// and again as it changes while the mouse stays still.
TEST(PanelLensFeed, OtherViewsStayLiveUnderAStillMouse) {
    test::ensureApplication();
    struct Painted final : QWidget {
        QColor colour = Qt::red;
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }
    } view;
    view.resize(320, 240);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    PanelLens lens;
    lens.showAround({160, 120}, &view);
    EXPECT_EQ(lens.feedMonitor(), nullptr);
    ASSERT_FALSE(lens.picture().isNull());
    EXPECT_TRUE(near(lens.picture().pixelColor(lens.picture().rect().center()), Qt::red));
    view.colour = Qt::blue;
    view.update();
    const auto centre = [&] { return lens.picture().isNull() ? QColor() : lens.picture().pixelColor(lens.picture().rect().center()); };
    for (int i = 0; i < 100 && !near(centre(), Qt::blue); ++i) QTest::qWait(10);
    EXPECT_TRUE(near(centre(), Qt::blue)) << centre().name().toStdString();
    lens.hideLens();
}

// The meeting's stage picture: a still, a frame through its crop, and nothing for a tiny or
// missing picture.
TEST(ConferencePictureView, ShowsStillsAndFramesFittedWithBars) {
    test::ensureApplication();
    ConferencePicture stage;
    stage.resize(400, 400);
    QImage still(160, 90, QImage::Format_ARGB32_Premultiplied);
    still.fill(Qt::red);
    stage.show(still);
    EXPECT_EQ(stage.pictureRect(), QRectF(0, 87.5, 400, 225));
    QImage shot = stage.grab().toImage();
    EXPECT_TRUE(near(shot.pixelColor(200, 200), Qt::red));
    EXPECT_TRUE(near(shot.pixelColor(200, 20), Qt::black));
    stage.show(solid(Qt::green, 200, 100), {0, 0, 0.5, 1});  // the left half: square
    EXPECT_EQ(stage.pictureRect(), QRectF(0, 0, 400, 400));
    shot = stage.grab().toImage();
    EXPECT_TRUE(near(shot.pixelColor(200, 200), Qt::green));
    stage.show(QImage(2, 2, QImage::Format_ARGB32_Premultiplied));
    EXPECT_FALSE(stage.hasPicture());
    stage.show(QImage());
    EXPECT_FALSE(stage.hasPicture());
}

} // namespace
} // namespace korvessa
