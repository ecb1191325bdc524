// The editor model with the real ffprobe and ffmpeg: loading and probing off the main thread,
// editing the ranges, and exports that replace the destination only when they finished.
#include "CutMovies.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "KorvessaCut/EditorViewModel.hpp"
#include "KorvessaCut/MediaCutPlayer.hpp"
#include "Support/Eventually.hpp"
#include "Support/QtApplication.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include "Platform/FileLock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace korvessa;
using namespace korvessa::cuttest;
namespace fs = std::filesystem;

namespace {

::testing::AssertionResult waitUntil(const std::function<bool()>& condition, int seconds = 120) {
    return test::eventually(condition, std::chrono::seconds(seconds), test::Waiting {std::chrono::milliseconds(20), test::qtEventsBetween});
}

std::string contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

bool leftoversIn(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".korvessa-", 0) == 0) return true;
    return false;
}

class EditorModel : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        tmp = folder.path / "tmp";
        fs::create_directories(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
    }
    QString movie(const std::string& name, double seconds, int gop = 50, const std::string& audio = "aac") {
        const std::string path = folder.file(name);
        makeMovie(path, seconds, {"-c:v", "libx264", "-preset", "ultrafast", "-b:v", "600k", "-bf", "0"}, audio, gop);
        return QString::fromStdString(path);
    }
    void loadAndWait(EditorViewModel& model, const QString& path) {
        model.load(path);
        ASSERT_TRUE(waitUntil([&] { return !model.keyframes().times.empty() && model.duration() > 0; }));
    }
    MovieFolder folder;
    fs::path tmp;
};

} // namespace

TEST_F(EditorModel, ALoadIsProbedInTheBackgroundAndALaterLoadWins) {
    const QString first = movie("first.mp4", 8);
    const QString second = movie("second take.mov", 4, 25, "");
    EditorViewModel model;
    EXPECT_EQ(model.statusMessage(), "Open a video, mark In and Out, then add the range.");
    model.load(QString::fromStdString(folder.file("notes.txt")));
    EXPECT_FALSE(model.videoURL());

    model.load(first);
    model.load(second);  // supersedes the first probe, whatever it has done
    EXPECT_EQ(model.videoURL(), second);
    ASSERT_TRUE(waitUntil([&] { return !model.keyframes().times.empty(); }));
    EXPECT_EQ(model.keyframes().times, (std::vector<double>{0, 1, 2, 3}));
    EXPECT_NEAR(model.duration(), 4, 0.05);
    EXPECT_EQ(model.frameRate(), 25);
    EXPECT_EQ(model.statusMessage(), "second take.mov");
    EXPECT_EQ(model.previewingFileName(), "second take");
    waitUntil([] { return false; }, 1);  // a late answer for the first file would land now
    EXPECT_EQ(model.keyframes().times, (std::vector<double>{0, 1, 2, 3}));
    EXPECT_NEAR(model.duration(), 4, 0.05);

    model.addFiles({QString::fromStdString(folder.file("a.txt"))});
    EXPECT_EQ(model.statusMessage(), "Could not read: a.txt");
}

// A long file's keyframe listing takes far longer than its length and rate: those, and the
// file's name in the status, show while the listing still runs; the keyframes follow.
TEST_F(EditorModel, LengthRateAndNameShowBeforeTheKeyframeListing) {
    const QString path = movie("long take.mp4", 4, 25, "");
    const fs::path release = folder.path / "release", tool = folder.path / "listing-ffprobe";
    // The packet listing waits for "release"; every other probe answers at once.
    std::ofstream(tool) << "#!/bin/sh\nd=$(dirname \"$0\")\n"
                           "case \"$*\" in *packet=*) while [ ! -e \"$d/release\" ]; do sleep 0.02; done;; esac\n"
                           "exec " << *FFmpegService::shared().ffprobePath() << " \"$@\"\n";
    fs::permissions(tool, fs::perms::owner_all);
    FFmpegService listing(FFmpegService::shared().ffmpegPath(), tool.string());
    EditorViewModel model;
    model.service = &listing;
    model.load(path);
    ASSERT_TRUE(waitUntil([&] { return model.duration() > 0 && model.statusMessage() == "long take.mp4"; }, 60))
        << "status: " << model.statusMessage().toStdString();
    EXPECT_NEAR(model.duration(), 4, 0.05);
    EXPECT_EQ(model.frameRate(), 25);
    EXPECT_TRUE(model.keyframes().times.empty());
    std::ofstream(release) << "";
    ASSERT_TRUE(waitUntil([&] { return !model.keyframes().times.empty(); }, 60));
    EXPECT_EQ(model.keyframes().times, (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(model.statusMessage(), "long take.mp4");
}

// A model that goes while its probe runs waits for it: the probe's tool has ended when the model
// is gone. A worker left running would go on using the tools and the program's statics as the
// program exits.
TEST_F(EditorModel, ItsProbeEndsBeforeItIsGone) {
    const QString path = movie("probed.mp4", 2);
    const fs::path started = folder.path / "started", ended = folder.path / "ended", tool = folder.path / "slow-ffprobe";
    // Slow to end when told: a third of a second between the signal and its exit. The trap is
    // set before "started" is written, so a signal sent as soon as it starts is caught.
    std::ofstream(tool) << "#!/bin/sh\nPATH=/usr/bin:/bin\nd=$(dirname \"$0\")\n"
                           "trap 'sleep 0.3; touch \"$d/ended\"; kill $! 2>/dev/null; exit 1' TERM\n"
                           "touch \"$d/started\"\nsleep 30 &\nwait\n";
    fs::permissions(tool, fs::perms::owner_all);
    FFmpegService slow(FFmpegService::shared().ffmpegPath(), tool.string());
    {
        EditorViewModel model;
        model.service = &slow;
        model.load(path);
        ASSERT_TRUE(waitUntil([&] { return fs::exists(started); }, 30)) << "the probe did not start its tool";
    }
    EXPECT_TRUE(fs::exists(ended)) << "the probe went on after its model";
}

TEST_F(EditorModel, MarksBecomeRangesThatMergeAndMove) {
    EditorViewModel model;
    loadAndWait(model, movie("talk.mp4", 8, 50, ""));
    EXPECT_EQ(model.clipCountSummary(), "No ranges yet");
    const auto add = [&](double a, double b) {
        model.setStart(a);
        model.setEnd(b);
        model.addCutFromSelection();
    };
    add(4.01, 6);
    EXPECT_EQ(model.cuts().size(), 1u);
    EXPECT_FALSE(model.selectStart());
    EXPECT_FALSE(model.selectedCutID());

    // 2-4 beside 4.01-6 (4.0 at 25 fps): touching ranges merge, keeping the new one's identity.
    add(2, 4);
    const QUuid added = *model.cuts().begin() == model.cuts()[0] ? model.cuts()[0].id : QUuid();
    ASSERT_EQ(model.cuts().size(), 1u);
    EXPECT_EQ(model.cuts()[0].start, 2);
    EXPECT_EQ(model.cuts()[0].end, 6);
    EXPECT_EQ(model.statusMessage(), "Added + 1 overlap merged: " + model.cuts()[0].label());
    EXPECT_FALSE(added.isNull());
    add(6.04, 7);
    EXPECT_EQ(model.cuts().size(), 2u) << "a gap of one frame is kept";
    EXPECT_EQ(model.statusMessage(), "Added: " + model.cuts()[1].label());
    add(0.4, 1);
    add(1.4, 7.6);  // covers three
    ASSERT_EQ(model.cuts().size(), 2u);
    EXPECT_TRUE(model.statusMessage().startsWith("Added + 2 overlaps merged: ")) << model.statusMessage().toStdString();
    EXPECT_EQ(model.clipCountSummary().toStdString(), "2 ranges \u00b7 00:00:06:80 removed");
    EXPECT_NEAR(model.programDuration(), 6.8, 1e-9);

    // Without an In mark, Out puts it at 0; Out never comes before In plus a frame.
    model.removeAllFiles();
    EXPECT_EQ(model.statusMessage(), "The clip list is empty");
    model.setEnd(3);
    EXPECT_EQ(model.selectStart(), 0.0);
    model.setStart(5);
    EXPECT_NEAR(*model.selectStart(), 2.96, 1e-9);

    // Moving an edge past a neighbour: overlapping while dragged, merged when released.
    add(1, 2);
    add(3, 4);
    const CutRange second = model.cuts()[1];
    model.beginEditCut(second, CutEditEdge::start, false);
    EXPECT_EQ(model.editingEdge(), CutEditEdge::start);
    model.scrubEditingEdge(1.5, false);
    EXPECT_EQ(model.cuts().size(), 2u);
    model.scrubEditingEdge(1.5, true);
    ASSERT_EQ(model.cuts().size(), 1u);
    EXPECT_EQ(model.cuts()[0].id, second.id);
    EXPECT_EQ(model.cuts()[0].start, 1);
    EXPECT_EQ(model.cuts()[0].end, 4);

    // A frame step while an edge is held moves the edge, not just the playhead.
    model.performTransportKey(EditorViewModel::TransportKey::right, {});
    EXPECT_NEAR(model.cuts()[0].start, 1.04, 1e-9);
    model.stopEditingCut();
    EXPECT_EQ(model.statusMessage(), "Edge released \u2014 you can pick another part");
    model.performTransportKey(EditorViewModel::TransportKey::left, {.shift = true});
    EXPECT_NEAR(model.currentTime(), 0.04, 1e-9);
    EXPECT_FALSE(model.performTransportKey(EditorViewModel::TransportKey::left, {.command = true}));
    model.goToEnd();
    EXPECT_NEAR(model.currentTime(), model.duration(), 0.05);
}

TEST_F(EditorModel, ExportsReplaceTheDestinationOnlyWhenTheyFinished) {
    EditorViewModel model;
    std::vector<EditorViewModel::SaveRequest> asked;
    std::string destination = folder.file("show_rest.mp4");
    model.chooseSaveURL = [&](const EditorViewModel::SaveRequest& request) {
        asked.push_back(request);
        return std::optional<QString>(QString::fromStdString(destination));
    };
    std::vector<QString> revealed;
    model.reveal = [&](const QString& path) { revealed.push_back(path); };

    model.exportKeepRemainder();
    EXPECT_EQ(model.statusMessage(), "Open a video first");
    loadAndWait(model, movie("show.mp4", 8));
    model.exportKeepRemainder();
    EXPECT_EQ(model.statusMessage(), "Add at least one clip first");
    model.setStart(1);
    model.setEnd(3);
    model.addCutFromSelection();
    FFmpegService missing("/usr/bin/false", FFmpegService::shared().ffprobePath());
    model.service = &missing;
    model.exportKeepRemainder();
    EXPECT_EQ(model.statusMessage(), "ffmpeg was not found");
    EXPECT_TRUE(asked.empty());
    model.service = &FFmpegService::shared();

    std::ofstream(destination) << "the old file";
    fs::permissions(folder.file("show.mp4"), fs::perms::owner_read | fs::perms::owner_write);  // as recordings are
    model.exportKeepRemainder();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].proposedName, "show_rest.mp4");
    EXPECT_EQ(asked[0].contentType, "video/mp4");
    EXPECT_TRUE(model.isExporting());
    EXPECT_EQ(model.exportTitle(), "Deleting parts");
    ASSERT_TRUE(waitUntil([&] { return !model.isExporting(); }));
    EXPECT_EQ(model.statusMessage(), "Remaining video saved \u2192 show_rest.mp4");
    EXPECT_EQ(model.exportProgress(), "Done");
    EXPECT_EQ(model.exportFraction(), 1);
    EXPECT_EQ(revealed, std::vector<QString>{QString::fromStdString(destination)});
    EXPECT_NEAR(probeDuration(destination), 6, 0.1);
    EXPECT_EQ(decodeErrors(destination), "");
    EXPECT_FALSE(leftoversIn(folder.path));
    EXPECT_EQ(fs::status(destination).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << "an export keeps its source's mode";

    // A failing export leaves the file that was there.
    destination = folder.file("parts.mp4");
    std::ofstream(destination) << "the old file";
    model.setStart(6);
    model.setEnd(8);
    model.addCutFromSelection();
    FFmpegService broken(FFmpegService::shared().ffmpegPath(), FFmpegService::shared().ffprobePath());
    model.service = &broken;
    fs::remove(folder.file("show.mp4"));  // the source vanished meanwhile
    model.exportExtractParts();
    ASSERT_TRUE(waitUntil([&] { return !model.isExporting(); }));
    EXPECT_TRUE(model.statusMessage().startsWith("Export error: ")) << model.statusMessage().toStdString();
    EXPECT_EQ(contents(destination), "the old file");
    EXPECT_EQ(revealed.size(), 1u);
    EXPECT_FALSE(leftoversIn(folder.path));
    model.service = &FFmpegService::shared();
}

TEST_F(EditorModel, TheSaveDialogProposesAWritableNameBesideTheSource) {
    EditorViewModel model;
    std::vector<EditorViewModel::SaveRequest> asked;
    model.chooseSaveURL = [&](const EditorViewModel::SaveRequest& request) {
        asked.push_back(request);
        return std::optional<QString>();  // the user cancels: nothing happens
    };
    const struct { const char* source; bool rest; const char* name; const char* type; } cases[] = {
        {"Talk.avi", true, "Talk_rest.mov", "video/quicktime"},
        {"Talk.avi", false, "Talk_cut.mov", "video/quicktime"},
        {"clip.M4V", true, "clip_rest.m4v", "video/mp4"},
        {"a.b.mkv", false, "a.b_cut.mkv", "video/x-matroska"},
    };
    for (const auto& c : cases) {
        const std::string path = folder.file(c.source);
        std::ofstream(path) << "not probed here";
        model.load(QString::fromStdString(path));
        model.setStart(1);
        model.setEnd(2);
        model.addCutFromSelection();
        const QString status = model.statusMessage();
        c.rest ? model.exportKeepRemainder() : model.exportExtractParts();
        ASSERT_FALSE(asked.empty()) << c.source;
        EXPECT_EQ(asked.back().proposedName.toStdString(), c.name);
        EXPECT_EQ(asked.back().folder.toStdString(), folder.path.string());
        if (std::string(c.type) != "video/x-matroska" || asked.back().contentType != "video/*") {
            EXPECT_EQ(asked.back().contentType.toStdString(), c.type);
        }
        EXPECT_EQ(asked.back().title, c.rest ? "Save the remaining video" : "Save the selected parts");
        // Every container the export writes is offered, the source's own first.
        const QString own = QFileInfo(QString::fromLatin1(c.name)).suffix();
        ASSERT_EQ(asked.back().filters.size(), 4) << asked.back().filters.join(" | ").toStdString();
        EXPECT_TRUE(asked.back().filters.front().endsWith("(*." + own + ")")) << asked.back().filters.front().toStdString();
        for (const char* suffix : {"mov", "mp4", "m4v", "mkv"})
            EXPECT_EQ(asked.back().filters.filter(QStringLiteral("(*.%1)").arg(suffix)).size(), 1) << suffix;
        EXPECT_FALSE(model.isExporting());
        EXPECT_EQ(model.statusMessage(), status);
    }
}

TEST_F(EditorModel, TheSaveDialogOffersEveryContainerAndAChosenOneRenamesTheFile) {
    EditorViewModel model;
    const std::string path = folder.file("Show.mov");
    std::ofstream(path) << "not probed here";
    model.load(QString::fromStdString(path));
    model.setStart(1);
    model.setEnd(2);
    model.addCutFromSelection();
    QStringList offered;
    QString named;
    bool seen = false;
    // The user's own dialog: read what it offers, pick MP4, read the name, then cancel.
    std::function<void()> answer = [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(20, answer);
            return;
        }
        seen = true;
        offered = dialog->nameFilters();
        const QString mp4 = dialog->nameFilters().filter("(*.mp4)").value(0);
        dialog->selectNameFilter(mp4);
        const QStringList selected = dialog->selectedFiles();
        named = selected.isEmpty() ? QString() : QFileInfo(selected.front()).fileName();
        dialog->reject();
    };
    QTimer::singleShot(20, answer);
    model.exportKeepRemainder();
    ASSERT_TRUE(seen);
    ASSERT_EQ(offered.size(), 4) << offered.join(" | ").toStdString();
    EXPECT_TRUE(offered.front().endsWith("(*.mov)")) << offered.front().toStdString();
    EXPECT_EQ(named, "Show_rest.mp4");
    EXPECT_FALSE(model.isExporting());
}

TEST_F(EditorModel, ACancelledExportKeepsTheOldFileAndASecondExportWaits) {
    EditorViewModel model;
    const std::string destination = folder.file("kept.mp4");
    std::ofstream(destination) << "the old file";
    int asked = 0;
    model.chooseSaveURL = [&](const EditorViewModel::SaveRequest&) {
        ++asked;
        return std::optional<QString>(QString::fromStdString(destination));
    };
    bool revealed = false;
    model.reveal = [&](const QString&) { revealed = true; };
    // One keyframe: the part is one long encoded stretch.
    loadAndWait(model, movie("long.mp4", 60, 10000));
    model.setStart(0.5);
    model.setEnd(59);
    model.addCutFromSelection();

    model.exportExtractParts();
    ASSERT_TRUE(waitUntil([&] { return model.exportProgress() == "Encoding\u2026" && model.exportFraction() > 0; }))
        << model.exportProgress().toStdString();
    model.exportKeepRemainder();
    EXPECT_EQ(asked, 1) << "a second export started while one runs";
    model.cancelExport();
    EXPECT_TRUE(model.isCancellingExport());
    EXPECT_EQ(model.exportProgress(), "Cancelling\u2026");
    ASSERT_TRUE(waitUntil([&] { return !model.isExporting(); }));
    EXPECT_EQ(model.statusMessage(), "Export cancelled");
    EXPECT_EQ(contents(destination), "the old file");
    EXPECT_FALSE(revealed);
    EXPECT_FALSE(leftoversIn(folder.path));
    EXPECT_TRUE(fs::is_empty(tmp));
}

// A step that fails after the user pressed Cancel (a piece the cancel removed, a tool it
// ended) reports the cancel, not an error of its own.
TEST(EditorModelExport, AFailureAfterCancelReadsAsCancelled) {
    using Kind = FFmpegError::Kind;
    const struct {
        std::optional<Kind> kind;
        bool cancelled;
        const char* shown;
    } cases[] = {{Kind::failed, false, "Export error: x"},    {Kind::failed, true, "Export cancelled"},
                 {Kind::cancelled, false, "Export cancelled"}, {Kind::missingBinary, true, "Export cancelled"},
                 {std::nullopt, true, "Export cancelled"},     {std::nullopt, false, "Export error: x"}};
    for (const auto& c : cases)
        EXPECT_EQ(EditorViewModel::exportFailureText(c.kind, "x", c.cancelled), QString::fromUtf8(c.shown))
            << (c.kind ? int(*c.kind) : -1) << c.cancelled;
}

TEST_F(EditorModel, WorkFilesLeftByACrashGoAtTheNextStart) {
    std::ofstream(folder.file(".korvessa-1234.mp4")) << "x";
    std::ofstream(folder.file("keep.mp4")) << "x";
    // Export work folders: one a crashed export left (its lock free), one an export in another
    // process holds, one just made, and an old one from before folders carried a lock.
    for (const char* name : {"CutExport_crashed", "CutExport_running", "CutExport_new", "CutExport_old"}) {
        fs::create_directories(tmp / name);
        std::ofstream((tmp / name / "part_001.mov").string()) << "x";
    }
    std::ofstream((tmp / "CutExport_crashed" / FFmpegService::busyMark).string());
    const auto running = FileLock::tryLock(tmp / "CutExport_running" / FFmpegService::busyMark);
    ASSERT_TRUE(running);
    fs::last_write_time(tmp / "CutExport_old", fs::file_time_type::clock::now() - std::chrono::hours(2));
    fs::create_directories(tmp / "other");
    EditorViewModel::removeLeftovers({folder.path});
    EXPECT_FALSE(fs::exists(folder.file(".korvessa-1234.mp4")));
    EXPECT_TRUE(fs::exists(folder.file("keep.mp4")));
    EXPECT_FALSE(fs::exists(tmp / "CutExport_crashed"));
    EXPECT_TRUE(fs::exists(tmp / "CutExport_running" / "part_001.mov")) << "a running export lost its work";
    EXPECT_TRUE(fs::exists(tmp / "CutExport_new"));
    EXPECT_FALSE(fs::exists(tmp / "CutExport_old"));
    EXPECT_TRUE(fs::exists(tmp / "other"));
}

TEST_F(EditorModel, TheStudiosPlayerFollowsTheTransport) {
    MediaPlayer media;
    MediaCutPlayer player(media);
    EditorViewModel model(&player);
    loadAndWait(model, movie("played.mp4", 8));
    ASSERT_TRUE(waitUntil([&] { return media.status() == MediaPlayer::Status::ready; }));

    model.seekPlayhead(3.0, false, QStringLiteral("there"));
    EXPECT_EQ(model.currentTime(), 3.0);
    EXPECT_EQ(model.statusMessage(), "there");
    ASSERT_TRUE(waitUntil([&] {
        const auto shown = media.currentFrame();
        return shown && std::fabs(shown->presentationTime().seconds() - 3.0) < 0.001;
    }));
    model.seekPlayhead(4.9, true, std::nullopt);  // to the nearest keyframe
    EXPECT_EQ(model.currentTime(), 4.0);
    EXPECT_EQ(media.currentTime(), 4.0);

    model.togglePlay();
    EXPECT_TRUE(media.isPlaying());
    ASSERT_TRUE(waitUntil([&] { return model.currentTime() > 4.1; }));
    model.togglePlay();
    EXPECT_FALSE(media.isPlaying());
    EXPECT_FALSE(model.isPlaying());
    const double paused = model.currentTime();
    EXPECT_NEAR(paused * 25, std::round(paused * 25), 1e-6) << "the paused picture sits on a whole frame";

    model.scrubPreview(6.5);
    EXPECT_EQ(model.currentTime(), 6.52);
    EXPECT_EQ(media.currentTime(), 6.52);
    model.stepFrames(1);
    EXPECT_NEAR(model.currentTime(), 6.56, 1e-9);
    EXPECT_EQ(model.statusMessage(), "1 frame \u2192 00:00:06:56");
}

TEST_F(EditorModel, KeysDriveTheEditorUnlessTextIsTyped) {
    EditorViewModel model;
    loadAndWait(model, movie("keys.mp4", 8, 50, ""));
    QWidget window;
    auto* target = new QWidget(&window);
    target->setFocusPolicy(Qt::StrongFocus);
    auto* typing = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    target->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == target; }, 10));
    model.installKeyboardMonitor();
    model.seekPlayhead(2.0, false, std::nullopt);
    const auto press = [&](QWidget* on, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(on, key, modifiers);
        waitUntil([] { return false; }, 0);
        QCoreApplication::processEvents();
    };

    press(target, Qt::Key_I);
    EXPECT_EQ(model.selectStart(), 2.0);
    EXPECT_EQ(model.editingEdge(), CutEditEdge::start);
    press(target, Qt::Key_Right, Qt::ShiftModifier);  // the held In edge moves a second
    EXPECT_EQ(model.selectStart(), 3.0);
    press(target, Qt::Key_Escape);
    EXPECT_FALSE(model.editingEdge());
    EXPECT_EQ(model.statusMessage(), "Edge released \u2014 you can pick another part");
    press(target, Qt::Key_Right);
    EXPECT_NEAR(model.currentTime(), 3.04, 1e-9);
    press(target, Qt::Key_O);
    EXPECT_NEAR(*model.selectEnd(), 3.04, 1e-9);
    press(target, Qt::Key_Left, Qt::ControlModifier);  // Ctrl+arrow belongs to others
    EXPECT_NEAR(model.currentTime(), 3.04, 1e-9);

    typing->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == typing; }, 10));
    press(typing, Qt::Key_I);
    EXPECT_EQ(typing->text(), "i");
    EXPECT_EQ(model.selectStart(), 3.0);

    model.removeKeyboardMonitor();
    target->setFocus();
    press(target, Qt::Key_End);
    EXPECT_NEAR(model.currentTime(), 3.04, 1e-9);
}
