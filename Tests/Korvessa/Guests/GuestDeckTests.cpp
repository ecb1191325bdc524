// The Guests panel's pieces without a room: the outgoing-limit pop-up and what it stores, the
// tile grid, the encoder wish's title and pop-ups, the camera pop-up, the time-left text, and a
// slot dragged from one tile onto another.

#include "Korvessa/Guests/GuestDeck.hpp"
#include "Korvessa/Guests/GuestQuality.hpp"
#include "Korvessa/Guests/GuestTile.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Media/PreviewScaler.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/Eventually.hpp"
#include "Support/QtApplication.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

using namespace korvessa;
using namespace std::chrono_literals;
namespace Q = GuestQuality;

namespace {

class GuestDeckPieces : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        AppLanguage::setCurrent(AppLanguage::en);
        for (const char* key : {Q::programEdgeKey, Q::programFPSKey, Q::programKbpsKey, Q::programMbpsKey})
            UserDefaults::standard().remove(key);
    }
};

TEST_F(GuestDeckPieces, OutgoingLimitTitlesAndStoredChoices) {
    const std::string outgoing = L10n::t("guest.limit.outgoing");
    struct Case {
        int row;
        std::string title;
    };
    for (const Case& c : std::vector<Case> {{0, L10n::t("guest.limit.auto")},
                                            {1, outgoing + ": 720p \u00B7 30 fps \u00B7 0.5 Mbps"},
                                            {3, outgoing + ": 720p \u00B7 30 fps \u00B7 1.5 Mbps"},
                                            {14, outgoing + ": 1440p \u00B7 60 fps \u00B7 6 Mbps"},
                                            {19, outgoing + ": 4K \u00B7 60 fps \u00B7 20 Mbps"}}) {
        const auto& row = GuestDeck::outgoingLimits[static_cast<std::size_t>(c.row)];
        EXPECT_EQ(GuestDeck::outgoingTitle(row[0], row[1], row[2]), c.title) << c.row;
    }

    auto& defaults = UserDefaults::standard();
    GuestDeck deck([] { return GuestServiceEndpoint {}; });
    QComboBox& limit = *deck.outgoingLimit();
    ASSERT_EQ(limit.count(), 20);
    EXPECT_EQ(limit.currentIndex(), 0);  // nothing stored: 1920 at 30 without a ceiling matches no row
    // An older megabit ceiling still selects its row; the next choice drops that key.
    defaults.set(Q::programEdgeKey, 2560);
    defaults.set(Q::programFPSKey, 60);
    defaults.set(Q::programMbpsKey, 8);
    GuestDeck reading([] { return GuestServiceEndpoint {}; });
    EXPECT_EQ(reading.outgoingLimit()->currentIndex(), 15);
    reading.outgoingLimit()->setCurrentIndex(7);
    emit reading.outgoingLimit()->activated(7);
    EXPECT_EQ(defaults.integer(Q::programEdgeKey), 1920);
    EXPECT_EQ(defaults.integer(Q::programFPSKey), 30);
    EXPECT_EQ(defaults.integer(Q::programKbpsKey), 3000);
    EXPECT_FALSE(defaults.contains(Q::programMbpsKey));
    // Automatic stores 0 and 0 and no ceiling, and shows item 0.
    emit reading.outgoingLimit()->activated(0);
    EXPECT_EQ(defaults.integer(Q::programEdgeKey, -1), 0);
    EXPECT_EQ(defaults.integer(Q::programFPSKey, -1), 0);
    EXPECT_FALSE(defaults.contains(Q::programKbpsKey));
    EXPECT_EQ(reading.outgoingLimit()->currentIndex(), 0);
}

TEST_F(GuestDeckPieces, TheGridPlacesOneOrTwoColumnsTopRowFirst) {
    EXPECT_TRUE(GuestTiles::grid(0, {400, 300}).empty());
    EXPECT_TRUE(GuestTiles::grid(2, {4, 300}).empty());
    EXPECT_EQ(GuestTiles::grid(1, {400, 300}), std::vector<QRect>({QRect(0, 0, 400, 300)}));
    EXPECT_EQ(GuestTiles::grid(2, {408, 300}), std::vector<QRect>({QRect(0, 0, 200, 300), QRect(208, 0, 200, 300)}));
    EXPECT_EQ(GuestTiles::grid(3, {400, 300}),
              std::vector<QRect>({QRect(0, 0, 196, 146), QRect(204, 0, 196, 146), QRect(0, 154, 196, 146)}));
    EXPECT_EQ(GuestTiles::grid(4, {400, 300}).back(), QRect(204, 154, 196, 146));

    // Right to left the first tile stands at the right.
    GuestTiles view;
    view.setLayoutDirection(Qt::RightToLeft);
    view.resize(408, 300);
    QWidget first(&view), second(&view);
    view.setTiles({&first, &second});
    EXPECT_EQ(first.geometry(), QRect(208, 0, 200, 300));
    EXPECT_EQ(second.geometry(), QRect(0, 0, 200, 300));
    view.setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(first.geometry(), QRect(0, 0, 200, 300));
}

// The host pop-over's time-left line is set in the 12-point medium weight, apart from the
// regular secondary texts around it.
// The panel's line about a guest whose picture and sound stopped, or who was taken out of its
// slot for it, wraps in the width it is given and shows every line whole, at the width the
// studio's window gives the panel.
TEST_F(GuestDeckPieces, TheLineAboutAStoppedGuestShowsWhole) {
    for (const AppLanguage language : {AppLanguage::en, AppLanguage::de}) {
        AppLanguage::setCurrent(language);
        for (const std::string& text : {L10n::t("guest.stalled", "Browser", 1), L10n::t("guest.stalledGone", "Browser", 1, "20 seconds")}) {
            GuestDeck deck([] { return GuestServiceEndpoint {}; });
            deck.resize(1680, 840);
            deck.show();
            QLabel* line = deck.statusLabel();
            line->setText(QString::fromStdString(text));
            line->show();
            QCoreApplication::processEvents();
            EXPECT_GE(line->height(), line->heightForWidth(line->width())) << text << " is cut: " << line->width() << "x" << line->height();
            EXPECT_GE(line->heightForWidth(line->width()), 2 * line->fontMetrics().lineSpacing()) << "the line is no longer long enough to wrap: " << text;
        }
    }
    AppLanguage::setCurrent(AppLanguage::en);
}

TEST_F(GuestDeckPieces, TheHostPopoverShowsTheTimeLeftInMediumWeight) {
    GuestDeck deck([] { return GuestServiceEndpoint {}; });
    deck.resize(900, 700);
    deck.show();
    auto* host = deck.findChild<QPushButton*>("hostButton");
    ASSERT_NE(host, nullptr);
    host->click();
    QCoreApplication::processEvents();
    auto* popover = deck.findChild<QFrame*>("hostPopover");
    ASSERT_NE(popover, nullptr);
    auto* left = popover->findChild<QLabel*>("hostRemaining");
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->font().pointSize(), 12);
    EXPECT_EQ(left->font().weight(), QFont::Medium);
    popover->close();
}

// A tile's popover opens above its button when it fits on the screen, else below, on the
// button's leading edge and never off the screen; the tile's bar keeps to its bottom edge when
// its rows grow.
TEST_F(GuestDeckPieces, PopoversStayOnTheScreenAndTheBarOnTheTile) {
    const QRect screen(0, 0, 1920, 1080);
    struct Case {
        const char* what;
        QRect anchor;
        QSize size;
        bool rtl;
        QPoint origin;
    };
    for (const Case& c : std::vector<Case> {
             {"room above", QRect(600, 980, 40, 24), QSize(320, 240), false, QPoint(600, 740)},
             {"no room above", QRect(600, 100, 40, 24), QSize(320, 240), false, QPoint(600, 124)},
             {"right to left", QRect(600, 980, 40, 24), QSize(320, 240), true, QPoint(320, 740)},
             {"at the right edge", QRect(1880, 980, 40, 24), QSize(320, 240), false, QPoint(1600, 740)},
             {"at the left edge, right to left", QRect(10, 980, 40, 24), QSize(320, 240), true, QPoint(0, 740)},
             {"taller than the room either way", QRect(600, 500, 40, 24), QSize(536, 640), false, QPoint(600, 440)},
         })
        EXPECT_EQ(popoverOrigin(c.anchor, c.size, screen, c.rtl), c.origin) << c.what;

    GuestTile tile;
    tile.resize(480, 270);
    tile.show();
    QCoreApplication::processEvents();
    QWidget* bar = tile.findChild<QWidget*>("bar");
    ASSERT_NE(bar, nullptr);
    const int before = bar->height();
    tile.netLabel->setText(QStringLiteral("\u2191 1.0 Mbps   \u2193 2.0 Mbps"));
    tile.rateRow->show();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_GT(bar->height(), before);
    EXPECT_EQ(bar->geometry().bottom(), tile.height() - 1);

    // The guest's picture stands above the bar: none of it shows through the bar's rows.
    QImage red(640, 360, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    tile.setPicture(red);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    const QImage shot = tile.grab().toImage();
    const auto isRed = [](QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; };
    EXPECT_TRUE(isRed(shot.pixel(tile.width() / 2, bar->geometry().top() / 2)));
    int through = 0;
    for (int y = bar->geometry().top(); y < tile.height(); y += 2)
        for (int x = 0; x < tile.width(); x += 4) through += isRed(shot.pixel(x, y));
    EXPECT_EQ(through, 0) << "the picture shows through the bar";
}

TEST_F(GuestDeckPieces, EncoderWishTitlesAndPopups) {
    const std::string constant = L10n::t("guest.enc.remote.constant"), custom = L10n::t("guest.enc.remote.custom");
    struct Case {
        GuestEncoderSettings wish;
        std::string title;
    };
    const std::string dot = " \u00B7 ", automatic = L10n::t("guest.enc.remote.auto");
    for (const Case& c : std::vector<Case> {
             {{}, "H.265" + dot + automatic},
             {{.kbps = 8000}, "H.265" + dot + "8 Mbps"},
             {{.kbps = 1250, .mode = 2}, "H.265" + dot + "1.25 Mbps" + dot + constant},
             {{.keyFrame = 2}, "H.265" + dot + custom},
             {{.profile = 2}, "H.265" + dot + "10-bit"},
             {{.kbps = 750, .profile = 2}, "H.265" + dot + "0.75 Mbps" + dot + "10-bit"},
             {{.mode = 1}, "H.265" + dot + custom},
         })
        EXPECT_EQ(encoderButtonTitle(c.wish, "H.265"), c.title) << c.title;
    // The codec named is the one the guest's pictures come in; none before they came.
    EXPECT_EQ(videoCodecName(0), "H.265");
    EXPECT_EQ(videoCodecName(1), "H.264");
    EXPECT_EQ(encoderButtonTitle({}, videoCodecName(1)), "H.264" + dot + automatic);
    EXPECT_EQ(encoderButtonTitle({.kbps = 8000}, videoCodecName(1)), "H.264" + dot + "8 Mbps");
    EXPECT_EQ(encoderButtonTitle({}, videoCodecName(-1)), automatic);
    EXPECT_EQ(encoderButtonTitle({.keyFrame = 2}, ""), custom);
    EXPECT_EQ(encoderButtonTitle({.kbps = 8000}, ""), "8 Mbps");
    EXPECT_EQ(automatic.find("H.26"), std::string::npos) << "the automatic wish names no codec of its own";

    GuestEncoderPanel panel;
    int changes = 0;
    GuestEncoderSettings last;
    const Connection changing = panel.onChange.connect([&](const GuestEncoderSettings& wish) {
        ++changes;
        last = wish;
    });
    // A value outside the list gets an item of its own; showing raises nothing.
    panel.show({.kbps = 2500, .mode = 2});
    EXPECT_EQ(panel.popup(0)->currentText(), "2500");
    EXPECT_FALSE(panel.popup(2)->isEnabled());  // a constant rate has no burst
    EXPECT_EQ(changes, 0);
    panel.popup(1)->setCurrentIndex(1);  // average
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(panel.popup(2)->isEnabled());
    EXPECT_EQ(last, (GuestEncoderSettings {.kbps = 2500, .mode = 1}));
    panel.resetAll();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(last, GuestEncoderSettings {});
    for (int i = 0; i < 6; ++i) EXPECT_EQ(panel.popup(i)->currentIndex(), 0);
}

// A tile's dot tells how the guest's path treats its pictures, its tip the loss and round trip;
// figures older than the tile shows them no longer colour it.
TEST_F(GuestDeckPieces, TheStateDotAndItsTipFollowTheGuestsPath) {
    const QString green = "#30d158", orange = "#ff9f0a", red = "#ff453a", yellow = "#ffd60a";
    struct Case {
        const char* what;
        bool live, pinned;
        double age;  // of the figures, seconds; negative: none
        std::optional<double> loss, roundTrip;
        QString colour;
        std::string tip;
    };
    const std::string poor = L10n::t("guest.net.poor"), fair = L10n::t("guest.net.fair"), good = L10n::t("guest.net.good");
    const std::vector<Case> cases {
        {"live, no figures", true, false, -1, {}, {}, green, ""},
        {"live on a clean path", true, false, 1, 0.2, 30, green, good + "\nPackets lost: 0.2%\nRound trip: 30 ms"},
        {"15 % lost, 300 ms", true, false, 1, 15, 300, red, poor + "\nPackets lost: 15%\nRound trip: 300 ms"},
        {"a slow path", true, false, 1, 1, 320, orange, fair + "\nPackets lost: 1%\nRound trip: 320 ms"},
        {"stale figures", true, false, 9, 15, 300, green, ""},
        {"no pictures", false, false, 1, 15, 300, orange, poor + "\nPackets lost: 15%\nRound trip: 300 ms"},
        {"a pinned still", true, true, 1, 15, 300, yellow, poor + "\nPackets lost: 15%\nRound trip: 300 ms"},
    };
    GuestTile tile;
    for (const Case& c : cases) {
        GuestFeed feed("a", "guest1", "Ana", "");
        feed.live = c.live;
        if (c.age >= 0) {
            GuestNetwork n {900'000, 2'000'000, 0, 0, HostClock::nowSeconds() - c.age, c.loss, c.roundTrip};
            feed.network = n;
        }
        GuestDeck::showDot(tile, feed, c.pinned);
        EXPECT_TRUE(tile.dot->styleSheet().contains(c.colour)) << c.what << ": " << tile.dot->styleSheet().toStdString();
        EXPECT_EQ(tile.dot->toolTip().toStdString(), c.tip) << c.what;
    }
}

TEST_F(GuestDeckPieces, TheCameraPopupOffersTheGuestsFormats) {
    GuestTile tile;
    QComboBox& camera = *tile.camera;
    tile.fillCamera({}, 0, 0, 0);
    ASSERT_EQ(camera.count(), 1);
    EXPECT_EQ(camera.itemText(0).toStdString(), L10n::t("guest.camera.unknown"));
    EXPECT_EQ(camera.itemData(0).toString(), "0,0,0");
    EXPECT_FALSE(camera.isEnabled());

    const std::vector<GuestCameraFormat> portrait {{1080, 1920, 30}};
    tile.fillCamera(portrait, 1920, 30, 1080);
    EXPECT_TRUE(camera.isEnabled());
    const int at = camera.findData("1920,30,1080");
    ASSERT_GT(at, 0);
    EXPECT_EQ(camera.itemText(at), QStringLiteral("1080\u00D71920 \u00B7 30 fps"));
    EXPECT_EQ(camera.currentIndex(), at);
    // The same input again leaves the items alone; an unknown wish selects automatic.
    const auto shown = tile.cameraShown();
    QObject* first = camera.model();
    tile.fillCamera(portrait, 640, 5, 360);
    EXPECT_EQ(tile.cameraShown(), shown);
    EXPECT_EQ(camera.model(), first);
    EXPECT_EQ(camera.currentIndex(), 0);
}

TEST_F(GuestDeckPieces, TimeLeftText) {
    const std::string expired = L10n::t("guest.room.expired");
    struct Case {
        double expiresAt, now;
        std::string text;
    };
    for (const Case& c : std::vector<Case> {{0, 1000, ""},
                                            {1000.5, 1000, expired},
                                            {900, 1000, expired},
                                            {1000 + 59, 1000, "0m"},
                                            {1000 + 3600, 1000, "1h"},
                                            {1000 + 6 * 3600 - 60, 1000, "5h 59m"},
                                            // From a day on, days and hours: never "26,232h 18m".
                                            {1000 + 86400, 1000, "1d"},
                                            {1000 + 2 * 86400 + 4 * 3600 + 120, 1000, "2d 4h"},
                                            {1000 + 26232 * 3600 + 18 * 60, 1000, "1,093d"}})
        EXPECT_EQ(GuestDeck::remainingText(c.expiresAt, c.now), c.text) << c.expiresAt;
    // The room's end as the service gave it, not a length of our own.
    EXPECT_EQ(GuestDeck::validUntilText(0), "");
    const std::string until = GuestDeck::validUntilText(1893456000.5);
    EXPECT_EQ(until.rfind("Room valid until ", 0), 0u) << until;
    EXPECT_NE(until.find("2030"), std::string::npos) << until;
    EXPECT_EQ(until.find("6 hours"), std::string::npos) << until;
    // The units are the interface language's own, not Latin letters in every language.
    struct Localised {
        AppLanguage language;
        const char* text;  // 5 hours 59 minutes left
    };
    for (const Localised& c : {Localised {AppLanguage::de, "5 Std., 59 Min."}, Localised {AppLanguage::fr, "5h 59min"},
                               Localised {AppLanguage::ar, "\u0665 \u0633 \u0648\u0665\u0669 \u062F"}}) {
        AppLanguage::setCurrent(c.language);
        EXPECT_EQ(GuestDeck::remainingText(1000 + 6 * 3600 - 60, 1000), c.text) << c.language.rawValue();
    }
    AppLanguage::setCurrent(AppLanguage::en);
}

// A room service that takes its time (here: one that never answers until it goes away) keeps
// the room's call waiting on the network. Qt's own pool, on which painting splits its fills and
// waits, stays free meanwhile: a job there runs at once even with one thread in that pool.
TEST_F(GuestDeckPieces, ASlowRoomServiceLeavesQtsPoolToThePainting) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    GuestServiceEndpoint endpoint;
    endpoint.serviceBase = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    endpoint.siteBase = "https://site.test";

    QThreadPool& qtPool = *QThreadPool::globalInstance();
    const int threads = qtPool.maxThreadCount();
    qtPool.setMaxThreadCount(1);  // as on a machine with one core
    {
        GuestDeck deck([endpoint] { return endpoint; });
        deck.openRoom();
        std::atomic<bool> ran {false};
        qtPool.start([&ran] { ran = true; });
        const auto pooled = test::eventually([&] { return ran.load(); }, 3s);
        EXPECT_TRUE(pooled) << "a job on Qt's pool waited behind the room's call";
        EXPECT_EQ(deck.statusLabel()->text().toStdString(), L10n::t("guest.opening"));
        // The service goes away: the call fails and the panel says so.
        ::close(listener);
        EXPECT_TRUE(test::eventually([&] { return deck.statusLabel()->text().toStdString() == L10n::t("guest.failed"); }, 30s,
                                     test::Waiting(10ms, [](std::chrono::milliseconds step) {
                                         DispatchQueue::main().drain();
                                         QTest::qWait(int(step.count()));
                                     })));
        qtPool.waitForDone(20000);
    }
    qtPool.setMaxThreadCount(threads);
}

TEST_F(GuestDeckPieces, TheTextsFollowTheLanguage) {
    GuestDeck deck([] { return GuestServiceEndpoint {}; });
    const QString english = deck.approval()->text();
    AppLanguage::setCurrent(AppLanguage::ar);
    deck.applyLanguage();
    EXPECT_NE(deck.approval()->text(), english);
    EXPECT_EQ(deck.openButton()->text().toStdString(), L10n::t("guest.open"));
    EXPECT_EQ(deck.outgoingLimit()->itemText(0).toStdString(), L10n::t("guest.limit.auto"));
    AppLanguage::setCurrent(AppLanguage::en);
    deck.applyLanguage();
    EXPECT_EQ(deck.approval()->text(), english);
}

// A slot dropped on another tile asks to swap the two; its own tile and foreign data refuse.
TEST_F(GuestDeckPieces, ADroppedSlotAsksForASwap) {
    EXPECT_FALSE(GuestTile::dragDistanceReached({0, 0}, {6, 0}));
    EXPECT_TRUE(GuestTile::dragDistanceReached({0, 0}, {6.1, 0}));

    GuestTile tile;
    tile.slot = "guest2";
    std::vector<std::pair<std::string, std::string>> moves;
    const Connection moving = tile.onMove.connect([&](const std::string& from, const std::string& to) { moves.emplace_back(from, to); });
    auto drop = [&](const char* type, const QByteArray& slot) {
        QMimeData data;
        data.setData(type, slot);
        QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&tile, &enter);
        const bool highlighted = tile.dropHighlight();
        QDropEvent event(QPointF(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&tile, &event);
        EXPECT_FALSE(tile.dropHighlight());
        return std::pair(highlighted && enter.isAccepted(), event.isAccepted());
    };
    EXPECT_EQ(drop(GuestTile::dragType, "guest1"), std::pair(true, true));
    EXPECT_EQ(drop(GuestTile::dragType, "guest2"), std::pair(false, false));
    EXPECT_EQ(drop("text/plain", "guest3"), std::pair(false, false));
    EXPECT_EQ(moves, (std::vector<std::pair<std::string, std::string>> {{"guest1", "guest2"}}));

    // The slot pop-up asks too and keeps showing the tile's own slot.
    tile.slotMenu->setCurrentIndex(2);
    emit tile.slotMenu->activated(2);
    EXPECT_EQ(moves.back(), std::pair(std::string("guest2"), std::string("guest3")));
    EXPECT_EQ(tile.slotMenu->currentData().toString(), "guest2");
}

} // namespace

// The still button keeps its rounded dark square through every look: photo symbol, a still,
// a pinned still, and the symbol again once the still is removed.
TEST_F(GuestDeckPieces, TheStillButtonKeepsItsFrame) {
    GuestTile tile;
    QImage picture(32, 18, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const struct {
        std::optional<QImage> thumbnail;
        bool pinned;
        const char* border;
        const char* tip;
    } looks[] = {{std::nullopt, false, "1px solid rgba(255,255,255,0.28)", "guest.still.tip"},
                 {picture, false, "1px solid rgba(255,255,255,0.28)", "guest.still.change"},
                 {picture, true, "2px solid #ffd60a", "guest.still.live"},
                 {std::nullopt, false, "1px solid rgba(255,255,255,0.28)", "guest.still.tip"}};
    for (std::size_t i = 0; i < std::size(looks); ++i) {
        if (i > 0) tile.showStill(looks[i].thumbnail, looks[i].pinned);
        const QString style = tile.still->styleSheet();
        EXPECT_TRUE(style.contains(QStringLiteral("border: ") + looks[i].border)) << i << " " << style.toStdString();
        EXPECT_TRUE(style.contains("border-radius: 7px")) << i;
        EXPECT_TRUE(style.contains("background: rgba(0,0,0,0.28)")) << i;
        EXPECT_EQ(tile.still->toolTip(), QString::fromStdString(L10n::t(looks[i].tip))) << i;
    }
}

// A guest's 1080p pictures come 30 a second per slot: the tile scales them on the previews'
// worker, so an offer returns with the old picture still shown; a placeholder shown meanwhile
// is never painted over by a picture that was still being scaled.
TEST_F(GuestDeckPieces, GuestPicturesAreScaledOffTheMainThreadAndNeverOverThePlaceholder) {
    const auto frame = [](QRgb colour) {
        PixelBuffer f = PixelBuffer::create(1920, 1080, PixelFormat::bgra);
        for (int r = 0; r < f.planeHeight(0); ++r) {
            auto* row = reinterpret_cast<std::uint32_t*>(f.plane(0).data() + r * f.bytesPerRow(0));
            std::fill(row, row + f.width(), 0xff000000u | colour);
        }
        return f;
    };
    const auto shown = [](GuestTile& tile) { return tile.grab().toImage().pixel(24, 24) & 0xffffffu; };
    GuestTile tile;
    tile.resize(480, 270);

    tile.offerPicture(frame(0xd02020));  // the first picture: shown at once
    EXPECT_EQ(shown(tile), 0xd02020u);
    tile.offerPicture(frame(0x2040d0));
    EXPECT_EQ(shown(tile), 0xd02020u) << "the offer scaled on the calling thread";
    EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return shown(tile) == 0x2040d0u; }, 10s));

    tile.offerPicture(frame(0x20c040));
    tile.showPlaceholder();
    PreviewScaler::settle();
    DispatchQueue::main().drain();
    EXPECT_EQ(shown(tile), 0u) << "a picture scaled before the placeholder came back over it";
}
