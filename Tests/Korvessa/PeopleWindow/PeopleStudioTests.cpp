// People and chat in the running studio: a person assigned from a picture's chip on the large
// editor shows as a nameplate on the virtual camera (read by gst-launch-1.0 pipewiresrc) and
// goes when deleted; a comment clicked in the comments window goes on air and leaves after its
// auto-hide; a nameplate moved in the people window's preview shows on the virtual camera where
// the preview had it; closing People after retitling a nameplate leaves the window answering.

#include "Korvessa/Controllers/BoardHookup.hpp"
#include "Korvessa/Board/ContainerBoard.hpp"
#include "Korvessa/Board/SetColumn.hpp"
#include "Korvessa/CommentsWindow/CommentsDesk.hpp"
#include "Korvessa/Controllers/ProgramWiring.hpp"
#include "Korvessa/PeopleWindow/PeopleDesk.hpp"
#include "Korvessa/PeopleWindow/PlatePreview.hpp"
#include "Korvessa/Shell/BrightPixels.hpp"
#include "Korvessa/Shell/StackingWindowManager.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/LiveComments/LiveCommentHub.hpp"
#include "KorvessaCore/People/PeopleStore.hpp"
#include "Platform/Paths.hpp"
#include "Support/MainThreadGaps.hpp"
#include "Support/TestEnvironment.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMouseEvent>
#include <QTest>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>


namespace korvessa {
namespace {

using namespace std::chrono_literals;
// Large enough that a two-line nameplate in a small camera box still has its name drawn in
// more than the few white pixels a stray edge could give.
constexpr int kWidth = 1280, kHeight = 720;

// Pixels near a colour in a BGRA picture; a negative red counts the bright pixels (the white of
// a nameplate's text and QR code over the dark program of a studio without a camera).
int near(const std::uint8_t* data, int stride, int width, int height, int r, int g, int b) {
    int count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = data + y * stride + x * 4;
            if (r < 0 ? (p[0] > 200 && p[1] > 200 && p[2] > 200)
                      : (std::abs(p[2] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[0] - b) < 40))
                ++count;
        }
    return count;
}

using test::brightCentre;

class PeopleStudio : public test::StudioFixture {
protected:
    void beforeLaunch() override { ASSERT_EQ(startVirtualCamera(kWidth, kHeight), ""); }

    int programCount(int r, int g, int b) {
        PixelBuffer frame = studio().program().wiring()->compositor()->lastFrame();
        if (!frame || frame.format() != PixelFormat::bgra) return -1;
        return near(frame.plane(0).data(), static_cast<int>(frame.bytesPerRow(0)), frame.width(), frame.height(), r, g, b);
    }
    std::optional<QPointF> programCentre() {
        PixelBuffer frame = studio().program().wiring()->compositor()->lastFrame();
        if (!frame || frame.format() != PixelFormat::bgra) return std::nullopt;
        return brightCentre(frame.plane(0).data(), static_cast<int>(frame.bytesPerRow(0)), frame.width(), frame.height());
    }
    std::optional<QPointF> cameraCentre() {
        const auto frame = lastCameraFrame();
        if (!frame) return std::nullopt;
        return brightCentre(reinterpret_cast<const std::uint8_t*>(frame->data()), kWidth * 4, kWidth, kHeight);
    }
    int cameraCount(int r, int g, int b) {
        const auto frame = lastCameraFrame();
        if (!frame) return -1;
        return near(reinterpret_cast<const std::uint8_t*>(frame->data()), kWidth * 4, kWidth, kHeight, r, g, b);
    }
};

// Bright pixels (a nameplate's white) and the comment card's purple border.
constexpr int white[3] = {-1, 0, 0};
constexpr int purple[3] = {0x91, 0x46, 0xFF};

TEST_F(PeopleStudio, APersonFromAChipShowsOnTheVirtualCameraAndACommentGoesOnAirAndLeaves) {
    ContainerBoard* board = studio().window().boards()->board();
    ASSERT_TRUE(board);
    board->largeEdit();
    settle();
    SetColumn* column = board->editorColumn();
    ASSERT_TRUE(column);
    std::string boxID;
    std::optional<StageFill> camera;
    for (const auto& box : column->boxes)
        for (const auto& fill : box.fills)
            if (!camera && fill.kind() == StageFill::Kind::camera) {
                boxID = box.id;
                camera = fill;
            }
    ASSERT_TRUE(camera) << "the first scene shows no camera";
    ASSERT_TRUE(settleUntil([&] { return programCount(0, 0, 0) >= 0; }, 60s));
    const int before = programCount(white[0], white[1], white[2]);

    // The chip opens the people window for that source; a new person is typed and assigned.
    board->onPerson(studio().program().state().activeSetID, boxID, *camera);
    PeopleDesk& desk = PeopleDesk::shared();
    ASSERT_TRUE(desk.window() && desk.window()->isVisible());
    desk.addPerson();
    desk.fields().name->setText("Ada Lovelace");
    desk.fields().title->setText("Host");
    desk.fields().website->setText("example.org");
    desk.fields().showQR->setChecked(true);
    desk.formChanged();
    const std::string id = desk.current()->id;
    desk.assign();
    ASSERT_TRUE(settleUntil(
        [&] {
            for (const auto& box : studio().program().wiring()->containers())
                if (box.id == boxID && box.people.count(camera->token()) && box.people.at(camera->token()) == id) return true;
            return false;
        },
        30s))
        << "the assignment did not reach the program's boxes";
    EXPECT_TRUE(settleUntil([&] { return programCount(white[0], white[1], white[2]) > before + 300; }, 60s))
        << "no nameplate on the program: " << programCount(white[0], white[1], white[2]) << " against " << before;
    EXPECT_GT(cameraCount(white[0], white[1], white[2]), before + 300) << "no nameplate on the virtual camera";

    PeopleStore::shared().remove(id);
    EXPECT_TRUE(settleUntil([&] { return programCount(white[0], white[1], white[2]) <= before + 50; }, 60s))
        << "the nameplate stayed after the person was deleted";
    desk.window()->hide();

    // A comment clicked in the comments window goes on air and leaves after its auto-hide.
    LiveCommentHub& hub = LiveCommentHub::shared();
    hub.setAutoHide(10);
    windowPart<QPushButton>("commentsButton")->click();
    LiveComment comment;
    comment.id = "tw:studio-1";
    comment.author = "viewer";
    comment.text = "Greetings from the chat";
    hub.receive(comment);
    const int quiet = programCount(purple[0], purple[1], purple[2]);
    studio().graphics().comments()->rowClicked(static_cast<int>(hub.comments().size()) - 1);
    ASSERT_TRUE(hub.featured());
    EXPECT_TRUE(settleUntil([&] { return programCount(purple[0], purple[1], purple[2]) > quiet + 100; }, 30s))
        << "no card on the program";
    EXPECT_TRUE(settleUntil([&] { return !hub.featured(); }, 60s)) << "the card did not leave after its auto-hide";
    EXPECT_TRUE(settleUntil([&] { return programCount(purple[0], purple[1], purple[2]) <= quiet + 20; }, 30s));
    hub.setAutoHide(0);
}

} // namespace
} // namespace korvessa

namespace korvessa {
namespace {

TEST_F(PeopleStudio, ANameplateMovedInThePreviewShowsOnTheVirtualCameraWhereThePreviewHadIt) {
    ContainerBoard* board = studio().window().boards()->board();
    ASSERT_TRUE(board);
    board->largeEdit();
    settle();
    SetColumn* column = board->editorColumn();
    ASSERT_TRUE(column);
    std::optional<ShowContainer> cameraBox;
    std::optional<StageFill> camera;
    for (const auto& box : column->boxes)
        for (const auto& fill : box.fills)
            if (!camera && fill.kind() == StageFill::Kind::camera) {
                cameraBox = box;
                camera = fill;
            }
    ASSERT_TRUE(camera) << "the first scene shows no camera";
    ASSERT_TRUE(settleUntil([&] { return programCount(0, 0, 0) >= 0; }, 60s));

    board->onPerson(studio().program().state().activeSetID, cameraBox->id, *camera);
    PeopleDesk& desk = PeopleDesk::shared();
    ASSERT_TRUE(desk.window() && desk.window()->isVisible());
    // Short centred lines: the text's centre is the plate's, and the plate, grown for the small
    // box, still has room to move.
    desk.addPerson();
    desk.fields().name->setText("Ada");
    desk.fields().title->setText("Host");
    desk.fields().align->setCurrentIndex(static_cast<int>(NameplateAlign::center));
    desk.formChanged();
    const std::string id = desk.current()->id;
    desk.assign();
    ASSERT_TRUE(settleUntil([&] { return programCentre().has_value(); }, 60s)) << "no nameplate on the program";
    const QPointF designed = *programCentre();

    // The operator drags the nameplate's text towards the top right of the preview.
    PlatePreview* preview = desk.preview();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(desk.window()));
    preview->repaint();
    const QRectF* text = PlatePaint::find(preview->parts(), "text");
    ASSERT_TRUE(text);
    const QRectF frame = preview->frameRect();
    const QPoint from = text->center().toPoint();
    // Upwards and to the middle, where the program's smaller cell still has room for the plate.
    const QPointF to(frame.left() + 0.5 * frame.width(), frame.top() + 0.25 * frame.height());
    QTest::mousePress(preview, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 5; ++i) {
        const QPointF at = QPointF(from) + (to - QPointF(from)) * (i / 5.0);
        QMouseEvent move(QEvent::MouseMove, at, preview->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
        QCoreApplication::sendEvent(preview, &move);
    }
    QTest::mouseRelease(preview, Qt::LeftButton, {}, to.toPoint());
    ASSERT_EQ(desk.undoSteps(), 1u);
    ASSERT_FALSE(PeopleStore::shared().person(id)->tweaks.empty()) << "the placement was not stored";

    // Where the preview shows the text, as fractions of its frame (selection marks cleared).
    preview->clearSelection();
    const QImage shot = preview->grab(frame.toAlignedRect()).toImage().convertToFormat(QImage::Format_ARGB32);
    const auto shown = brightCentre(shot.constBits(), static_cast<int>(shot.bytesPerLine()), shot.width(), shot.height());
    ASSERT_TRUE(shown);
    // Program positions as fractions of the camera's box (boxes are placed y up, pictures y down).
    auto inBox = [&](QPointF p) {
        return QPointF((p.x() - cameraBox->x) / cameraBox->w, (p.y() - (1 - cameraBox->y - cameraBox->h)) / cameraBox->h);
    };
    const QPointF wanted = *shown;
    const QPointF before = inBox(designed);
    ASSERT_GT(std::hypot(wanted.x() - before.x(), wanted.y() - before.y()), 0.3) << "the drag must move the nameplate";
    auto near = [&](const std::optional<QPointF>& c) {
        return c && std::abs(inBox(*c).x() - wanted.x()) < 0.06 && std::abs(inBox(*c).y() - wanted.y()) < 0.06;
    };
    std::optional<QPointF> last;
    EXPECT_TRUE(settleUntil([&] { return near(last = programCentre()); }, 60s))
        << "program at " << (last ? inBox(*last).x() : -1) << "," << (last ? inBox(*last).y() : -1) << " of the box, preview at "
        << wanted.x() << "," << wanted.y();
    last = cameraCentre();
    EXPECT_TRUE(near(last)) << "camera at " << (last ? inBox(*last).x() : -1) << "," << (last ? inBox(*last).y() : -1)
                            << " of the box, preview at " << wanted.x() << "," << wanted.y();
    PeopleStore::shared().remove(id);
    desk.window()->hide();
}

} // namespace
} // namespace korvessa

namespace korvessa {
namespace {

// Under a stacking window manager, as on a desktop: a closed window uncovers the ones below.
class PeopleOnDesktop : public PeopleStudio {
protected:
    void beforeLaunch() override {
        manager.start();
        PeopleStudio::beforeLaunch();
    }
    void TearDown() override {
        PeopleStudio::TearDown();
        manager.stop();
    }
    test::StackingWindowManager manager;
};

// The operator opens the scene editor with the Graphics button, opens People from a picture's
// title pill there, retitles the nameplate key by key and closes People: the window answers
// all along. A freeze of seconds at the close is far above the bound; a slow machine is not.
TEST_F(PeopleOnDesktop, ClosingPeopleAfterRetitlingANameplateKeepsTheWindowAnswering) {
    if (!manager.running()) GTEST_SKIP() << "openbox or xprop missing";
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 20s));
    ContainerBoard* board = studio().window().boards()->board();
    ASSERT_TRUE(board);
    board->openGraphics();
    settle();
    SetColumn* column = board->editorColumn();
    ASSERT_TRUE(column);
    std::string token;
    for (const auto& box : column->boxes)
        for (const auto& fill : box.fills)
            if (token.empty() && fill.kind() == StageFill::Kind::camera) token = fill.token();
    ASSERT_FALSE(token.empty()) << "the first scene shows no camera";
    ASSERT_TRUE(settleUntil([&] { return programCount(0, 0, 0) >= 0; }, 60s));

    QPushButton* pill = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        for (auto* button : top->findChildren<QPushButton*>(QString::fromStdString(token)))
            if (button->isVisible()) pill = button;
    ASSERT_TRUE(pill) << "no title pill on the camera's picture";
    pill->click();
    PeopleDesk& desk = PeopleDesk::shared();
    ASSERT_TRUE(desk.window() && desk.window()->isVisible());
    desk.addPerson();
    QTest::keyClicks(desk.fields().name, "Ada Lovelace");
    const std::string id = desk.current()->id;
    desk.assign();
    ASSERT_TRUE(settleUntil([&] { return programCentre().has_value(); }, 60s)) << "no nameplate on the program";

    QTest::keyClicks(desk.fields().title, "Host of the evening show");
    settle();
    test::MainThreadGaps gaps;
    desk.window()->close();
    const auto until = std::chrono::steady_clock::now() + 4s;
    while (std::chrono::steady_clock::now() < until) settle();
    const auto longest = gaps.longest();
    RecordProperty("longestGapMs", static_cast<int>(longest.count()));
    EXPECT_LT(longest, 1000ms) << "the window stood still for " << longest.count() << " ms";
    EXPECT_EQ(PeopleStore::shared().person(id)->title, "Host of the evening show");
    PeopleStore::shared().remove(id);
}

} // namespace
} // namespace korvessa
