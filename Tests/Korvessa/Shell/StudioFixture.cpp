#include "Korvessa/Shell/StudioFixture.hpp"

#include "Support/XvfbServer.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "Platform/DispatchQueue.hpp"

#include <QApplication>
#include <QTest>

#include <cstdlib>

namespace korvessa::test {

namespace {
XvfbServer* server = nullptr;
QApplication* application = nullptr;
} // namespace

void StudioFixture::SetUpTestSuite() {
    server = new XvfbServer;
    ASSERT_TRUE(server->running()) << "Xvfb did not start";
    server->useForQt();
    static int argc = 1;
    static char name[] = "korvessa_studio_tests";
    static char* argv[] = {name, nullptr};
    DispatchQueue::bindMainThread();
    application = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
}

void StudioFixture::TearDownTestSuite() {
    delete application;
    application = nullptr;
    delete server;
    server = nullptr;
}

void StudioFixture::SetUp() {
    ASSERT_TRUE(application) << "no X server for the studio";
    AppLanguage::setCurrent(AppLanguage::en);
    beforeLaunch();
    delegate = std::make_unique<AppDelegate>();
    delegate->applicationDidFinishLaunching();
    settle();
}

void StudioFixture::TearDown() {
    if (!delegate) return;
    delegate->applicationWillTerminate();
    delegate.reset();
    settle();
}

void StudioFixture::settle() {
    for (int i = 0; i < 5; ++i) {
        DispatchQueue::main().drain();
        QApplication::processEvents();
        QTest::qWait(20);
    }
}

bool StudioFixture::settleUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        DispatchQueue::main().drain();
        QApplication::processEvents();
        QTest::qWait(20);
    }
    return done();
}

} // namespace korvessa::test
