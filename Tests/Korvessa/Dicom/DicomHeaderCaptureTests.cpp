// The header sheet holds patient data: on a real X display its window carries the mark the
// studio's display and window capture honour, so it is neither listed nor captured.
#include "DicomSeriesMaker.hpp"

#include "Korvessa/Dicom/DicomBar.hpp"
#include "Platform/Capture/XScreens.hpp"
#include "Support/QtApplication.hpp"
#include "Support/XvfbServer.hpp"

#include <QDialog>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace korvessa;
using namespace korvessa::test::dicom;
using korvessa::test::haveProgram;

namespace {
const auto* const xServer = ::testing::AddGlobalTestEnvironment(new test::OwnXServer);
} // namespace

TEST(DicomHeaderCapture, TheHeaderWindowIsNeitherListedNorCaptured) {
    test::ensureApplication();
    if (!haveProgram("dump2dcm") || !haveProgram("dcmodify")) GTEST_SKIP() << "dcmtk is not installed";
    QWidget window;
    window.resize(900, 200);
    auto* bar = new DicomBar(&window);
    bar->resize(900, 60);
    auto player = openPlayer("ct", "capture").player;
    ASSERT_TRUE(player);
    bar->bind(player);
    window.show();
    QCoreApplication::processEvents();
    bar->showHeader();
    QDialog* header = bar->sheet();
    ASSERT_TRUE(header);
    QElapsedTimer clock;
    clock.start();
    while (!header->isVisible() && clock.elapsed() < 3000) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const auto id = static_cast<std::uint32_t>(header->winId());

    auto opened = XConnection::open(std::getenv("DISPLAY"));
    ASSERT_TRUE(opened);
    std::unique_ptr<XConnection> x = std::move(opened).value();
    const auto excluded = XScreens::windowsExcludedFromCapture(*x);
    EXPECT_NE(std::find(excluded.begin(), excluded.end(), id), excluded.end());
    const auto listed = XScreens::windows(*x);
    EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [&](const XWindowInfo& w) { return w.window == id; }));
    // The studio's own window is listed: the listing works.
    const auto own = static_cast<std::uint32_t>(window.winId());
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const XWindowInfo& w) { return w.window == own; }));
    header->reject();
    settle(*player);
}
