// The phone remote in the running studio: the tests' relay (python3-websockets over TLS behind a
// test authority) set in the settings, the pairing link copied from the settings page, and a
// python3-cryptography phone that adds a scene and switches back.

#include "Shell/StudioFixture.hpp"

#include "../../KorvessaCore/LiveComments/ChatFakes.hpp"
#include "Korvessa/Settings/SettingsWindow.hpp"
#include "KorvessaCore/Remote/RemoteHub.hpp"
#include "Platform/UserDefaults.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

class RemoteStudio : public test::StudioFixture {
protected:
    void beforeLaunch() override {
        dir = test::makeTempDir("remote-studio");
        ca = test::makeTestCA(dir, "relay");
        if (!ca) return;
        relay = test::Fake::start({(test::sourceDir() / "Tests/KorvessaCore/Remote/relay_fake.py").string(),
                                   ca->serverCert.string(), ca->serverKey.string(), (dir / "port").string(),
                                   (dir / "relay.log").string()},
                                  dir / "port");
        if (!relay) return;
        auto& defaults = UserDefaults::standard();
        defaults.set(RemoteHub::enabledKey, true);
        defaults.set(RemoteHub::pageHostKey, "127.0.0.1");
        defaults.set(RemoteHub::relayHostKey, "127.0.0.1:" + std::to_string(relay->port));
        defaults.set(RemoteHub::relayCAKey, ca->ca.string());
    }
    void TearDown() override {
        auto& defaults = UserDefaults::standard();
        for (const char* key : {RemoteHub::enabledKey, RemoteHub::pageHostKey, RemoteHub::relayHostKey, RemoteHub::relayCAKey})
            defaults.remove(key);
        test::StudioFixture::TearDown();
    }
    std::filesystem::path dir;
    std::optional<test::TestCA> ca;
    std::unique_ptr<test::Fake> relay;
};

TEST_F(RemoteStudio, APhonePairedFromTheCopiedLinkSwitchesScenes) {
    if (!test::havePythonModule("websockets") || !test::havePythonModule("cryptography"))
        GTEST_SKIP() << "python3-websockets or python3-cryptography is not installed";
    ASSERT_TRUE(relay);
    ASSERT_NE(delegate->remoteHub, nullptr);
    ASSERT_TRUE(settleUntil([&] { return delegate->remoteHub->link() == RemoteHub::Link::ready; }, 60s));

    // The page shows the pairing and copies its link.
    auto* window = delegate->settingsWindow.data();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(settleUntil([&] { return window->findChild<QLabel*>("remoteStatus")->text() == "Ready, waiting for a phone"; }, 30s));
    EXPECT_EQ(window->findChild<QLabel*>("remoteQR")->toolTip().toStdString(), delegate->remoteHub->pairing().room());
    window->findChild<QPushButton*>("copyRemoteLink")->click();
    const std::string link = QGuiApplication::clipboard()->text().toStdString();
    ASSERT_TRUE(link.starts_with("https://127.0.0.1/?r=7#v=1&k=")) << link;

    const auto phoneLog = dir / "phone.log";
    ChildProcess::Options options;
    options.arguments = {"/usr/bin/python3", (test::sourceDir() / "Tests/KorvessaCore/Remote/studio_phone.py").string(), link,
                         std::to_string(relay->port), ca->ca.string(), phoneLog.string()};
    options.pipeStdout = false;
    options.pipeStderr = false;
    auto phone = ChildProcess::spawn(options);
    ASSERT_TRUE(phone);
    const std::string first = delegate->state.activeSetID;
    const std::size_t scenes = delegate->state.containerSets.size();
    ASSERT_TRUE(settleUntil([&] { return test::readAll(phoneLog).find("done\n") != std::string::npos; }, 120s))
        << test::readAll(phoneLog);
    const auto log = test::readAll(phoneLog);
    EXPECT_NE(log.find("first " + first + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("back " + first + "\n"), std::string::npos) << log;
    EXPECT_EQ(delegate->state.activeSetID, first);
    EXPECT_EQ(delegate->state.containerSets.size(), scenes + 1);
    EXPECT_NE(delegate->state.containerSets.back().title.find("From the phone"), std::string::npos);
}

} // namespace
} // namespace korvessa
