// The cut editor as a person meets it in the running studio: the Saved window's Lossless
// Cutter on a recording, the ranges set with the keys, the export through the real save dialog
// with the name it offers, and a file that cannot be read opened through the real open dialog.

#include "Korvessa/Controllers/OutputControl.hpp"
#include "Korvessa/Recordings/RecordingsDesk.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "KorvessaCut/ClipListPanel.hpp"
#include "KorvessaCut/CutStudioView.hpp"
#include "KorvessaCut/CutViewer.hpp"
#include "KorvessaCut/EditorViewModel.hpp"
#include "KorvessaCut/TransportControls.hpp"
#include "KorvessaCut/CutTimecodeField.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/FfProbe.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

namespace korvessa::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class CutEditorStudio : public StudioFixture {
protected:
    void beforeLaunch() override {
        folder = makeTempDir("cut-recordings");
        UserDefaults::standard().set("korvessa.record.folder", folder.string());
        const auto made = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                             "testsrc2=size=320x180:rate=30:duration=6", "-f", "lavfi", "-i",
                                             "sine=frequency=440:duration=6", "-c:v", "libx264", "-preset", "ultrafast",
                                             "-g", "30", "-bf", "0", "-c:a", "aac", movie().string()},
                                            {}, 60s);
        ASSERT_TRUE(made && made->status == 0) << (made ? made->err : "ffmpeg did not start");
        // Whatever the desktop opens folders with, on a desktop without a file manager service.
        bin = makeTempDir("cut-bin");
        opened = bin / "opened.txt";
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$@\" >> '" << opened.string() << "'\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        path = std::getenv("PATH");
        ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    }
    void TearDown() override {
        StudioFixture::TearDown();
        if (!path.empty()) ::setenv("PATH", path.c_str(), 1);
    }
    fs::path movie() const { return folder / "Korvessa 2024-05-01 10-00-00.mov"; }

    // The editor on the recording, from the main window's Saved button, once it has read it.
    CutStudioView* openEditor() {
        if (!settleUntil([&] { return delegate->finishedLaunch(); }, 30s)) return nullptr;
        auto* saved = windowPart<QPushButton>("savedButton");
        if (!saved) return nullptr;
        saved->click();
        settleUntil([&] { return studio().outputs().control()->recordingsDesk(); }, 5s);
        desk = studio().outputs().control()->recordingsDesk();
        if (!desk || !settleUntil([&] { return desk->items().size() == 1u; }, 20s)) return nullptr;
        desk->cutterButton()->click();
        auto* studio = dynamic_cast<CutStudioView*>(desk->host());
        if (!studio) return nullptr;
        EditorViewModel& model = studio->model();
        if (!settleUntil([&] { return model.duration() > 5.9 && !model.keyframes().times.empty(); }, 60s)) return nullptr;
        return studio;
    }

    // Answers the next file dialog as a person does: reads the offered name, types `name` over
    // it (when given) and presses Return.
    void answerFileDialog(QString* offered, std::optional<QString> name, QStringList* filters = nullptr) {
        // The name is set, not typed, so that no completion list takes the Return; Return is
        // pressed again until the dialog is gone.
        auto* timer = new QTimer(qApp);
        timer->setInterval(50);
        auto answered = std::make_shared<bool>(false);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, offered, name, filters, answered] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(top);
                if (!dialog || !dialog->isVisible()) continue;
                auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
                if (!edit) continue;
                if (!*answered) {
                    if (offered) *offered = edit->text();
                    if (filters) *filters = dialog->nameFilters();
                    if (name) edit->setText(*name);
                    *answered = true;
                }
                QTest::keyClick(edit, Qt::Key_Return);
                return;
            }
            if (!*answered) return;
            timer->stop();
            timer->deleteLater();
        });
        timer->start();
    }

    // A second of the movie in the list with the keys: In at 2 s, Out at 4 s, added.
    bool markTwoToFour(CutStudioView* studio) {
        QWidget* window = desk->studioWindow();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window)) return false;
        const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
            QTest::keyClick(window->windowHandle(), key, modifiers);
            settleUntil([] { return false; }, 100ms);
        };
        for (int i = 0; i < 2; ++i) press(Qt::Key_Right, Qt::ShiftModifier);
        press(Qt::Key_I);
        press(Qt::Key_Escape);
        for (int i = 0; i < 2; ++i) press(Qt::Key_Right, Qt::ShiftModifier);
        press(Qt::Key_O);
        press(Qt::Key_Escape);
        press(Qt::Key_Return, Qt::ControlModifier);
        return settleUntil([&] { return studio->model().cuts().size() == 1u; }, 5s);
    }

    fs::path folder, bin, opened;
    std::string path;
    RecordingsDesk* desk = nullptr;
};

// Calls `seen` at each paint of the widget it watches.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(std::function<void()> seen) : seen_(std::move(seen)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) seen_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> seen_;
};

// The editor's view is built while the Saved window sits open, in a turn of its own after the
// window's first paint (built before it, it held the opening past a frame), so that the Cutter
// click only shows it.
TEST_F(CutEditorStudio, TheSavedWindowHasTheEditorReadyBeforeTheCutterClick) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 30s));
    auto* saved = windowPart<QPushButton>("savedButton");
    ASSERT_TRUE(saved);
    saved->click();
    desk = studio().outputs().control()->recordingsDesk();
    ASSERT_TRUE(desk) << "the click opens the window";
    std::optional<bool> builtAtFirstPaint;
    PaintWatch watch([&] {
        if (!builtAtFirstPaint) builtAtFirstPaint = desk->host() != nullptr;
    });
    desk->installEventFilter(&watch);
    ASSERT_TRUE(settleUntil([&] { return desk->items().size() == 1u && desk->host(); }, 20s));
    desk->removeEventFilter(&watch);
    ASSERT_TRUE(builtAtFirstPaint);
    EXPECT_FALSE(*builtAtFirstPaint) << "the editor was built before the window's first paint";
    auto* built = dynamic_cast<CutStudioView*>(desk->host());
    ASSERT_TRUE(built);
    EXPECT_FALSE(built->isVisible());

    // The click loads the recording and shows the editor, reading the model once.
    const int refreshes = built->refreshCount();
    desk->cutterButton()->click();
    EXPECT_EQ(desk->host(), built);
    EXPECT_TRUE(built->isVisible());
    EXPECT_EQ(built->refreshCount(), refreshes + 1);
    bool drawn = false;
    PaintWatch drawing([&] { drawn = true; });
    built->installEventFilter(&drawing);
    EXPECT_TRUE(settleUntil([&] { return drawn; }, 5s)) << "the editor was never drawn";
    built->removeEventFilter(&drawing);
    EXPECT_TRUE(settleUntil([&] { return built->model().duration() > 5.9; }, 60s));
}

// The Saved window is made and drawn hidden once launch is through, so that the click only
// shows it; until that first opening it reads no folder and loads no movie, and the opening
// lists the folder and picks its first row as a window made at the click did.
TEST_F(CutEditorStudio, TheSavedWindowWaitsHiddenAndReadsItsFolderWhenFirstOpened) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 30s));
    OutputControl& outputs = *studio().outputs().control();
    ASSERT_TRUE(settleUntil([&] { return outputs.recordingsDesk() && outputs.recordingsDesk()->studioWindow(); }, 10s))
        << "no window made before the click";
    desk = outputs.recordingsDesk();
    QMainWindow* window = desk->studioWindow();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->testAttribute(Qt::WA_WState_Polished)) << "the window was not drawn ahead";

    // A recording saved meanwhile leaves the hidden window as it was.
    outputs.reloadRecordings(movie());
    settleUntil([] { return false; }, 300ms);
    EXPECT_TRUE(desk->items().empty());
    EXPECT_FALSE(desk->previewURL());

    auto* saved = windowPart<QPushButton>("savedButton");
    ASSERT_TRUE(saved);
    saved->click();
    EXPECT_EQ(outputs.recordingsDesk(), desk);
    EXPECT_EQ(desk->studioWindow(), window);
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(settleUntil([&] { return desk->items().size() == 1u && desk->previewURL(); }, 20s));
    EXPECT_EQ(desk->selectedURL(), movie());
    EXPECT_EQ(desk->previewURL(), movie());
}

TEST_F(CutEditorStudio, TheOfferedNameExportsTheRestAndTheOutcomeIsSaidAndShown) {
    if (!haveProgram("ffmpeg") || !haveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
    CutStudioView* studio = openEditor();
    ASSERT_TRUE(studio) << "the editor did not open on the recording";
    EditorViewModel& model = studio->model();
    ASSERT_TRUE(markTwoToFour(studio));

    // The save dialog as it comes, its name taken as offered; it offers every container the
    // export writes, the recording's own first, and no name it cannot (QuickTime's ".qt", ".moov").
    QString offered;
    QStringList filters;
    answerFileDialog(&offered, std::nullopt, &filters);
    QTest::mouseClick(studio->clipList()->keepRestButton(), Qt::LeftButton);
    EXPECT_EQ(offered.toStdString(), "Korvessa 2024-05-01 10-00-00_rest.mov");
    ASSERT_EQ(filters.size(), 4) << filters.join(" | ").toStdString();
    EXPECT_TRUE(filters[0].endsWith("(*.mov)")) << filters[0].toStdString();
    for (const QString& filter : filters) EXPECT_FALSE(filter.contains(".qt") || filter.contains(".moov")) << filter.toStdString();
    const fs::path rest = folder / "Korvessa 2024-05-01 10-00-00_rest.mov";
    ASSERT_TRUE(settleUntil([&] { return !model.isExporting(); }, 120s));
    ASSERT_TRUE(fs::exists(rest)) << model.statusMessage().toStdString();
    const std::string duration = test::ffprobeEntry(rest.string(), "", "format=duration");
    ASSERT_FALSE(duration.empty()) << rest;
    EXPECT_NEAR(std::atof(duration.c_str()), 4.0, 0.15);

    // Said where the user reads it, and the file shown in its folder.
    QLabel* status = studio->transportBar()->statusLabel();
    const std::string saved = "Remaining video saved \u2192 Korvessa 2024-05-01 10-00-00_rest.mov";
    EXPECT_EQ(model.statusMessage().toStdString(), saved);
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->toolTip().toStdString(), saved);
    EXPECT_GT(status->width(), 100) << "the status line has no room in the editor";
    EXPECT_TRUE(status->text().startsWith("Remaining")) << status->text().toStdString();
    EXPECT_TRUE(settleUntil([&] { return fs::exists(opened); }, 10s)) << "the file was not shown";
    std::string shown;
    Paths::readFile(opened, shown);
    EXPECT_EQ(shown, folder.string() + "\n");

    // The next export no longer shows the outcome of the one before while it runs.
    answerFileDialog(nullptr, QString::fromStdString((folder / "Again.mov").string()));
    QTest::mouseClick(studio->clipList()->keepRestButton(), Qt::LeftButton);
    EXPECT_TRUE(model.isExporting());
    EXPECT_EQ(model.statusMessage().toStdString(), "Exporting Again.mov\u2026");
    ASSERT_TRUE(settleUntil([&] { return !model.isExporting(); }, 120s));
    EXPECT_EQ(model.statusMessage().toStdString(), "Remaining video saved \u2192 Again.mov");

    // A name the export cannot write is refused at once, in the studio's words: no work starts,
    // no file appears.
    answerFileDialog(nullptr, QString::fromStdString((folder / "cut.qt").string()));
    QTest::mouseClick(studio->clipList()->keepRestButton(), Qt::LeftButton);
    EXPECT_FALSE(model.isExporting()) << "the work started";
    EXPECT_EQ(model.statusMessage().toStdString(),
              "Export error: cut.qt cannot be written: the name must end in .mov, .mp4, .m4v or .mkv.");
    EXPECT_EQ(status->toolTip().toStdString(), model.statusMessage().toStdString());
    EXPECT_FALSE(fs::exists(folder / "cut.qt"));

    desk->closeEditor();
    desk->studioWindow()->hide();
}

// At the Saved window's default size, a short range added with the keys reads whole wherever
// the editor shows it: Add and Clear, the range's label and times, the status, "1 range".
TEST_F(CutEditorStudio, AtItsDefaultSizeTheEditorShowsEveryTextWhole) {
    if (!haveProgram("ffmpeg") || !haveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
    // A recording renamed to say what it holds.
    const QString name = QStringLiteral("Korvessa 2024-05-01 10-00-00 Interview with the guests of the morning show.mov");
    fs::rename(movie(), folder / name.toStdString());
    CutStudioView* studio = openEditor();
    ASSERT_TRUE(studio) << "the editor did not open on the recording";
    ASSERT_EQ(desk->studioWindow()->size(), QSize(1280, 800));
    // A time field shows its whole time: the text, its margins and the edit's own inner margin.
    const auto timeFits = [](const CutTimecodeField* field) {
        const QMargins margins = field->textMargins();
        return field->width() - margins.left() - margins.right() - 4 >= field->fontMetrics().horizontalAdvance(field->text());
    };
    const auto whole = [](const QLabel* label) {
        const QStringList lines = label->text().split(QLatin1Char('\n'));
        for (const QString& line : lines)
            if (line.contains(QChar(0x2026)) || label->fontMetrics().horizontalAdvance(line) > label->width()) return false;
        return true;
    };
    // The status under the picture reads whole: the file's name once it is loaded, what Add did
    // once a range is added.
    TransportBar* bar = studio->transportBar();
    const auto statusWhole = [&](const QString& expected) {
        settle();
        EXPECT_EQ(studio->model().statusMessage().toStdString(), expected.toStdString());
        EXPECT_TRUE(bar->statusLabel()->isVisible());
        EXPECT_TRUE(whole(bar->statusLabel())) << bar->statusLabel()->text().toStdString();
        EXPECT_EQ(bar->statusLabel()->text().simplified().toStdString(), expected.simplified().toStdString());
        EXPECT_LE(bar->statusLabel()->geometry().right(), bar->width()) << "the status runs out of the bar";
    };
    statusWhole(name);
    ASSERT_TRUE(markTwoToFour(studio));
    settle();
    ASSERT_TRUE(studio->model().statusMessage().startsWith("Added: ")) << studio->model().statusMessage().toStdString();
    statusWhole(studio->model().statusMessage());

    for (QPushButton* button : {bar->addButton(), bar->clearButton()}) {
        EXPECT_FALSE(button->text().isEmpty());
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString() << " is clipped";
    }
    for (CutTimecodeField* field : {bar->inField(), bar->outField()}) EXPECT_TRUE(timeFits(field)) << "a mark's time is cut";

    const auto rows = studio->clipList()->rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(whole(rows[0]->label())) << rows[0]->label()->text().toStdString();
    EXPECT_EQ(rows[0]->label()->text().simplified(), rows[0]->labelText().simplified());
    for (CutTimecodeField* field : {rows[0]->startField(), rows[0]->endField()})
        EXPECT_TRUE(timeFits(field)) << "a range's time is cut at the left";
    EXPECT_EQ(studio->clipList()->summary()->text().toStdString(), "1 range \u00b7 00:00:02:00 removed");
    EXPECT_TRUE(studio->fileSubtitle()->text().endsWith(" \u00b7 1 range")) << studio->fileSubtitle()->text().toStdString();

    // Given the width of a screen, the status reads whole as well.
    desk->studioWindow()->resize(1920, 1040);
    settle();
    EXPECT_TRUE(bar->statusLabel()->isVisible());
    EXPECT_TRUE(whole(bar->statusLabel())) << bar->statusLabel()->text().toStdString();
    EXPECT_EQ(bar->statusLabel()->text().simplified(), studio->model().statusMessage().simplified());
    desk->studioWindow()->resize(1280, 800);
    desk->closeEditor();
    desk->studioWindow()->hide();
}

TEST_F(CutEditorStudio, AFileThatCannotBeReadSaysSoAndLeavesNothingOfTheOneBefore) {
    if (!haveProgram("ffmpeg") || !haveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
    const fs::path others = makeTempDir("cut-unreadable");
    std::ofstream(others / "Empty.mov").close();
    std::ofstream noise(others / "Noise.mp4", std::ios::binary);
    for (int i = 0; i < 65536; ++i) noise.put(static_cast<char>((i * 7919 + 13) % 251));
    noise.close();
    CutStudioView* studio = openEditor();
    ASSERT_TRUE(studio) << "the editor did not open on the recording";
    EditorViewModel& model = studio->model();
    ASSERT_TRUE(settleUntil([&] { return !studio->viewer()->frame().isNull(); }, 20s)) << "no picture of the recording";

    for (const char* name : {"Empty.mov", "Noise.mp4"}) {
        answerFileDialog(nullptr, QString::fromStdString((others / name).string()));
        QTest::mouseClick(studio->openButton(), Qt::LeftButton);
        ASSERT_TRUE(settleUntil([&] { return model.fileUnreadable(); }, 30s)) << name;
        settle();
        EXPECT_TRUE(studio->viewer()->frame().isNull()) << name << ": the recording's picture is still shown";
        EXPECT_EQ(model.duration(), 0) << name;
        EXPECT_TRUE(studio->fileSubtitle()->text().startsWith("00:00:00:00")) << studio->fileSubtitle()->text().toStdString();
        EXPECT_TRUE(studio->viewer()->showsUndecodableNotice()) << name;
        EXPECT_EQ(studio->viewer()->noticeTitle()->text().toStdString(), "This file cannot be read") << name;
        EXPECT_FALSE(studio->viewer()->noticeBody()->text().contains("exported correctly")) << name;
        EXPECT_EQ(model.statusMessage().toStdString(), std::string("Could not read: ") + name);
    }
    desk->closeEditor();
    desk->studioWindow()->hide();
}

} // namespace
} // namespace korvessa::test
