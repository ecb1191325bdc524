// The guest window on a private X server: a pasted invitation reaches the loopback guest
// service, the waiting room then admission, the program screen painting the pictures the link
// delivers, and the mini panel over the studio window that never takes the focus.

#include "Guest/Sources/GuestMiniView.hpp"
#include "Guest/Sources/GuestStudio.hpp"
#include "Guest/Sources/GuestStudioView.hpp"
#include "Guest/Sources/GuestTexts.hpp"
#include "GuestFakes.hpp"
#include "ScriptedGuestService.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/XvfbServer.hpp"
#include "Support/Eventually.hpp"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <QGraphicsDropShadowEffect>

#include <gtest/gtest.h>

namespace korvessa {
namespace {

// Runs the guest studio with real Qt events on a virtual X display, while camera, audio and link
// are fakes handed in through GuestClient::Parts. Host pictures enter through a fake link's events
// on a separate thread and are judged by grabbing a widget and comparing its middle pixel. Results
// that cross a thread or the main queue are awaited with settleUntil; a plain EXPECT right after a
// click demands the effect at once. The environment is registered during static initialisation,
// before the first case runs, and googletest owns the object.
const auto* const xServer = ::testing::AddGlobalTestEnvironment(new test::OwnXServer);

::testing::AssertionResult settleUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    // Qt events and the main queue run between two checks; a condition that depends on either
    // could not come true while this thread merely waited.
    return test::eventually(done, timeout, test::qtAndQueueBetween);
}

// Fills row by row because bytesPerRow may exceed four bytes times the width. A QRgb is the number
// 0xAARRGGBB, which a little-endian machine stores as B, G, R, A, so it goes into a bgra plane
// unchanged.
PixelBuffer solid(int width, int height, QRgb colour) {
    PixelBuffer picture = PixelBuffer::create(width, height, PixelFormat::bgra);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(picture.plane(0).data() + y * picture.bytesPerRow(0));
        std::fill(row, row + width, std::uint32_t(colour));
    }
    return picture;
}

// grab renders the widget afresh, so the result is what a paint would draw now, whatever the X
// server last showed.
QRgb centre(QWidget* view) {
    const QImage shot = view->grab().toImage();
    return shot.pixel(shot.width() / 2, shot.height() / 2);
}

// Each channel may be up to 11 off, so 220 matches 209 but not 208. Alpha is not compared.
bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) < 12 && std::abs(qGreen(a) - qGreen(b)) < 12 && std::abs(qBlue(a) - qBlue(b)) < 12;
}

TEST(GuestWindow, APastedInvitationWaitsIsAdmittedAndShowsTheHostsProgram) {
    if (!test::haveProgram("openssl")) GTEST_SKIP() << "openssl missing";
    test::ensureApplication();
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LANGUAGE");
    const nlohmann::json room {{"janus_ws", "wss://gw.example/ws"}, {"janus_token", "tok"}, {"room", "r42"}, {"tag", "g1"}};
    // The two answers are the whole story of the visit: 202 with no body keeps the guest waiting,
    // 200 with the room admits it.
    test::ScriptedGuestService service(nlohmann::json::array({{202, ""}, {200, room.dump()}}));

    std::vector<std::shared_ptr<test::FakeLink>> links;
    GuestClient::Parts parts;
    parts.service = std::make_shared<HttpsGuestService>(HttpsGuestService::Options {service.base, service.cert.string()});
    parts.camera = std::make_unique<test::ReadyCamera>();
    parts.audio = std::make_unique<test::ReadyAudio>();
    // Keeps each link together with the arguments it was made for, so the case can check them and
    // play the host. The lambda refers to links, which is declared before the studio and therefore
    // outlives it.
    parts.links = [&links](const KVLinkRoom& r, const std::string& name, const std::string& tag) {
        auto link = std::make_shared<test::FakeLink>();
        link->room = r;
        link->name = name;
        link->tag = tag;
        links.push_back(link);
        return link;
    };
    // Taken before parts is moved away; the move passes on ownership but leaves the camera at the
    // same address.
    auto* camera = static_cast<test::ReadyCamera*>(parts.camera.get());
    GuestStudio studio(GuestClient::create(std::move(parts)));
    std::vector<GuestPhase> phases;
    studio.client().addObserver([&] {
        // A notification that finds the phase unchanged adds nothing, so phases holds the bare
        // sequence of transitions.
        if (phases.empty() || phases.back() != studio.client().phase()) phases.push_back(studio.client().phase());
    });

    studio.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(studio.window()));
    GuestStudioView* view = studio.studioView();
    ASSERT_TRUE(view);
    // The only listed virtual camera is picked (matched without regard to case).
    EXPECT_EQ(camera->chosen, "C41D7E52-9B08-4F63-A2D1-5E7B3A90F816");
    EXPECT_TRUE(view->listed().count(StudioCamera::vertical));
    EXPECT_FALSE(view->listed().count(StudioCamera::horizontal));
    auto* join = view->findChild<QPushButton*>("guestJoin");
    auto* code = view->findChild<QLineEdit*>("guestCode");
    ASSERT_TRUE(join && code);
    EXPECT_FALSE(join->isEnabled());
    EXPECT_EQ(view->findChild<QLabel*>("guestIdleStatus")->text().toStdString(), L("studio.idle"));

    // The code sits inside a link with words on both sides; pasting has to cut out just the last
    // part of the path.
    QGuiApplication::clipboard()->setText("Join my show: https://guest.example/join/abcd-2345-efgh see you");
    QTest::mouseClick(view->findChild<QPushButton*>("guestPaste"), Qt::LeftButton);
    EXPECT_EQ(code->text(), "abcd-2345-efgh");
    EXPECT_TRUE(join->isEnabled());
    view->findChild<QLineEdit*>("guestName")->setText("Deniz");
    // setText does not count as an edit by the user, typed keys do. The exclamation mark lands at
    // the end, where setText leaves the cursor, and the request must carry the whole name.
    QTest::keyClicks(view->findChild<QLineEdit*>("guestName"), "!");
    QTest::mouseClick(join, Qt::LeftButton);

    ASSERT_TRUE(settleUntil([&] { return studio.client().phase() == GuestPhase::waiting; }));
    EXPECT_TRUE(view->findChild<QLabel*>("guestStatusPill")->isVisible());
    EXPECT_EQ(view->findChild<QLabel*>("guestStatusPill")->text().toStdString(), L("phase.waiting"));
    EXPECT_TRUE(view->findChild<QPushButton*>("guestLeave")->isVisible());
    ASSERT_TRUE(settleUntil([&] { return !links.empty(); }));
    const auto requests = service.requests();
    // The join is answered with 202, so the room can only have come with a later request.
    ASSERT_GE(requests.size(), 2u);
    const auto body = nlohmann::json::parse(requests[0]["body"].get<std::string>());
    EXPECT_EQ(body["code"], "abcd-2345-efgh");
    EXPECT_EQ(body["name"], "Deniz!");
    EXPECT_EQ(links[0]->room.room, "r42");
    EXPECT_EQ(links[0]->tag, "g1");
    EXPECT_TRUE(links[0]->started);
    // A started link is not yet a live call: the phase stays at connecting until the first host
    // picture.
    EXPECT_EQ(studio.client().phase(), GuestPhase::connecting);

    // The link's pictures arrive on its decoder thread; the newest one fills the screen.
    auto events = links[0]->events();
    std::thread decoder([&] {
        events->onProgramPicture(solid(1280, 720, qRgb(0, 0, 255)), 0);
        events->onProgramPicture(solid(1280, 720, qRgb(220, 30, 30)), 3000);
    });
    // Once joined, both pictures have been handed over, so blue cannot arrive after red and the
    // screen has to settle on red.
    decoder.join();
    auto* program = view->findChild<QWidget*>("guestProgram");
    ASSERT_TRUE(settleUntil([&] { return studio.client().hostPictureSeen() && near(centre(program), qRgb(220, 30, 30)); }));
    EXPECT_EQ(studio.client().phase(), GuestPhase::live);
    EXPECT_FALSE(view->findChild<QLabel*>("guestStatusPill")->isVisible()) << "no status once the picture is there";
    // connecting appears twice: first while the invitation is sent, then after admission while the
    // link has no picture yet.
    EXPECT_EQ(phases, (std::vector {GuestPhase::connecting, GuestPhase::waiting, GuestPhase::connecting, GuestPhase::live}));
    studio.window()->grab().save(QString::fromStdString((test::testRoot() / "guest-window.png").string()));
    if (const char* keep = std::getenv("KORVESSA_KEEP_SCREENSHOTS"))
        studio.window()->grab().save(QString(keep) + "/guest-window.png");

    // A new size from the host is shown as it comes.
    std::thread([&] { events->onProgramPicture(solid(720, 1280, qRgb(30, 200, 30)), 6000); }).join();
    // The middle of the screen lies inside a portrait picture as well as a landscape one, so the
    // same probe serves both shapes.
    ASSERT_TRUE(settleUntil([&] { return near(centre(program), qRgb(30, 200, 30)); }));

    // Leave returns to the idle card; the screen goes black.
    QTest::mouseClick(view->findChild<QPushButton*>("guestLeave"), Qt::LeftButton);
    // Nothing is awaited here: phase, link and screen must all have changed by the time the click
    // returns.
    EXPECT_EQ(studio.client().phase(), GuestPhase::idle);
    EXPECT_TRUE(links[0]->stopped);
    EXPECT_FALSE(studio.client().screen().layer().hasImage());
    auto* logo = view->findChild<QLabel*>("guestLogo");
    EXPECT_TRUE(logo->isVisible());
    // The idle logo: 96 points, its corners rounded away, on a soft shadow below it.
    EXPECT_EQ(logo->size(), QSize(96, 96));
    const QImage shown = logo->pixmap().toImage();
    EXPECT_EQ(qAlpha(shown.pixel(1, 1)), 0) << "a square corner";
    // An opaque middle shows that the clear corner comes from the rounding and not from an empty
    // pixmap.
    EXPECT_EQ(qAlpha(shown.pixel(shown.width() / 2, shown.height() / 2)), 255);
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(logo->graphicsEffect());
    ASSERT_TRUE(shadow);
    EXPECT_EQ(shadow->offset(), QPointF(0, 4));
    EXPECT_EQ(shadow->color(), QColor(0, 0, 0, 128));
}

TEST(GuestWindow, TheCameraChoiceFollowsTheListedVirtualCameras) {
    test::ensureApplication();
    const std::string horizontal = "8F3E2A10-6C4B-4E1A-9D27-0A5B1C8E4F21", vertical = "C41D7E52-9B08-4F63-A2D1-5E7B3A90F816";
    // chosen and storedAfter are separate because a remembered camera can be kept without a
    // switch: in the second row the lower-case id is stored again in upper case while chosen stays
    // empty.
    struct Case {
        const char* what;
        std::string stored;
        std::vector<GuestCameraDevice> devices;
        std::string chosen;  // what the camera was switched to (empty: nothing)
        std::string storedAfter;
        bool horizontalListed, verticalListed;
    } cases[] = {
        {"first start, both listed", "", {{horizontal, "x"}, {vertical, "y"}}, horizontal, horizontal, true, true},
        {"a stored choice in other letter case is kept and rewritten", "8f3e2a10-6c4b-4e1a-9d27-0a5b1c8e4f21",
         {{vertical, "y"}, {horizontal, "x"}}, "", horizontal, true, true},
        {"the stored camera is not listed: nothing switches", vertical, {{horizontal, "x"}}, "", vertical, true, false},
        {"none listed", "", {{"usb-1", "Webcam"}}, "", "", false, false},
        {"listed by name under another id", "", {{"other", "Korvessa Virtual Camera"}}, horizontal, horizontal, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written before the studio is built and anew for each row, since the row before may have
        // left its own choice behind, as the first one leaves the horizontal id.
        UserDefaults::standard().set("korvessa.guest.camera", c.stored);
        auto camera = std::make_unique<test::ReadyCamera>();
        camera->devices = c.devices;
        auto* cameraView = camera.get();
        GuestClient::Parts parts;
        parts.service = std::make_shared<test::FakeService>(std::make_shared<test::DrivenClock>());
        parts.camera = std::move(camera);
        parts.audio = std::make_unique<test::ReadyAudio>();
        GuestStudio studio(GuestClient::create(std::move(parts)));
        studio.show();
        GuestStudioView* view = studio.studioView();
        ASSERT_TRUE(view);
        // In the last row the device is recognised by its name, yet the camera is switched to the
        // horizontal id and not to "other".
        EXPECT_EQ(cameraView->chosen, c.chosen);
        EXPECT_EQ(UserDefaults::standard().string("korvessa.guest.camera").value_or(""), c.storedAfter);
        auto* rowH = view->findChild<QPushButton*>("guestCamera.horizontal");
        auto* rowV = view->findChild<QPushButton*>("guestCamera.vertical");
        EXPECT_EQ(rowH->isEnabled(), c.horizontalListed);
        EXPECT_EQ(rowV->isEnabled(), c.verticalListed);
        // Checked follows the remembered choice, enabled follows the listing. In the third row the
        // vertical button is therefore checked and disabled together.
        EXPECT_EQ(rowH->isChecked(), c.storedAfter == horizontal);
        EXPECT_EQ(rowV->isChecked(), c.storedAfter == vertical);
        // isVisibleTo asks whether the label would show if its row did, so the answer does not
        // hinge on the window being on screen yet.
        EXPECT_EQ(rowH->findChild<QLabel*>("guestCamera.horizontal.check")->isVisibleTo(rowH), c.storedAfter == horizontal);
        EXPECT_EQ(rowV->findChild<QLabel*>("guestCamera.vertical.check")->isVisibleTo(rowV), c.storedAfter == vertical);
        // A plain webcam does not count: the fourth row lists one and the notice still has to
        // show.
        EXPECT_EQ(view->findChild<QLabel*>("guestCameraMissing")->isVisibleTo(view), !c.horizontalListed && !c.verticalListed);
    }
    UserDefaults::standard().remove("korvessa.guest.camera");
}

// The guest's own picture, mirrored: the camera's 1080p frames are scaled on the previews'
// worker, so a paint only draws the last one ready and never waits for a scale.
TEST(GuestWindow, TheSelfPreviewIsMirroredAndScaledOffTheWindowsThread) {
    test::ensureApplication();
    // Lets the case swap the guest's picture by assigning frame. The preview takes this object by
    // reference, so it is declared first and destroyed last.
    struct Camera : test::ReadyCamera {
        PixelBuffer frame;
        PixelBuffer latestFrame() const override { return frame; }
    } camera;
    camera.frame = solid(1920, 1080, 0xffd02020);
    for (int y = 0; y < 1080; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(camera.frame.plane(0).data() + y * camera.frame.bytesPerRow(0));
        // Columns 960 to 1919 turn blue and the left half stays red, which makes a missing mirror
        // visible.
        std::fill(row + 960, row + 1920, 0xff2040d0u);
    }
    SelfPreview preview(camera);
    preview.resize(320, 180);
    preview.show();
    const auto at = [&](int x) { return preview.grab().toImage().pixel(x, 90); };
    // 1920 columns on 320 are six to one. Mirrored, x 40 shows source columns 1674 to 1679, which
    // are blue, and x 280 shows 234 to 239, which are red.
    ASSERT_TRUE(settleUntil([&] { return near(at(40), 0xff2040d0) && near(at(280), 0xffd02020); }))
        << "not the camera mirrored: " << std::hex << at(40) << " " << at(280);

    camera.frame = solid(1920, 1080, 0xff20c040);
    // The first paint after the swap must still show the old blue. The green may come only once
    // the worker has scaled it, which the next check waits for.
    EXPECT_TRUE(near(at(40), 0xff2040d0)) << "the paint scaled the camera's new frame itself";
    EXPECT_TRUE(settleUntil([&] { return near(at(40), 0xff20c040); }));
}

TEST(GuestWindow, TheMeterMovesToANewLevelOverAMoment) {
    test::ensureApplication();
    GuestMeter meter;
    meter.resize(200, 8);
    meter.setLevel(-30);
    EXPECT_LT(meter.shownFraction(), 0.5) << "the bar jumped";
    const auto start = std::chrono::steady_clock::now();
    // The exact comparison is meant: the movement has to land on its target, and one that only
    // crept closer would run into the timeout.
    ASSERT_TRUE(settleUntil([&] { return meter.shownFraction() == 0.5; }, std::chrono::seconds(5)));
    // The clock starts after setLevel, so the measured time is, if anything, shorter than the
    // movement itself.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    meter.setLevel(-90);
    ASSERT_TRUE(settleUntil([&] { return meter.shownFraction() == 0.0; }, std::chrono::seconds(5)));
}

TEST(GuestWindow, TheMiniPanelFloatsOverTheStudioWithoutTakingTheFocus) {
    test::ensureApplication();
    // Client and fake service share this clock, so one advance moves both.
    auto clock = std::make_shared<test::DrivenClock>();
    auto service = std::make_shared<test::FakeService>(clock);
    std::vector<std::shared_ptr<test::FakeLink>> links;
    GuestClient::Parts parts;
    parts.service = service;
    parts.camera = std::make_unique<test::ReadyCamera>();
    parts.audio = std::make_unique<test::ReadyAudio>();
    parts.clock = clock;
    parts.links = [&links](const KVLinkRoom&, const std::string&, const std::string&) {
        links.push_back(std::make_shared<test::FakeLink>());
        return links.back();
    };
    GuestStudio studio(GuestClient::create(std::move(parts)));

    QWidget studioWindow;
    studioWindow.setWindowTitle("studio");
    studioWindow.setGeometry(100, 80, 1100, 760);
    studioWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&studioWindow));
    studio.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(studio.window()));

    // Without an anchor nothing changes.
    studio.shrink();
    EXPECT_TRUE(studio.window()->isVisible());
    EXPECT_FALSE(studio.miniPanel());

    studio.anchorWindow = [&studioWindow]() -> QWidget* { return &studioWindow; };
    studio.client().join("abcdefgh", "A");
    // The visit's work runs on the driven clock, the devices answer on the main queue.
    auto pumpUntil = [&](const std::function<bool()>& done) {
        return settleUntil([&] {
            clock->advance();
            return done();
        });
    };
    // The request has to be open before the service can answer it.
    ASSERT_TRUE(pumpUntil([&] { return service->open() == 1; }));
    service->answer(test::DrivenVisit::room());
    // The answer must have made the link by the time it returns, as the next line already uses it.
    ASSERT_EQ(links.size(), 1u);
    std::thread([&] { links[0]->events()->onProgramPicture(solid(1280, 720, qRgb(240, 200, 0)), 0); }).join();
    ASSERT_TRUE(pumpUntil([&] { return studio.client().hostPictureSeen(); }));
    ASSERT_EQ(studio.client().phase(), GuestPhase::live);

    // The guest window was shown last and may hold the focus, so the studio is made active first;
    // otherwise the later focus check would have no firm starting point.
    studioWindow.activateWindow();
    ASSERT_TRUE(settleUntil([&] { return QApplication::activeWindow() == &studioWindow; }));
    studio.shrink();
    QWidget* panel = studio.miniPanel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_FALSE(studio.window()->isVisible());
    EXPECT_EQ(panel->size(), QSize(288, 162));
    EXPECT_TRUE(panel->windowFlags() & Qt::Tool);
    EXPECT_TRUE(panel->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    // If the frame adds nothing to the geometry, the anchor's right edge is 1199 and its top 80,
    // so the panel spans columns 900 to 1187 and starts at row 126.
    const QRect anchor = studioWindow.frameGeometry();
    EXPECT_EQ(panel->frameGeometry().right(), anchor.right() - 12);
    EXPECT_EQ(panel->frameGeometry().top(), anchor.top() + 46);

    GuestMiniView* mini = studio.miniView();
    ASSERT_TRUE(mini);
    auto* miniProgram = mini->findChild<QWidget*>("guestMiniProgram");
    // The picture arrived before the panel existed, so the panel has to show the last one without
    // waiting for another.
    ASSERT_TRUE(settleUntil([&] { return near(centre(miniProgram), qRgb(240, 200, 0)); }));
    EXPECT_FALSE(mini->barShown()) << "the bar waits for the pointer during a call";
    EXPECT_FALSE(mini->findChild<QWidget*>("guestMiniBar")->isVisible());

    // Clicking in the panel works and leaves the focus with the studio.
    QTest::mouseMove(mini);
    auto* bar = mini->findChild<QWidget*>("guestMiniBar");
    ASSERT_TRUE(settleUntil([&] { return mini->barShown() && bar->isVisible(); }));
    QTest::mouseClick(mini->findChild<QPushButton*>("guestMiniMic"), Qt::LeftButton);
    EXPECT_FALSE(studio.client().micOn());
    // The condition never holds on purpose: this keeps events running for 300 milliseconds, so
    // that a late change of focus would have arrived before the checks below.
    settleUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(QApplication::activeWindow(), &studioWindow);
    EXPECT_FALSE(panel->isActiveWindow());
    studioWindow.grab().save(QString::fromStdString((test::testRoot() / "guest-studio.png").string()));
    if (const char* keep = std::getenv("KORVESSA_KEEP_SCREENSHOTS")) panel->grab().save(QString(keep) + "/guest-mini.png");

    // The panel travels with the studio window.
    studioWindow.move(studioWindow.pos() + QPoint(40, 30));
    // The studio's position is read again on every check, because the anchor rectangle from before
    // the move is out of date.
    ASSERT_TRUE(settleUntil([&] { return panel->frameGeometry().top() == studioWindow.frameGeometry().top() + 46; }));

    // Expand brings the window back with the call going on and the same switches.
    QTest::mouseClick(mini->findChild<QPushButton*>("guestMiniExpand"), Qt::LeftButton);
    settleUntil([&] { return studio.window()->isVisible() && !panel->isVisible(); });
    EXPECT_EQ(studio.client().phase(), GuestPhase::live);
    auto* micToggle = studio.studioView()->findChild<QPushButton*>("guestMicToggle");
    // The microphone was switched off in the panel; the window offers to unmute because both views
    // show the client's one state.
    EXPECT_EQ(micToggle->text().toStdString(), L("studio.unmute"));

    // Leave from the panel hides both.
    studio.shrink();
    // panel is still the pointer from the first shrink: the same widget is shown again.
    ASSERT_TRUE(settleUntil([&] { return studio.miniView() && panel->isVisible(); }));
    QTest::mouseClick(studio.miniView()->findChild<QPushButton*>("guestMiniLeave"), Qt::LeftButton);
    EXPECT_EQ(studio.client().phase(), GuestPhase::idle);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(studio.window()->isVisible());
    EXPECT_TRUE(links[0]->stopped);
}

} // namespace
} // namespace korvessa
