// The phone remote in the running studio: the tests' relay (python3-websockets over TLS behind a
// test authority) set in the settings, the pairing link copied from the settings page, and a
// python3-cryptography phone that adds a scene and switches back.

#include "Shell/StudioFixture.hpp"
#include "Shell/TestRelay.hpp"

#include "../../KorvessaCore/LiveComments/ChatFakes.hpp"
#include "Korvessa/Settings/SettingsWindow.hpp"
#include "Korvessa/ControlSurfaces/RemotePictureSources.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "Korvessa/ControlSurfaces/StreamDeckHub.hpp"
#include "KorvessaCore/Remote/RemoteHub.hpp"
#include "KorvessaCore/Remote/SceneThumbnails.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/UserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdio>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

// The studio under test runs inside the test's own process, so its hub, state and widgets are read
// directly; the relay is reached through the two references below.
class RemoteStudio : public test::StudioFixture {
protected:
    // The relay is started before the studio launches, so it is there when the remote first
    // connects. The folder is made first because the relay is given it; the phone's log goes there
    // too.
    void beforeLaunch() override {
        dir = test::makeTempDir("remote-studio");
        testRelay.start(dir);
    }
    // This override replaces the fixture's own teardown, which therefore has to be called here by
    // hand.
    void TearDown() override {
        test::TestRelay::forget();
        test::StudioFixture::TearDown();
    }
    std::filesystem::path dir;
    test::TestRelay testRelay;
    // These references show whatever start() fills in later, without a copy. They bind to members
    // of testRelay, so they must stay declared after it.
    const std::optional<test::TestCA>& ca = testRelay.ca;
    const std::unique_ptr<test::Fake>& relay = testRelay.relay;
};

TEST_F(RemoteStudio, APhonePairedFromTheCopiedLinkSwitchesScenes) {
    if (!test::havePythonModule("websockets") || !test::havePythonModule("cryptography"))
        GTEST_SKIP() << "python3-websockets or python3-cryptography is not installed";
    // Stops here when no relay came up, since its port is read through this pointer further down.
    ASSERT_TRUE(relay);
    ASSERT_NE(studio().remote().hub(), nullptr);
    ASSERT_TRUE(settleUntil([&] { return studio().remote().hub()->link() == RemoteHub::Link::ready; }, 60s));

    // The page shows the pairing and copies its link.
    auto* window = studio().settings().window();
    ASSERT_NE(window, nullptr);
    // The hub being ready does not mean the label already says so, hence a second wait, on the
    // text itself.
    ASSERT_TRUE(settleUntil([&] { return window->findChild<QLabel*>("remoteStatus")->text() == "Ready, waiting for a phone"; }, 30s));
    EXPECT_EQ(window->findChild<QLabel*>("remoteQR")->toolTip().toStdString(), studio().remote().hub()->pairing().room());
    window->findChild<QPushButton*>("copyRemoteLink")->click();
    const std::string link = QGuiApplication::clipboard()->text().toStdString();
    // What follows the # is a URL fragment, which browsers do not send to the server, so the value
    // of k stays out of the request.
    ASSERT_TRUE(link.starts_with("https://127.0.0.1/?r=7#v=1&k=")) << link;

    const auto phoneLog = dir / "phone.log";
    ChildProcess::Options options;
    // The link carries no port, so the phone gets the relay's port separately, along with the test
    // authority's certificate.
    options.arguments = {"/usr/bin/python3", (test::sourceDir() / "Tests/KorvessaCore/Remote/studio_phone.py").string(), link,
                         std::to_string(relay->port), ca->ca.string(), phoneLog.string()};
    // Nothing here reads the phone's output while it runs, so it gets no pipes; its progress is
    // followed through phone.log instead.
    options.pipeStdout = false;
    options.pipeStderr = false;
    auto phoneStarted = ChildProcess::spawn(options);
    ASSERT_TRUE(phoneStarted) << phoneStarted.error().detail;
    auto phone = std::move(*phoneStarted);
    // The baseline for the final checks: the phone must end on this scene again and leave exactly
    // one scene more.
    const std::string first = studio().program().state().activeSetID;
    const std::size_t scenes = studio().program().state().containerSets.size();
    // The newline belongs to the search, so a last line still being written does not count as
    // finished.
    ASSERT_TRUE(settleUntil([&] { return test::readAll(phoneLog).find("done\n") != std::string::npos; }, 120s))
        << test::readAll(phoneLog);
    const auto log = test::readAll(phoneLog);
    // The closing newline makes the whole ID match: without it, an ID of "1" would also be found
    // in "first 12".
    EXPECT_NE(log.find("first " + first + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("back " + first + "\n"), std::string::npos) << log;
    // Each switch reaches the phone with its next state, not a resend seconds later.
    int added = -1, back = -1;
    // Both numbers must parse: "took 310 280" gives added 310 and back 280, while a line with one
    // number returns 1 and fails.
    ASSERT_EQ(std::sscanf(log.substr(log.find("took ")).c_str(), "took %d %d", &added, &back), 2) << log;
    EXPECT_LT(added, 1500) << log;
    EXPECT_LT(back, 1500) << log;
    EXPECT_EQ(studio().program().state().activeSetID, first);
    EXPECT_EQ(studio().program().state().containerSets.size(), scenes + 1);
    EXPECT_NE(studio().program().state().containerSets.back().title.find("From the phone"), std::string::npos);
}

// The Stream Deck's loopback interface of the running studio, asked by curl as the plug-in
// asks: a scene number no scene can have is refused as such.
class StreamDeckStudio : public test::StudioFixture {
protected:
    // curl's answer to a POST of `body` to /v1/command with the studio's token.
    std::string command(const std::string& body) {
        // curl gives up by itself after 20 s, inside the 30 s wait below. A failed start or an
        // overlong run returns an empty string.
        ChildProcess::Options options;
        options.arguments = {"curl", "-s", "-m", "20", "-H", "Authorization: Bearer " + StreamDeckHub::token(), "-H",
                             "Content-Type: application/json", "--data-binary", body,
                             "http://127.0.0.1:" + std::to_string(studio().remote().streamDeck()->port()) + "/v1/command"};
        options.pipeStderr = false;
        std::unique_ptr<ChildProcess> curl;
        if (auto started = ChildProcess::spawn(options)) curl = std::move(*started);
        // The answer is read only after curl has exited, so it has to fit in the pipe's buffer.
        if (!curl || !settleUntil([&] { return !curl->isRunning(); }, 30s)) return {};
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(curl->stdoutFd(), buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }
};

TEST_F(StreamDeckStudio, ASceneNumberOutOfRangeIsRefusedAsSuch) {
    if (!test::haveProgram("curl")) GTEST_SKIP() << "curl missing";
    // The port is part of every command's URL, so a launched studio is not enough: the port must
    // be nonzero as well.
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch() && studio().remote().streamDeck()->port() != 0; }, 30s));
    // 1e300 fits no integer type and is refused for its range, by number and by index alike; 40 is
    // an ordinary number that merely names no scene, and gets a different error.
    const struct {
        const char* body;
        const char* error;
    } cases[] = {
        {R"({"op":"scene","number":1e300})", "Scene number out of range"},
        {R"({"op":"scene","index":-1e300})", "Scene number out of range"},
        {R"({"op":"scene","number":40})", "No scene 40"},
    };
    for (const auto& c : cases) {
        // With exceptions off, an empty or broken answer parses to a discarded value, which the
        // object check reports together with the request.
        const auto reply = nlohmann::json::parse(command(c.body), nullptr, false);
        ASSERT_TRUE(reply.is_object()) << c.body;
        // The fallback is true, so a reply that lacks "ok" fails too.
        EXPECT_EQ(reply.value("ok", true), false) << c.body;
        EXPECT_EQ(reply.value("error", ""), c.error) << c.body;
    }
    // The counterpart: the same request with a scene that exists is accepted, so the refusals
    // above come from the number alone.
    const auto taken = nlohmann::json::parse(command(R"({"op":"scene","number":1})"), nullptr, false);
    EXPECT_EQ(taken.value("ok", false), true) << taken.dump();
}

// A scene the phone adds starts with one empty box, as one added in the studio does; once the
// board gives that box a source with a picture, the scene's thumbnail for the phone shows it.
class RemoteScenes : public test::StudioFixture {};

TEST_F(RemoteScenes, ASceneThePhoneAddedShowsItsPictureOnceItHasOne) {
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 20s));
    const StageFill camera = StageFill::camera("cam9");
    auto picture = std::make_shared<LatestPicture>();
    // 64 by 36 has the shape of the 320 by 180 thumbnail, exactly a fifth of it each way.
    QImage red(64, 36, QImage::Format_ARGB32_Premultiplied);
    red.fill(QColor(220, 30, 30));
    picture->publish(red);
    studio().program().state().pictures->add(camera.token(), picture);
    StudioCommands& commands = studio().sceneControl().wiring()->commands();
    // The jobs are gathered anew on each call, so a repeated call sees later edits; no job for the
    // scene gives nullopt.
    auto thumbOf = [&](const std::string& scene) -> std::optional<RemoteThumb> {
        for (const SceneThumbJob& job : RemotePictureSources::thumbJobs(commands.remoteSceneThumbs()))
            if (job.scene == scene) return SceneThumbnails::encode(job);
        return std::nullopt;
    };

    RemoteCommand add;
    add.id = "a1";
    add.op = RemoteOp::sceneAdd;
    add.name = "From the phone";
    ASSERT_TRUE(commands.handleRemote(add).ok);
    settle();
    // The added scene must be both the active one and the last in the list.
    const std::string added = studio().program().state().activeSetID;
    ASSERT_EQ(studio().program().state().containerSets.back().id, added);
    auto boxes = studio().program().wiring()->containers();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].fills.empty()) << "the new scene's box has no source yet";

    // The boxes are a local copy; the change reaches the scene only through editSetBoxes.
    boxes[0].fills = {camera};
    studio().sceneControl().wiring()->scenes().editSetBoxes(added, boxes, boxes[0].id, true);
    std::optional<RemoteThumb> thumb;
    // The assignment keeps the latest thumbnail for the checks below. The wait ends when it
    // reports exactly one box, and that one filled.
    ASSERT_TRUE(settleUntil([&] { return (thumb = thumbOf(added)) && thumb->filled == std::vector<bool> {true}; }, 20s));
    const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(thumb->jpeg.data()), static_cast<int>(thumb->jpeg.size()), "JPEG");
    ASSERT_EQ(image.size(), QSize(320, 180));
    // A point a fifth of the way across at half height. The limits leave room for JPEG loss: the
    // source has red 220 against 180, and green plus blue 60 against 120.
    const QColor inside = image.pixelColor(64, 90);
    EXPECT_GT(inside.red(), 180) << inside.name().toStdString();
    EXPECT_LT(inside.green() + inside.blue(), 120) << inside.name().toStdString();
}

} // namespace
} // namespace korvessa
