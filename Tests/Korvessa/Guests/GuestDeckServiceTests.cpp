// The Guests panel against the tests' guest service (loopback TLS, rooms on a private Janus):
// opening a room asks for approval right away, shows the join link and a QR code that zbarimg
// reads back as that link; a full service says so; closing ends the session.

#include "Korvessa/Guests/GuestDeck.hpp"
#include "Korvessa/Guests/GuestTile.hpp"
#include "Korvessa/Guests/LivePulse.hpp"
#include "KorvessaCore/Translation/HostTranslator.hpp"
#include "KorvessaCore/Translation/TranslateAudio.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/GuestServiceFixture.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"
#include "Support/QtTestWait.hpp"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

::testing::AssertionResult spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    return test::eventually(done, limit, test::qtWaitBetween);
}

// (Through our own child process: Qt's starts a thread in the forked child, which the thread
// checker refuses.)
std::string zbarRead(const QImage& image) {
    QTemporaryDir dir;
    const QString file = dir.filePath("qr.png");
    if (!image.save(file)) return "(not saved)";
    const auto read = ChildProcess::run({"zbarimg", "--raw", "-q", file.toStdString()}, {}, std::chrono::seconds(60));
    if (!read) return "(zbarimg did not start)";
    if (read->timedOut) return "(zbarimg hung)";
    return QString::fromStdString(read->out).trimmed().toStdString();
}

class GuestDeckService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::haveProgram("janus") || !test::haveProgram("openssl") || !test::haveProgram("zbarimg")) return;
        fixture = new test::GuestServiceFixture(2);
    }
    static void TearDownTestSuite() {
        delete fixture;
        fixture = nullptr;
    }
    void SetUp() override {
        if (!fixture) GTEST_SKIP() << "janus, openssl or zbarimg missing";
        ASSERT_TRUE(fixture->ok()) << fixture->error();
        test::ensureApplication();
        AppLanguage::setCurrent(AppLanguage::en);
        UserDefaults::standard().remove("korvessa.guest.approval");
    }
    static GuestServiceEndpoint endpoint() {
        GuestServiceEndpoint e;
        e.serviceBase = fixture->hostBase();
        e.siteBase = "https://site.test";
        e.speedTestBase = fixture->speedTestBase();
        e.credentials = test::GuestServiceFixture::credentials;
        e.extraCAFile = fixture->caFile();
        return e;
    }
    static test::GuestServiceFixture* fixture;
};

test::GuestServiceFixture* GuestDeckService::fixture = nullptr;

TEST_F(GuestDeckService, OpeningShowsTheLinkAndAReadableCodeAndClosingEndsTheRoom) {
    GuestDeck deck(&endpoint);
    deck.resize(1200, 700);
    const std::size_t before = fixture->requests().size();
    deck.openButton()->click();
    EXPECT_TRUE(deck.opening());
    EXPECT_FALSE(deck.openButton()->isEnabled());  // a second click does nothing
    EXPECT_EQ(deck.statusLabel()->text().toStdString(), L10n::t("guest.opening"));
    ASSERT_TRUE(spinUntil([&] { return deck.session() != nullptr; })) << deck.statusLabel()->text().toStdString();

    // The room was made, then approval switched on for it (the stored default).
    const auto seen = fixture->requests();
    ASSERT_GE(seen.size(), before + 2);
    EXPECT_EQ(seen[before]["method"], "POST");
    EXPECT_EQ(seen[before + 1]["method"], "PUT");
    const auto& room = deck.session()->room();
    EXPECT_NE(seen[before + 1]["path"].get<std::string>().find(room.code), std::string::npos);

    ASSERT_FALSE(room.joinURL.empty());
    EXPECT_EQ(deck.linkField()->text().toStdString(), room.joinURL);
    EXPECT_EQ(deck.openButton()->text().toStdString(), L10n::t("guest.close"));
    EXPECT_FALSE(deck.infoPanel()->isHidden());  // opened by itself with the room
    EXPECT_EQ(zbarRead(GuestDeck::qrImage(room.joinURL)), room.joinURL);
    EXPECT_EQ(zbarRead(deck.qrView()->pixmap().toImage()), room.joinURL);

    // Copy puts the link on the clipboard, share the whole invitation.
    deck.findChild<QPushButton*>("copyButton")->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), room.joinURL);
    deck.findChild<QPushButton*>("shareButton")->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), L10n::t("guest.invite", room.joinURL, room.displayCode));
    EXPECT_TRUE(deck.liveSlots().empty());
    EXPECT_TRUE(deck.members().empty());

    int changes = 0;
    const Connection heard = deck.onChange.connect([&] { ++changes; });
    deck.openButton()->click();
    EXPECT_EQ(deck.session(), nullptr);
    EXPECT_EQ(GuestSession::active(), nullptr);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(deck.openButton()->text().toStdString(), L10n::t("guest.open"));
    EXPECT_TRUE(deck.infoPanel()->isHidden());
    EXPECT_TRUE(deck.statusLabel()->isHidden());
}

// Close Room and Open Room again: Copy gives the open room's link, and the closed room's link
// (or its invitation) does not stay on the clipboard to be pasted by mistake; what the user put
// there afterwards is left alone.
TEST_F(GuestDeckService, OnlyTheOpenRoomsLinkIsEverOnTheClipboard) {
    GuestDeck deck(&endpoint);
    QClipboard* clipboard = QApplication::clipboard();
    struct Case {
        const char* button;
        bool userCopiedAfter;
    };
    for (const Case& c : {Case {"copyButton", false}, Case {"shareButton", false}, Case {"copyButton", true}}) {
        SCOPED_TRACE(c.button);
        deck.openRoom();
        ASSERT_TRUE(spinUntil([&] { return deck.session() != nullptr; })) << deck.statusLabel()->text().toStdString();
        const auto room = deck.session()->room();
        deck.findChild<QPushButton*>(c.button)->click();
        ASSERT_TRUE(clipboard->text().contains(QString::fromStdString(room.joinURL)));
        if (c.userCopiedAfter) clipboard->setText("a note of the user's");
        deck.closeRoom();
        if (c.userCopiedAfter)
            EXPECT_EQ(clipboard->text().toStdString(), "a note of the user's");
        else
            EXPECT_FALSE(clipboard->text().contains(QString::fromStdString(room.joinURL))) << "the closed room's link stays";
        EXPECT_TRUE(deck.linkField()->text().isEmpty());

        deck.openRoom();
        ASSERT_TRUE(spinUntil([&] { return deck.session() != nullptr; }));
        const auto next = deck.session()->room();
        ASSERT_NE(next.joinURL, room.joinURL);
        EXPECT_EQ(deck.linkField()->text().toStdString(), next.joinURL);
        deck.findChild<QPushButton*>("copyButton")->click();
        EXPECT_EQ(clipboard->text().toStdString(), next.joinURL);
        deck.closeRoom();
    }
}

TEST_F(GuestDeckService, AFullServiceOrARefusedApprovalSaysSoAndLeavesNoRoom) {
    struct Case {
        const char* name;
        nlohmann::json answers;
        const char* status;
    };
    const nlohmann::json room = {{"ok", true}, {"code", "R9"}, {"display_code", "R9"}, {"room", "r9"}, {"pin", "1"},
                                 {"janus_ws", "ws://127.0.0.1:1/"}, {"janus_token", "t"}};
    for (const Case& c : std::vector<Case> {
             {"too many rooms", nlohmann::json::array({{{"status", 429}, {"body", ""}}}), "guest.toomany"},
             {"approval refused", nlohmann::json::array({{{"status", 200}, {"body", room.dump()}}, {{"status", 500}, {"body", ""}}}),
              "guest.failed"},
         }) {
        fixture->script(c.answers);
        GuestDeck deck(&endpoint);
        deck.openRoom();
        ASSERT_TRUE(spinUntil([&] { return !deck.opening(); })) << c.name;
        EXPECT_EQ(deck.session(), nullptr) << c.name;
        EXPECT_EQ(deck.statusLabel()->text().toStdString(), L10n::t(c.status)) << c.name;
        EXPECT_TRUE(deck.openButton()->isEnabled()) << c.name;
    }
}

// With approval on (the default), a knocking guest shows at the door; Admit or Deny sends the
// verdict for that guest's own id (a guest client's id: 36 hex digits), and the guest's next
// entry request is let in or turned away.
TEST_F(GuestDeckService, TheDoorSendsTheVerdictForTheKnockingGuestsOwnId) {
    struct Case {
        const char* button;
        const char* verdict;
        long entry;
    };
    GuestDeck deck(&endpoint);
    deck.openRoom();
    ASSERT_TRUE(spinUntil([&] { return deck.session() != nullptr; })) << deck.statusLabel()->text().toStdString();
    ASSERT_TRUE(deck.session()->requireApproval());
    const std::string code = deck.session()->room().code;
    int n = 0;
    for (const Case& c : {Case {"admit", "admit", 200}, Case {"deny", "deny", 403}}) {
        char gid[40];
        std::snprintf(gid, sizeof gid, "%02x%034x", ++n, 0x5eed);
        ASSERT_EQ(fixture->join(code, "Ada", gid).first, 202) << c.button;
        QPushButton* button = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (button = deck.findChild<QPushButton*>(c.button)) != nullptr; }, 30s)) << c.button;
        const std::size_t before = fixture->requests().size();
        button->click();
        const std::string path = "/api/korvessa/host/rooms/" + code + "/requests/" + gid;
        std::optional<nlohmann::json> sent;
        ASSERT_TRUE(spinUntil([&] {
            const auto seen = fixture->requests();
            for (std::size_t i = before; i < seen.size(); ++i)
                if (seen[i]["method"] == "POST" && seen[i]["path"].get<std::string>().find("/requests/") != std::string::npos)
                    sent = seen[i];
            return sent.has_value();
        }, 30s)) << c.button << ": no verdict sent";
        EXPECT_EQ((*sent)["path"].get<std::string>(), path) << c.button;
        EXPECT_EQ(nlohmann::json::parse((*sent)["body"].get<std::string>()).value("verdict", ""), c.verdict) << c.button;
        EXPECT_EQ(fixture->join(code, "Ada", gid).first, c.entry) << c.button;
        EXPECT_TRUE(spinUntil([&] { return deck.findChild<QPushButton*>(c.button) == nullptr; }, 10s)) << c.button;
    }
    deck.closeRoom();
}

KVLinkGuest rosterGuest(const std::string& id, const std::string& name) {
    KVLinkGuest g;
    g.identifier = id;
    g.name = name;
    g.tag = "tag-" + id;
    return g;
}

// What a guest hears of the host is chosen per slot: the choice goes when the guest leaves, when
// two guests swap slots (it would reach the other guest) and when the room closes, except the
// meeting's and the call's; the hearing button shows an open lane.
TEST_F(GuestDeckService, TranslationLanesGoWithTheGuestWhoseSlotTheyFollow) {
    HostTranslator& hearing = HostTranslator::shared();
    hearing.setHostLanguage("en");
    GuestDeck deck(&endpoint);
    deck.openRoom();
    ASSERT_TRUE(spinUntil([&] { return deck.session() != nullptr; })) << deck.statusLabel()->text().toStdString();
    auto session = deck.session();
    session->reconcile({rosterGuest("a", "Ana"), rosterGuest("b", "Bo"), rosterGuest("c", "Cy")});
    ASSERT_EQ(deck.tileViews().size(), 3u);

    hearing.setTarget("guest1", "de");
    hearing.setTarget("guest3", "fr");
    hearing.setTarget("conference", "tr");
    GuestTile& first = *deck.tileViews().at("guest1");
    first.refreshHearing();
    EXPECT_EQ(first.hearing->toolTip().toStdString(), L10n::t("guest.hostTr.on", TranslateAudio::title("de")));
    ASSERT_NE(livePulseOf(first.hearing), nullptr);
    EXPECT_TRUE(livePulseOf(first.hearing)->running());
    GuestTile& second = *deck.tileViews().at("guest2");
    second.refreshHearing();
    EXPECT_EQ(second.hearing->toolTip().toStdString(), L10n::t("guest.hostTr.tip"));
    EXPECT_TRUE(!livePulseOf(second.hearing) || !livePulseOf(second.hearing)->running());

    // Ana and Bo swap: neither hears the language chosen for the other.
    deck.moveGuest("guest1", "guest2");
    EXPECT_EQ(session->feed("guest2")->name, "Ana");
    EXPECT_EQ(hearing.target("guest1"), std::nullopt);
    EXPECT_EQ(hearing.target("guest3"), std::optional<std::string>("fr"));
    // A refused move touches nothing.
    hearing.setTarget("guest2", "de");
    deck.moveGuest("guest2", "guest9");
    EXPECT_EQ(hearing.target("guest2"), std::optional<std::string>("de"));

    // Cy leaves the room: its slot's choice goes with it.
    session->reconcile({rosterGuest("a", "Ana"), rosterGuest("b", "Bo")});
    EXPECT_EQ(hearing.target("guest3"), std::nullopt);
    EXPECT_EQ(hearing.target("guest2"), std::optional<std::string>("de"));

    // Removing asks first; a cancelled removal keeps the choice.
    struct Answer final : GuestDeck::KickQuestion {
        bool confirm(const std::string&) override { return yes; }
        bool yes = false;
    } answer;
    deck.setKickQuestion(&answer);
    deck.kickGuest("guest2");
    EXPECT_EQ(hearing.target("guest2"), std::optional<std::string>("de"));
    answer.yes = true;
    deck.kickGuest("guest2");
    EXPECT_EQ(hearing.target("guest2"), std::nullopt);

    hearing.setTarget("guest1", "es");
    deck.closeRoom();
    EXPECT_EQ(hearing.target("guest1"), std::nullopt);
    EXPECT_EQ(hearing.target("conference"), std::optional<std::string>("tr"));
    deck.shutdown();
    EXPECT_EQ(hearing.target("conference"), std::nullopt);
}

} // namespace
