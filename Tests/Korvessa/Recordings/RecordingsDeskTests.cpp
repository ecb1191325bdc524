// The recordings folder listing, its file actions, and the recordings window over a folder of
// real movies made by ffmpeg.

#include "Korvessa/Recordings/CutEditorHost.hpp"
#include "Korvessa/Recordings/StudioCutEditor.hpp"
#include "KorvessaCut/CutStudioView.hpp"
#include "KorvessaCut/CutViewer.hpp"
#include "KorvessaCut/ClipListPanel.hpp"
#include "KorvessaCut/EditorViewModel.hpp"
#include "Korvessa/Recordings/MoviePlayer.hpp"
#include "Korvessa/Recordings/RecordingsDesk.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "Korvessa/Recordings/RecordingsFolder.hpp"
#include "Korvessa/StudioKit/SharedOperations.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"
#include "Support/QtApplication.hpp"

#include <QWindow>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QPointer>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "recordings_desk_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's input devices must not outlive it at exit.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

void touch(const std::filesystem::path& file, std::time_t mtime = 0) {
    std::ofstream(file) << "x";
    if (mtime) {
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
}

std::vector<std::string> names(const std::vector<RecordingFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.name);
    return out;
}

// Turns the Qt loop and the main queue until `done` holds.
::testing::AssertionResult spin(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
    return test::eventually(done, timeout, test::qtAndQueueBetween);
}

class RecordingsFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        folder = test::makeTempDir("saved");
    }
    std::filesystem::path folder;
};

TEST_F(RecordingsFolderTest, ListsMoviesNewestFirstAsPeopleReadNames) {
    const std::time_t future = std::time(nullptr) + 86400 * 365;  // later than any creation time
    for (const char* name : {"Clip.MOV", "clip.Mp4", "Take 9.mov", "Take 10.mov", "B.mov", "A.mov"}) touch(folder / name, future);
    touch(folder / "take.mkv", future - 30);
    for (const char* name : {"notes.txt", "Clip.mov.part", ".hidden.mov"}) touch(folder / name, future);
    std::filesystem::create_directory(folder / "old.mov");
    std::filesystem::create_symlink(folder / "A.mov", folder / "link.mov");
    touch(folder / "Korvessa 2099-03-05 14-07-09.mov");  // dated by its name, later than the rest
    touch(folder / "Older.mov", future - 60);

    const auto files = RecordingsFolder::scan(folder);
    EXPECT_EQ(names(files), (std::vector<std::string> {"Korvessa 2099-03-05 14-07-09.mov", "Take 10.mov", "Take 9.mov", "clip.Mp4",
                                                       "Clip.MOV", "B.mov", "A.mov", "take.mkv", "Older.mov"}));
    EXPECT_EQ(files.front().date, QDateTime(QDate(2099, 3, 5), QTime(14, 7, 9)));
    EXPECT_EQ(files.back().bytes, 1);
    EXPECT_FALSE(RecordingsFolder::stampedDate("Interview"));
    EXPECT_TRUE(RecordingsFolder::scan(folder / "missing").empty());
}

TEST_F(RecordingsFolderTest, RenameAndTrashNeverLeaveTheFolder) {
    const auto movie = folder / "Korvessa 2024-03-05 14-07-09.mov";
    touch(movie);
    touch(folder / "Taken.mov");
    std::filesystem::create_directory(folder / "sub");

    const std::string invalid = "recordings.invalidName", exists = "recordings.exists";
    const std::pair<QString, std::string> refused[] = {
        {"../escape", invalid}, {"sub/inside", invalid}, {"..", invalid}, {".", invalid},
        {QString("a") + QChar(0) + "b", invalid}, {"Taken", exists}, {"Korvessa 2024-03-05 14-07-09", exists},
        {QString(300, 'x'), invalid},
    };
    for (const auto& [stem, expected] : refused) {
        const auto renamed = RecordingsFolder::rename(movie, stem);
        ASSERT_FALSE(renamed) << stem.toStdString();
        EXPECT_EQ(renamed.error().code, expected) << stem.toStdString();
        EXPECT_TRUE(std::filesystem::exists(movie));
    }
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "escape.mov"));
    EXPECT_FALSE(std::filesystem::exists(folder / "sub" / "inside.mov"));

    const auto renamed = RecordingsFolder::rename(movie, "Interview.mov");
    ASSERT_TRUE(renamed) << renamed.error().detail;
    EXPECT_EQ(*renamed, folder / "Interview.mov.mov");

    // Trash: only files directly inside the folder; they land in the desktop's trash.
    touch(folder / "sub" / "deep.mov");
    EXPECT_FALSE(RecordingsFolder::moveToTrash(folder, folder / "sub" / "deep.mov"));
    EXPECT_FALSE(RecordingsFolder::moveToTrash(folder / "sub", folder / "sub" / ".." / "Taken.mov"));
    EXPECT_FALSE(RecordingsFolder::moveToTrash(folder, folder / "sub"));
    EXPECT_TRUE(std::filesystem::exists(folder / "Taken.mov"));
    const auto trashed = RecordingsFolder::moveToTrash(folder, folder / "Taken.mov");
    ASSERT_TRUE(trashed) << trashed.error().detail;
    EXPECT_FALSE(std::filesystem::exists(folder / "Taken.mov"));
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(data);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(data) / "Trash" / "files" / "Taken.mov"));
}

// A stand-in editor: the real one is another module.
struct EditorLog : CutEditor {
    QWidget* widget = new QWidget;
    std::optional<std::filesystem::path> url;
    bool playing = false;
    QWidget* view() override { return widget; }
    void load(const std::filesystem::path& movie) override { url = movie; }
    std::optional<std::filesystem::path> videoURL() const override { return url; }
    bool isPlaying() const override { return playing; }
    void togglePlay() override { playing = !playing; }
    double currentTime() const override { return 1.5; }
    void pause() override { playing = false; }
};

// Stand-in editors, the last one made kept for the case to look at.
struct LoggedEditors final : CutEditorHost::Factory {
    std::unique_ptr<CutEditor> make(MoviePlayer&) override {
        auto editor = std::make_unique<EditorLog>();
        made = editor.get();
        return editor;
    }
    EditorLog* made = nullptr;
};

// The studio's own editor, without a file manager to reveal in.
struct StudioEditors final : CutEditorHost::Factory {
    std::unique_ptr<CutEditor> make(MoviePlayer& player) override { return makeStudioCutEditor(player, nullptr); }
};

// The user's answers to the rename and trash questions, as each case sets them.
struct Answers final : RecordingsDesk::Questions {
    std::optional<QString> newName(const QString& currentName) override { return name(currentName); }
    bool confirmTrash(const QString& fileName) override { return trash(fileName); }
    std::function<std::optional<QString>(const QString&)> name = [](const QString&) { return std::nullopt; };
    std::function<bool(const QString&)> trash = [](const QString&) { return false; };
};

// Holds each reading of the recordings folder on its queue, once made, until the case lets it go,
// and notes the thread it was made on.
class ReadingGate {
public:
    static std::shared_ptr<ReadingGate> install() {
        auto gate = std::make_shared<ReadingGate>();
        RecordingsFolder::setScanHook([gate] { gate->pass(); });
        return gate;
    }
    static void remove(const std::shared_ptr<ReadingGate>& gate) {
        RecordingsFolder::setScanHook(nullptr);
        if (gate) gate->openAll();
    }
    void letOne() {
        std::lock_guard lock(mutex_);
        ++let_;
        changed_.notify_all();
    }
    void openAll() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int entered() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(threads_.size());
    }
    int left() const {
        std::lock_guard lock(mutex_);
        return left_;
    }
    std::thread::id thread(int i) const {
        std::lock_guard lock(mutex_);
        return threads_.at(static_cast<std::size_t>(i));
    }

private:
    void pass() {
        std::unique_lock lock(mutex_);
        threads_.push_back(std::this_thread::get_id());
        // Bounded, so that a reading made on the window's thread fails the case rather than hangs it.
        changed_.wait_for(lock, 10s, [&] { return open_ || let_ > 0; });
        if (!open_ && let_ > 0) --let_;
        ++left_;
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread::id> threads_;
    int let_ = 0, left_ = 0;
    bool open_ = false;
};

class RecordingsDeskTest : public ::testing::Test {
protected:
    struct Folder final : RecordingsDesk::Owner {
        explicit Folder(const std::filesystem::path& path) : path(path) {}
        std::string recordingsFolder() const override { return path.string(); }
        const std::filesystem::path& path;
    };
    void SetUp() override {
        app();
        if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        DispatchQueue::main();
        folder = test::makeTempDir("desk");
        make("Korvessa 2024-05-01 09-00-00.mov", 1, false);
        make("Korvessa 2024-05-01 10-00-00.mov", 3, true);
        make("Korvessa 2024-05-01 11-00-00.mov", 2, false);
        desk = std::make_unique<RecordingsDesk>();
        desk->setOwner(&owner);
        // What the studio's status line does with the desk's messages: shows each, takes back
        // one that says a key the desk ends.
        statusLink = desk->onStatus.connect([this](const StatusText& text) {
            status.push_back(text.render().toStdString());
            line = text;
        });
        statusEndLink = desk->onStatusEnd.connect([this](const std::string& key) {
            if (line && line->says(key)) line.reset();
        });
        desk->player().setSoundEnabled(false);
    }
    void TearDown() override {
        ReadingGate::remove(gate);
        desk.reset();
        CutEditorHost::setFactory(nullptr);
    }

    // A short clip with sound; with `dub` a second, disabled track named Translation.
    void make(const std::string& name, int seconds, bool dub) {
        const std::string length = std::to_string(seconds);
        std::vector<std::string> args {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc=size=160x90:rate=30:duration=" + length, "-f", "lavfi", "-i",
                                       "sine=frequency=440:duration=" + length};
        if (dub) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=880:duration=" + length});
        args.insert(args.end(), {"-map", "0:v", "-map", "1:a"});
        if (dub)
            args.insert(args.end(), {"-map", "2:a", "-metadata:s:a:0", "handler_name=Original", "-metadata:s:a:1",
                                     "handler_name=Translation", "-disposition:a:1", "0"});
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", (folder / name).string()});
        const auto run = ChildProcess::run(args);
        ASSERT_TRUE(run && run->status == 0) << (run ? run->err : "ffmpeg did not start");
    }

    bool ready() { return desk->player().status() == MoviePlayer::Status::ready && !desk->player().frame().isNull(); }

    // Every row reads whole below its name, selected (semibold) or not: its date in one of its
    // forms with the recording's time of day, and its size as the status line says it once the
    // recording is saved.
    void expectWholeRows() {
        for (int i = 0; i < desk->table()->rowCount(); ++i) {
            const RecordingFile& file = desk->items().at(static_cast<std::size_t>(i));
            auto* label = desk->table()->cellWidget(i, 0)->findChild<QLabel*>("label");
            ASSERT_TRUE(label);
            const QStringList lines = label->text().split(QLatin1Char('\n'));
            ASSERT_EQ(lines.size(), 2) << label->text().toStdString();
            for (const QString& line : lines)
                EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->width()) << line.toStdString();
            const QString line = lines[1];
            EXPECT_FALSE(line.contains(QChar(0x2026))) << line.toStdString();
            const QTime time = file.date.time();
            const QString clock = AppLanguage::current() == AppLanguage::en
                                      ? QString::asprintf("%d:%02d", (time.hour() + 11) % 12 + 1, time.minute())
                                      : time.toString("HH:mm");
            const QStringList parts = line.split(QStringLiteral("  ·  "));
            ASSERT_EQ(parts.size(), 2) << line.toStdString();
            EXPECT_TRUE(RecordingsDesk::rowDates(file.date).contains(parts[0])) << line.toStdString();
            EXPECT_TRUE(parts[0].contains(clock)) << line.toStdString() << " without " << clock.toStdString();
            ShowRecordResult saved;
            saved.url = file.url;
            saved.seconds = 2;
            saved.bytes = file.bytes;
            saved.saved = saved.clean = true;
            const std::string status = RecordingTexts::recordStatus(saved);
            EXPECT_NE(status.find(" · " + parts[1].toStdString() + " · "), std::string::npos)
                << line.toStdString() << " against the status line " << status;
        }
    }
    // The window shown and its list filled, which it does in a turn of its own.
    ::testing::AssertionResult open(QWidget* near = nullptr) {
        desk->show(near);
        return spin([&] { return desk->items().size() == 3u; });
    }

    std::filesystem::path folder;
    Folder owner {folder};
    Answers answers;
    std::unique_ptr<RecordingsDesk> desk;
    std::vector<std::string> status;
    std::optional<StatusText> line;
    Connection statusLink, statusEndLink;
    std::shared_ptr<ReadingGate> gate;
};

TEST_F(RecordingsDeskTest, ListsRealMoviesAndPreviewsTheNewestPaused) {
    QWidget mainWindow;
    mainWindow.setGeometry(100, 100, 800, 600);
    ASSERT_TRUE(open(&mainWindow));
    ASSERT_EQ(desk->items().size(), 3u);
    EXPECT_EQ(desk->items().front().name, "Korvessa 2024-05-01 11-00-00.mov");
    EXPECT_EQ(desk->selectedURL(), desk->items().front().url);
    EXPECT_EQ(desk->previewURL(), desk->items().front().url);
    EXPECT_EQ(desk->dividerPosition(), 260);
    EXPECT_TRUE(desk->cutterButton()->isVisible());
    ASSERT_TRUE(spin([&] { return ready(); }));
    EXPECT_EQ(desk->player().rate(), 0);
    EXPECT_NEAR(desk->player().duration().value_or(0), 2.0, 0.1);
    EXPECT_TRUE(desk->audioMenu()->isHidden());  // one sound track

    // The row's second line: the date in the studio language's medium form where the list has
    // room for it, a shorter form of it where not, then the size; the time of day and the size
    // always whole.
    auto* label = desk->table()->cellWidget(0, 0)->findChild<QLabel*>("label");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->property("dates").toStringList().value(0), RecordingsDesk::rowDate(desk->items().front().date));
    expectWholeRows();
    {
        const AppLanguage before = AppLanguage::current();
        const int year = QDate::currentDate().year();
        AppLanguage::setCurrent(AppLanguage::en);
        const QString when = RecordingsDesk::rowDate(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
        const QStringList forms = RecordingsDesk::rowDates(QDateTime(QDate(year, 3, 5), QTime(14, 7, 9)));
        const QStringList earlier = RecordingsDesk::rowDates(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
        AppLanguage::setCurrent(AppLanguage::de);
        const QString german = RecordingsDesk::rowDate(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
        const QStringList germanForms = RecordingsDesk::rowDates(QDateTime(QDate(year, 3, 5), QTime(14, 7, 9)));
        AppLanguage::setCurrent(before);
        EXPECT_TRUE(when.startsWith("Mar 5, 2024")) << when.toStdString();
        EXPECT_TRUE(when.contains("2:07")) << when.toStdString();
        EXPECT_TRUE(german.startsWith(QString::fromUtf8("05.03.2024, 14:07"))) << german.toStdString();
        // Shorter forms: this year's date without its year, the numeric date, the time alone.
        ASSERT_EQ(forms.size(), 5) << forms.join(" | ").toStdString();
        EXPECT_TRUE(forms[1].startsWith("Mar 5, 2:07")) << forms[1].toStdString();
        EXPECT_TRUE(forms[2].startsWith(QString::asprintf("3/5/%02d, 2:07", year % 100))) << forms[2].toStdString();
        EXPECT_TRUE(forms[3].startsWith("3/5, 2:07")) << forms[3].toStdString();
        EXPECT_TRUE(forms[4].startsWith("2:07")) << forms[4].toStdString();
        EXPECT_EQ(earlier.size(), 3) << "another year's date keeps its year: " << earlier.join(" | ").toStdString();
        ASSERT_EQ(germanForms.size(), 5) << germanForms.join(" | ").toStdString();
        EXPECT_TRUE(germanForms[1].startsWith(QString::fromUtf8("5. März, 14:07"))) << germanForms[1].toStdString();
        EXPECT_EQ(germanForms.back(), "14:07");
    }

    // The row shows the thumbnail once it is made.
    ASSERT_TRUE(spin([&] {
        auto* picture = desk->table()->cellWidget(0, 0)->findChild<QLabel*>("picture");
        return picture && !picture->pixmap().isNull();
    }));

    // Transport: end pauses and shows the length; skips stay inside the movie.
    desk->goEnd();
    EXPECT_EQ(desk->player().rate(), 0);
    EXPECT_EQ(desk->timeLabel()->text(), "00:02");
    desk->skipForward();
    EXPECT_NEAR(desk->player().currentTime(), 2.0, 0.1);
    desk->skipBack();
    EXPECT_EQ(desk->player().currentTime(), 0);
    desk->rewind();
    desk->togglePlay();  // pause
    desk->togglePlay();  // forwards at double speed
    EXPECT_EQ(desk->player().rate(), 2);
    desk->togglePlay();

    // The preview's own inline controls: the scrub bar seeks, the button plays at normal speed.
    auto* scrub = desk->previewView()->findChild<QSlider*>("preview.scrub");
    auto* play = desk->previewView()->findChild<QToolButton*>("preview.play");
    ASSERT_TRUE(scrub && play);
    EXPECT_TRUE(scrub->isEnabled());
    scrub->setValue(scrub->maximum() / 2);  // as a drag or a click on the bar does
    EXPECT_NEAR(desk->player().currentTime(), 1.0, 0.1);
    play->click();
    EXPECT_EQ(desk->player().rate(), 1);
    EXPECT_EQ(play->accessibleName(), "Pause");
    play->click();
    EXPECT_EQ(desk->player().rate(), 0);
    EXPECT_EQ(RecordingsDesk::clockText(75 * 60 + 3), "75:03");
    EXPECT_EQ(RecordingsDesk::clockText(-4), "00:00");
    EXPECT_EQ(RecordingsDesk::clockText(std::nan("")), "00:00");
    desk->studioWindow()->hide();
}

// The list is headed as what it holds, and its rows give date and size as the studio's
// language writes them, whatever the system's locale.
TEST_F(RecordingsDeskTest, TheListSpeaksTheStudiosLanguage) {
    ASSERT_TRUE(open());
    const QDateTime when = desk->items().front().date;
    ASSERT_TRUE(when.isValid());
    const auto row = [&] {
        auto* label = desk->table()->cellWidget(0, 0)->findChild<QLabel*>("label");
        return label ? label->text().split(QLatin1Char('\n')).value(1) : QString();
    };
    const QString month = QLocale(QLocale::English).monthName(when.date().month(), QLocale::ShortFormat);
    EXPECT_EQ(desk->listLabel()->text().toStdString(), "Recordings");
    EXPECT_TRUE(row().contains(month)) << row().toStdString();
    AppLanguage::setCurrent(AppLanguage::de);
    desk->applyLanguage();
    ASSERT_TRUE(spin([&] { return desk->items().size() == 3u && row().contains(when.toString("dd.MM.yyyy")); }))
        << row().toStdString();
    EXPECT_FALSE(row().contains(month)) << row().toStdString();
    EXPECT_EQ(desk->listLabel()->text().toStdString(), "Aufnahmen");
    AppLanguage::setCurrent(AppLanguage::en);
    desk->applyLanguage();
    ASSERT_TRUE(spin([&] { return desk->items().size() == 3u && row().contains(month); })) << row().toStdString();

    // A size of hundreds of kilobytes and a date whose medium form is among the longest (late in
    // the evening, late in the year) leave the medium date no room beside them: a shorter form
    // of it is shown, the time of day and the size whole, in English and in German.
    const auto grown = desk->items().back().url;
    std::ofstream(grown, std::ios::app | std::ios::binary) << std::string(700'000, '\0');
    const auto late = folder / "Korvessa 2099-12-30 23-18-00.mov";
    std::filesystem::rename(grown, late);
    desk->reload(late);
    ASSERT_TRUE(spin([&] { return desk->items().size() == 3u && desk->items().front().url == late && desk->items().front().bytes > 700'000; }));
    for (AppLanguage language : {AppLanguage::en, AppLanguage::de}) {
        AppLanguage::setCurrent(language);
        desk->applyLanguage();
        const auto refilled = [&] {
            auto* label = desk->table()->cellWidget(0, 0) ? desk->table()->cellWidget(0, 0)->findChild<QLabel*>("label") : nullptr;
            return desk->items().size() == 3u && label &&
                label->property("dates").toStringList() == RecordingsDesk::rowDates(desk->items().front().date);
        };
        ASSERT_TRUE(spin(refilled));
        for (int selected : {0, 1}) {
            desk->table()->selectRow(selected);
            expectWholeRows();
        }
    }
    AppLanguage::setCurrent(AppLanguage::en);
    desk->applyLanguage();
    desk->studioWindow()->hide();
}

// The window shows before its list is read; a reload asked meanwhile picks what the list then
// selects and previews.
TEST_F(RecordingsDeskTest, TheListFillsOnceTheWindowIsUpWithTheSelectionAskedMeanwhile) {
    desk->show(nullptr);
    EXPECT_TRUE(desk->studioWindow()->isVisible());
    EXPECT_TRUE(desk->items().empty()) << "the list was filled in the opening turn";
    EXPECT_TRUE(desk->emptyLabel()->isHidden()) << "the window said it was empty before reading the folder";
    const auto wanted = folder / "Korvessa 2024-05-01 10-00-00.mov";
    desk->reload(wanted);
    ASSERT_TRUE(spin([&] { return desk->items().size() == 3u; }));
    EXPECT_EQ(desk->selectedURL(), wanted);
    EXPECT_EQ(desk->previewURL(), wanted);
    EXPECT_TRUE(desk->cutterButton()->isVisible());
    EXPECT_TRUE(desk->emptyLabel()->isHidden());
    desk->studioWindow()->hide();
}

// The folder is read on a queue of its own: the window's thread keeps turning meanwhile, and the
// window does not say it is empty before the reading is back. Changes in a row while it is out
// (a folder watch's burst) make one more reading, not one each.
TEST_F(RecordingsDeskTest, TheFolderIsReadOffTheWindowThreadAndListedWhenBack) {
    gate = ReadingGate::install();
    desk->show(nullptr);
    ASSERT_TRUE(spin([&] { return gate->entered() >= 1; }));
    EXPECT_NE(gate->thread(0), std::this_thread::get_id()) << "the folder was read on the window's thread";
    int turns = 0;
    QTimer beat;
    beat.setInterval(5);
    QObject::connect(&beat, &QTimer::timeout, [&] { ++turns; });
    beat.start();
    spin([] { return false; }, 300ms);
    EXPECT_GT(turns, 5) << "the window's thread stood still while the folder was read";
    EXPECT_TRUE(desk->studioWindow()->isVisible());
    EXPECT_TRUE(desk->items().empty());
    EXPECT_TRUE(desk->emptyLabel()->isHidden()) << "the window said it was empty before the folder was read";
    for (int i = 0; i < 10; ++i) desk->reload(std::nullopt);

    gate->openAll();
    ASSERT_TRUE(spin([&] { return desk->items().size() == 3u; }));
    spin([] { return false; }, 200ms);
    EXPECT_EQ(gate->entered(), 2) << "readings piled up";
    EXPECT_EQ(names(desk->items()), (std::vector<std::string> {"Korvessa 2024-05-01 11-00-00.mov", "Korvessa 2024-05-01 10-00-00.mov",
                                                               "Korvessa 2024-05-01 09-00-00.mov"}));
    EXPECT_EQ(desk->selectedURL(), desk->items().front().url);
    EXPECT_EQ(desk->previewURL(), desk->items().front().url);
    EXPECT_TRUE(desk->emptyLabel()->isHidden());
    desk->studioWindow()->hide();
}

// A reading that went out before the folder was asked for again is old when it comes back: the
// list waits for the one after it, which selects what the last reload asked for.
TEST_F(RecordingsDeskTest, AReadingOverTakenByANewerOneNeverReachesTheList) {
    ASSERT_TRUE(open());
    desk->table()->selectRow(1);  // the row kept by a reading that asks for none
    const auto before = names(desk->items());
    gate = ReadingGate::install();
    std::filesystem::remove(folder / "Korvessa 2024-05-01 09-00-00.mov");
    desk->reload(std::nullopt);
    ASSERT_TRUE(spin([&] { return gate->entered() >= 1; }));  // it read two movies, and waits
    const auto newest = folder / "Korvessa 2024-05-01 12-00-00.mov";
    make(newest.filename().string(), 1, false);
    desk->reload(newest);
    gate->letOne();
    // The next reading goes out only once the old one is back on the window's thread.
    ASSERT_TRUE(spin([&] { return gate->entered() >= 2; }));
    spin([] { return false; }, 100ms);
    EXPECT_EQ(names(desk->items()), before) << "the old reading replaced the list";

    gate->openAll();
    ASSERT_TRUE(spin([&] { return desk->items().size() == 3u && desk->items().front().url == newest; }))
        << names(desk->items()).size();
    EXPECT_EQ(names(desk->items()), (std::vector<std::string> {"Korvessa 2024-05-01 12-00-00.mov", "Korvessa 2024-05-01 11-00-00.mov",
                                                               "Korvessa 2024-05-01 10-00-00.mov"}));
    EXPECT_EQ(desk->selectedURL(), newest);
    EXPECT_EQ(desk->previewURL(), newest);
    desk->studioWindow()->hide();
}

// The window closed and the desk gone while a reading is out: it comes back to nothing.
TEST_F(RecordingsDeskTest, AReadingBackAfterTheWindowWentDoesNothing) {
    gate = ReadingGate::install();
    desk->show(nullptr);
    ASSERT_TRUE(spin([&] { return gate->entered() >= 1; }));
    QPointer<QMainWindow> window = desk->studioWindow();
    window->close();
    desk.reset();
    delete window.data();
    gate->openAll();
    ASSERT_TRUE(spin([&] { return gate->left() >= 1; }));
    spin([] { return false; }, 300ms);  // its answer runs on the main queue
    EXPECT_EQ(gate->entered(), 1);
}

// As a person does it, at the defaults: open the window, click a recording, rename it from the
// list's menu, then move it to the trash the same way.
TEST_F(RecordingsDeskTest, OpenRenameAndTrashShowTheRightRowsAndSelection) {
    ASSERT_TRUE(open());
    desk->setQuestions(&answers);
    answers.name = [](const QString&) { return std::optional<QString>("Interview"); };
    answers.trash = [](const QString&) { return true; };
    const auto menuAction = [&](const char* key) {
        for (QAction* action : desk->listMenu()->actions())
            if (action->text() == QString::fromStdString(L10n::t(key))) return action;
        return static_cast<QAction*>(nullptr);
    };
    const auto click = [&](int row) {
        const QRect cell = desk->table()->visualItemRect(desk->table()->item(row, 0));
        QTest::mouseClick(desk->table()->viewport(), Qt::LeftButton, {}, cell.center());
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> rows;
        std::string selected;
    };
    const std::string m09 = "Korvessa 2024-05-01 09-00-00.mov", m10 = "Korvessa 2024-05-01 10-00-00.mov",
                      m11 = "Korvessa 2024-05-01 11-00-00.mov";
    const Step steps[] = {
        {"opened", [] {}, {m11, m10, m09}, m11},
        {"clicked", [&] { click(1); }, {m11, m10, m09}, m10},
        {"renamed", [&] { menuAction("saved.rename")->trigger(); }, {m11, "Interview.mov", m09}, "Interview.mov"},
        {"trashed", [&] { menuAction("common.delete")->trigger(); }, {m11, m09}, m09},
    };
    ASSERT_TRUE(menuAction("saved.rename") && menuAction("common.delete"));
    for (const Step& step : steps) {
        step.act();
        EXPECT_TRUE(spin([&] { return names(desk->items()) == step.rows && desk->selectedURL() == folder / step.selected; }))
            << step.what << ": " << desk->items().size() << " rows, selected "
            << (desk->selectedURL() ? desk->selectedURL()->filename().string() : "none");
        EXPECT_EQ(desk->table()->rowCount(), static_cast<int>(step.rows.size())) << step.what;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "Interview.mov"));
    desk->studioWindow()->hide();
}

TEST_F(RecordingsDeskTest, TranslationTrackChoiceFollowsTheMovie) {
    ASSERT_TRUE(open());
    desk->table()->selectRow(1);  // the recording made with translation
    ASSERT_EQ(desk->previewURL(), folder / "Korvessa 2024-05-01 10-00-00.mov");
    ASSERT_TRUE(spin([&] { return ready() && desk->audioMenu()->isVisible(); }));
    EXPECT_EQ(desk->audioMenu()->currentIndex(), 0);
    auto tracks = desk->player().audioTracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].title, "Original");
    EXPECT_TRUE(tracks[0].enabled);
    EXPECT_FALSE(tracks[1].enabled);

    desk->pickAudio(1);
    tracks = desk->player().audioTracks();
    EXPECT_FALSE(tracks[0].enabled);
    EXPECT_TRUE(tracks[1].enabled);

    // A choice made before the movie is ready waits for its tracks, then applies.
    desk->table()->selectRow(0);
    desk->table()->selectRow(1);
    desk->pickAudio(1);
    ASSERT_TRUE(spin([&] { return ready() && desk->player().audioTracks().size() == 2u && desk->player().audioTracks()[1].enabled; }));
    EXPECT_FALSE(desk->player().audioTracks()[0].enabled);

    desk->table()->selectRow(0);  // another movie: one track, no menu, choice reset
    ASSERT_TRUE(spin([&] { return ready(); }));
    EXPECT_TRUE(desk->audioMenu()->isHidden());
    EXPECT_FALSE(desk->preferTranslation());
    desk->studioWindow()->hide();
}

TEST_F(RecordingsDeskTest, RenameTrashAndTheCutEditorPane) {
    ASSERT_TRUE(open());
    desk->setQuestions(&answers);
    answers.name = [](const QString&) { return std::optional<QString>("../Outside"); };
    desk->renameSelected();
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back(), "A name cannot contain “/” or be “.” or “..”.");
    answers.name = [](const QString& current) { return std::optional<QString>(current); };
    desk->renameSelected();
    EXPECT_EQ(status.back(), "A file with that name already exists.");
    answers.name = [](const QString&) { return std::optional<QString>("Interview  "); };
    desk->renameSelected();
    EXPECT_EQ(desk->previewURL(), folder / "Interview.mov");
    EXPECT_TRUE(spin([&] { return desk->selectedURL() == folder / "Interview.mov"; }));
    EXPECT_EQ(desk->previewURL(), folder / "Interview.mov");

    answers.trash = [](const QString&) { return false; };
    desk->deleteSelected();
    EXPECT_TRUE(std::filesystem::exists(folder / "Interview.mov"));
    answers.trash = [](const QString& name) { return name == "Interview.mov"; };
    desk->deleteSelected();
    ASSERT_TRUE(spin([&] { return desk->items().size() == 2u; }));
    EXPECT_FALSE(std::filesystem::exists(folder / "Interview.mov"));
    EXPECT_EQ(desk->selectedURL(), desk->items().front().url);
    EXPECT_EQ(desk->previewURL(), std::nullopt);

    // The studio's editor opens on the selected recording, over the window's own player; the
    // list comes back on Done.
    CutEditorHost::setFactory(std::make_shared<StudioEditors>());
    desk->table()->selectRow(0);
    desk->openEditor();
    EXPECT_TRUE(desk->editing());
    EXPECT_FALSE(desk->listOpen());
    EXPECT_EQ(desk->dividerPosition(), 36);
    ASSERT_TRUE(desk->host());
    auto* studio = dynamic_cast<CutStudioView*>(desk->host());
    ASSERT_TRUE(studio);
    const QString stem = QString::fromStdString(desk->selectedURL()->stem().string());
    ASSERT_TRUE(spin([&] { return studio->fileTitle()->text() == stem; }));
    // The window's player decodes for the editor: its picture reaches the editor's viewer.
    EXPECT_TRUE(spin([&] { return !studio->viewer()->frame().isNull(); }));
    EXPECT_FALSE(studio->viewer()->showsEmptyState());
    EXPECT_TRUE(desk->transport()->isHidden());
    desk->closeEditor();
    EXPECT_TRUE(desk->listOpen());
    EXPECT_EQ(desk->dividerPosition(), 260);
    desk->studioWindow()->hide();
}

// A refused rename's message leaves the status line with the next rename or move to the Trash
// that goes through, and not with one that is refused again.
TEST_F(RecordingsDeskTest, ARefusedRenamesMessageGoesWithTheNextFileActionThatWorks) {
    ASSERT_TRUE(open());
    desk->setQuestions(&answers);
    const auto shown = [&] { return line ? line->render().toStdString() : std::string(); };
    const std::string exists = "A file with that name already exists.";
    // The name of the next row down: taken.
    const std::string taken = desk->items().at(1).url.stem().string();
    answers.name = [&](const QString&) { return std::optional<QString>(QString::fromStdString(taken)); };
    desk->renameSelected();
    EXPECT_EQ(shown(), exists);
    answers.name = [](const QString&) { return std::optional<QString>(QStringLiteral("../Outside")); };
    desk->renameSelected();
    EXPECT_EQ(shown(), "A name cannot contain “/” or be “.” or “..”.") << "a refusal again shows its own words";
    answers.name = [&](const QString&) { return std::optional<QString>(QString::fromStdString(taken)); };
    desk->renameSelected();
    EXPECT_EQ(shown(), exists);
    answers.name = [](const QString&) { return std::optional<QString>(QStringLiteral("Interview")); };
    desk->renameSelected();
    ASSERT_TRUE(spin([&] { return desk->selectedURL() == folder / "Interview.mov"; }));
    EXPECT_EQ(shown(), "") << "renamed: the refusal no longer holds";

    answers.name = [&](const QString&) { return std::optional<QString>(QString::fromStdString(taken)); };
    desk->renameSelected();
    EXPECT_EQ(shown(), exists);
    answers.trash = [](const QString&) { return false; };
    desk->deleteSelected();
    EXPECT_EQ(shown(), exists) << "a delete not confirmed changes nothing";
    answers.trash = [](const QString&) { return true; };
    desk->deleteSelected();
    ASSERT_TRUE(spin([&] { return desk->items().size() == 2u; }));
    EXPECT_EQ(shown(), "") << "moved to the Trash: the refusal no longer holds";
    desk->studioWindow()->hide();
}

TEST_F(RecordingsDeskTest, HostsARegisteredCutEditor) {
    const auto editors = std::make_shared<LoggedEditors>();
    CutEditorHost::setFactory(editors);
    EditorLog*& editor = editors->made;
    ASSERT_TRUE(open());
    desk->toggleSidebar();  // collapsed before: stays collapsed after
    desk->openEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->url, desk->selectedURL());
    EXPECT_EQ(desk->host(), editor->widget);
    desk->table()->selectRow(1);
    desk->playSelected();
    EXPECT_EQ(editor->url, desk->items()[1].url);
    EXPECT_TRUE(editor->playing);
    desk->closeEditor();
    EXPECT_FALSE(editor->playing);
    EXPECT_FALSE(desk->listOpen());
    EXPECT_EQ(desk->previewURL(), desk->items()[1].url);
    EXPECT_DOUBLE_EQ(desk->player().currentTime(), 1.5);  // where the editor stood
    desk->studioWindow()->hide();
}

TEST_F(RecordingsDeskTest, ClosingTheWindowStopsWhatPlaysInIt) {
    const auto editors = std::make_shared<LoggedEditors>();
    CutEditorHost::setFactory(editors);
    EditorLog*& editor = editors->made;
    ASSERT_TRUE(open());
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return ready(); }, 20s));
    // The preview playing, then the editor: the window's close button stops either.
    desk->togglePlay();
    ASSERT_NE(desk->player().rate(), 0.0f);
    desk->studioWindow()->close();
    EXPECT_EQ(desk->player().rate(), 0.0f) << "the preview plays on in a closed window";
    ASSERT_TRUE(open());
    desk->openEditor();
    ASSERT_TRUE(editor);
    editor->togglePlay();
    desk->studioWindow()->close();
    EXPECT_FALSE(editor->playing) << "the cut editor plays on in a closed window";
}

// The preview's sound is a stream of the session while the window plays; the window that closes
// takes it along, and plays again with a stream of its own.
TEST_F(RecordingsDeskTest, ClosingTheWindowTakesItsSoundStreamAlong) {
    for (const char* program : {"pipewire", "wireplumber", "pw-dump"})
        if (!test::haveProgram(program)) GTEST_SKIP() << program << " is needed";
    test::PrivatePipeWire session;
    ASSERT_EQ(session.start(), "");
    const auto previews = [&] {
        int count = 0;
        if (const auto json = session.dump())
            for (const auto& object : *json)
                count += object.value("/info/props/node.name"_json_pointer, std::string()) == "korvessa.saved.preview";
        return count;
    };
    desk->player().setSoundEnabled(true);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "opened again" : "first opening");
        ASSERT_TRUE(open());
        ASSERT_TRUE(spin([&] { return ready(); }));
        desk->togglePlay();
        ASSERT_TRUE(spin([&] { return previews() == 1; })) << "the preview's sound never reached the session";
        desk->studioWindow()->close();
        EXPECT_TRUE(spin([&] { return previews() == 0; })) << "the closed window left its sound stream behind";
    }
}

TEST_F(RecordingsDeskTest, TheCutEditorSavesTheRestIntoTheListAndItPlays) {
    CutEditorHost::setFactory(std::make_shared<StudioEditors>());
    ASSERT_TRUE(open());
    int row = -1;
    for (std::size_t i = 0; i < desk->items().size(); ++i)
        if (desk->items()[i].url.filename().string().find("10-00-00") != std::string::npos) row = static_cast<int>(i);
    ASSERT_GE(row, 0);
    desk->table()->selectRow(row);
    desk->openEditor();
    auto* studio = dynamic_cast<CutStudioView*>(desk->host());
    ASSERT_TRUE(studio);
    EditorViewModel& model = studio->model();
    ASSERT_TRUE(spin([&] { return model.duration() > 2.9 && !model.keyframes().times.empty(); }, 60s));
    QWindow* window = desk->studioWindow()->windowHandle();
    desk->studioWindow()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(desk->studioWindow()));

    // The keys as a person presses them: a second on, In, release, a second on, Out, release, add.
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(window, key, modifiers);
        spin([] { return false; }, 100ms);
    };
    press(Qt::Key_Right, Qt::ShiftModifier);
    press(Qt::Key_I);
    press(Qt::Key_Escape);
    press(Qt::Key_Right, Qt::ShiftModifier);
    press(Qt::Key_O);
    press(Qt::Key_Escape);
    ASSERT_TRUE(model.selectStart() && model.selectEnd());
    EXPECT_NEAR(*model.selectStart(), 1, 0.05);
    EXPECT_NEAR(*model.selectEnd(), 2, 0.05);
    press(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(spin([&] { return model.cuts().size() == 1u; }));

    // Export the rest beside the recordings; the list shows it through its folder watch.
    const auto saved = folder / "Interview rest.mov";
    model.chooseSaveURL = [&](const EditorViewModel::SaveRequest&) { return std::optional(QString::fromStdString(saved.string())); };
    QTest::mouseClick(studio->clipList()->keepRestButton(), Qt::LeftButton);
    ASSERT_TRUE(spin([&] { return !model.isExporting() && std::filesystem::exists(saved); }, 120s)) << model.statusMessage().toStdString();
    ASSERT_TRUE(spin([&] {
        for (const auto& item : desk->items())
            if (item.url == saved) return true;
        return false;
    }));
    for (const auto& item : desk->items()) EXPECT_EQ(item.url.filename().string().rfind(".korvessa-", 0), std::string::npos);

    // It plays, two seconds long.
    desk->closeEditor();
    for (std::size_t i = 0; i < desk->items().size(); ++i)
        if (desk->items()[i].url == saved) desk->table()->selectRow(static_cast<int>(i));
    ASSERT_TRUE(spin([&] { return desk->previewURL() == saved && ready(); }));
    ASSERT_TRUE(desk->player().duration());
    EXPECT_NEAR(*desk->player().duration(), 2.0, 0.15);
    desk->studioWindow()->hide();
}

} // namespace
