// The soundboard and jingles windows on the offscreen platform: the grid's columns and height,
// pad colours, the pad keys of the panel, the shortcut recorder, the pad editor's rules and
// the jingle rows.

#include "Korvessa/SoundboardWindows/JingleDesk.hpp"
#include "Korvessa/SoundboardWindows/PadGrid.hpp"
#include "Korvessa/SoundboardWindows/ShortcutRecorder.hpp"
#include "Korvessa/SoundboardWindows/SoundboardDesk.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Soundboard/JingleLibrary.hpp"
#include "KorvessaCore/Soundboard/Soundboard.hpp"

#include "Platform/DispatchQueue.hpp"
#include "JinglePlayerProbe.hpp"
#include "SoundFiles.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"

#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace korvessa {
namespace {

namespace fs = std::filesystem;
using S = SoundShortcut;

// The expected cells fit a margin of 8 on both sides and a gap of 8 between cells: at 344 wide,
// 344 - 16 - 2 * 8 leaves 312 for three cells of 104; at 216, 216 - 16 - 8 leaves 192 for two of
// 96.
TEST(PadGrid, ColumnsHeightsAndColours) {
    struct Case {
        double width;
        int columns;
        double cell;
    };
    for (const Case& c : {Case {344, 3, 104}, Case {335, 3, 101}, Case {216, 2, 96}, Case {100, 1, 84}}) {
        EXPECT_EQ(PadGridView::columns(c.width), c.columns) << c.width;
        EXPECT_DOUBLE_EQ(PadGridView::cellWidth(c.width), c.cell) << c.width;
    }
    // Seven pads in three columns need three rows: 3 * 74 plus two gaps of 8 and 16 of margin make
    // 254. With no pads the height stays that of a single row, 74 + 16 = 90, so the grid never
    // collapses to nothing.
    EXPECT_EQ(PadGridView::neededHeight(344, 7), 254);
    EXPECT_EQ(PadGridView::neededHeight(344, 0), 90);
    // Two hex digits for each channel: E5 is 229, 48 is 72 and 4D is 77.
    const QColor red = padColor("E5484D");
    EXPECT_EQ(red, QColor(229, 72, 77));
    const QColor blue = padColor("");
    // The parser takes bare hex digits only. A leading #, a digit that is not hex, nine digits
    // (more than 32 bits hold) and a 0x prefix each fall back to the same colour instead of a
    // half-read one.
    for (const char* bad : {"#E5484D", "", "E5G84D", "1FFFFFFFF", "0x12"}) EXPECT_EQ(padColor(bad), blue) << bad;
    // A well-formed colour is read as it stands, even one the pad editor does not offer.
    EXPECT_NE(padColor("123456"), blue);
}

// Builds a key event with the native scan code set, which Qt's shorter constructor leaves at zero.
// The recorder takes the physical key from that scan code, while the panel's pad keys are matched
// by the text.
QKeyEvent key(QEvent::Type type, int qtKey, Qt::KeyboardModifiers mods, const QString& text, quint32 scan = 0,
              bool repeat = false) {
    return QKeyEvent(type, qtKey, mods, scan, 0, 0, text, repeat);
}

TEST(ShortcutRecorderKeys, RecordsRefusesClearsAndCancels) {
    test::ensureApplication();
    AppLanguage::setCurrent(AppLanguage::en);
    QWidget window;
    // Declared after its parent window, so it is destroyed first and the window does not delete an
    // object that lives on the stack.
    ShortcutRecorder recorder(S {96, 0, "F5"}, &window);
    // Holds optionals because a cleared shortcut is also reported, as nullopt; an empty list means
    // that nothing was reported at all.
    std::vector<std::optional<S>> told;
    const Connection telling = recorder.onChange.connect([&](const std::optional<S>& s) { told.push_back(s); });
    // Looks at the key code alone, so the key is refused with whatever modifiers are held. The
    // recorder takes ownership of the rule.
    struct GTaken final : ShortcutRecorder::Rule {
        bool isTaken(const S& s) const override { return s.code == 5; }
    };
    recorder.setRule(std::make_unique<GTaken>());  // G is taken
    EXPECT_EQ(recorder.text(), "F5");
    // Keys go to the window and not to the recorder: while recording, the recorder has to catch
    // what its window receives, without relying on the focus.
    auto press = [&](int qtKey, Qt::KeyboardModifiers mods, const QString& text, quint32 scan) {
        QKeyEvent event = key(QEvent::KeyPress, qtKey, mods, text, scan);
        QApplication::sendEvent(&window, &event);
    };
    recorder.click();
    EXPECT_TRUE(recorder.recording());
    press(Qt::Key_K, Qt::NoModifier, "k", 45);  // a letter alone: refused, recording goes on
    EXPECT_TRUE(recorder.recording());
    EXPECT_EQ(recorder.text().toStdString(), L10n::t("soundboard.shortcut.press"));
    // Scan code 42 becomes key code 5, which the rule refuses. With Ctrl held the text is a
    // control character, so it cannot serve as the key's name. The refusal leaves the recorder
    // recording, and the Escape that follows is what ends it.
    press(Qt::Key_G, Qt::ControlModifier, "\x07", 42);
    EXPECT_EQ(recorder.text().toStdString(), L10n::t("soundboard.shortcut.used"));
    press(Qt::Key_Escape, Qt::NoModifier, "\x1b", 9);
    EXPECT_FALSE(recorder.recording());
    EXPECT_EQ(recorder.text(), "F5");
    // Neither a refused combination nor a cancelled recording may reach the listeners, or the
    // owner would store a shortcut the user never settled on.
    EXPECT_TRUE(told.empty());

    recorder.click();
    press(Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier, "K", 45);
    ASSERT_EQ(told.size(), 1u);
    // 0x300 is Shift (0x200) plus Super (0x100). Code 40 comes from scan code 45, the same
    // physical key that was refused above without a modifier.
    EXPECT_EQ(told[0], (S {40, 0x300, "K"}));
    EXPECT_EQ(recorder.text(), "Shift+Super+K");
    recorder.click();
    // Backspace clears the shortcut and ends the recording. If it went on, the next click would
    // cancel it and the one after would start a new one, and the check after the two clicks would
    // fail.
    press(Qt::Key_Backspace, Qt::NoModifier, "\b", 22);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], std::nullopt);
    EXPECT_EQ(recorder.text().toStdString(), L10n::t("soundboard.shortcut.none"));
    recorder.click();
    recorder.click();  // a second click cancels
    EXPECT_FALSE(recorder.recording());
    EXPECT_EQ(told.size(), 2u);
}

// A key is named by what it types without modifiers: a letter of any layout, the unshifted
// character of a digit or sign held with Shift; the physical key is what is grabbed.
TEST(ShortcutRecorderKeys, KeysAreNamedWithoutTheirModifiersInEveryLayout) {
    test::ensureApplication();
    // Scan code 44 gives key code 38 in each layout while the name follows the layout, and scan
    // code 10 gives 18 with the name 1 for both the shifted and the Arabic digit. The modifiers
    // add up bit by bit: Ctrl 0x1000, Alt 0x800, Shift 0x200, so Ctrl with Shift is 0x1200.
    const struct {
        const char* what;
        int qtKey;
        Qt::KeyboardModifiers mods;
        quint32 scan;
        std::optional<S> expected;
    } rows[] = {
        {"Latin letter", Qt::Key_J, Qt::ControlModifier, 44, S {38, 0x1000, "J"}},
        {"Cyrillic letter", 0x0419, Qt::ControlModifier, 44, S {38, 0x1000, "\u0419"}},
        {"Greek letter", 0x03A9, Qt::ControlModifier | Qt::AltModifier, 54, S {8, 0x1800, "\u03A9"}},
        {"Arabic letter", 0x062A, Qt::ControlModifier, 44, S {38, 0x1000, "\u062A"}},
        {"Shift and a digit", Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier, 10, S {18, 0x1200, "1"}},
        {"Shift and a sign", Qt::Key_Colon, Qt::ControlModifier | Qt::ShiftModifier, 47, S {41, 0x1200, ";"}},
        {"Shift and a letter", Qt::Key_K, Qt::AltModifier | Qt::ShiftModifier, 45, S {40, 0x0a00, "K"}},
        {"a sign without Shift", Qt::Key_Comma, Qt::ControlModifier, 59, S {43, 0x1000, ","}},
        {"a digit of an Arabic layout", 0x0661, Qt::ControlModifier, 10, S {18, 0x1000, "1"}},
        {"a letter alone", 0x0419, Qt::NoModifier, 44, std::nullopt},
    };
    for (const auto& r : rows) {
        // The text is left empty, so the name can only come from the Qt key and the scan code.
        const QKeyEvent event = key(QEvent::KeyPress, r.qtKey, r.mods, {}, r.scan);
        EXPECT_EQ(ShortcutRecorder::fromEvent(event), r.expected) << r.what;
    }
}

// Gives each test its own soundboard and jingle library in fresh folders, and a desk built on
// both. The desk works on the board and library by reference, so it has to go before them:
// TearDown resets it first, and the member order would do the same.
class SoundboardWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
        test::ensureApplication();
        // Work handed back from the workers arrives on the main queue, so this thread has to be
        // bound to it before the desk exists and before waitFor drains it.
        DispatchQueue::bindMainThread();
        AppLanguage::setCurrent(AppLanguage::en);
        sources = test::makeTempDir("window-src");
        tone = test::makeTone(sources / "Tone.wav", 440, 20.0, 0.3);
        ASSERT_FALSE(tone.empty());
        board = std::make_unique<Soundboard>(test::makeTempDir("window-board"));
        jingles = std::make_unique<JingleLibrary>(test::makeTempDir("window-jingles"));
        desk = std::make_unique<SoundboardDesk>(*board, *jingles);
    }
    void TearDown() override {
        desk.reset();
        // TearDown also runs when SetUp skipped or failed early, and then there is no board yet.
        if (board) board->stopAll();
    }
    // Runs the main dispatch queue and Qt's events together until the condition holds, for up to
    // twenty seconds. Both are needed: pads arrive through the queue, while the tiles are redrawn
    // through Qt's event loop.
    bool waitFor(const std::function<bool()>& condition) {
        return DispatchQueue::main().drainUntil(
            [&] {
                QApplication::processEvents();
                return condition();
            },
            std::chrono::seconds(20));
    }
    // The Qt key is 0, so the panel can tell a pad key by its text alone. The event is delivered
    // at once, before this returns, and the panel needs no keyboard focus.
    void sendKey(QEvent::Type type, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false) {
        QKeyEvent event = key(type, 0, mods, text, 0, repeat);
        QApplication::sendEvent(desk->panel(), &event);
    }
    fs::path sources, tone;
    std::unique_ptr<Soundboard> board;
    std::unique_ptr<JingleLibrary> jingles;
    std::unique_ptr<SoundboardDesk> desk;
};

// Opened at its first size in every language, the window shows its bottom row whole: German
// cut "Sounds hinzufügen…" at the window's side.
TEST_F(SoundboardWindow, ItsButtonsShowWholeInEveryLanguage) {
    for (const AppLanguage language : AppLanguage::allCases()) {
        SCOPED_TRACE(std::string(language.rawValue()));
        AppLanguage::setCurrent(language);
        desk->show();
        QApplication::processEvents();
        QWidget* panel = desk->panel();
        int checked = 0;
        for (QAbstractButton* button : panel->findChildren<QAbstractButton*>()) {
            // Hidden buttons and those without text have no label that could be cut.
            if (!button->isVisibleTo(panel) || button->text().isEmpty()) continue;
            ++checked;
            // A button may sit inside nested widgets, so its corner is mapped to the panel before
            // the two are compared.
            const QRect at(button->mapTo(panel, QPoint(0, 0)), button->size());
            EXPECT_TRUE(panel->rect().contains(at)) << button->text().toStdString() << " runs out of the window";
            EXPECT_GE(button->width(), button->minimumSizeHint().width()) << button->text().toStdString() << " is cut";
        }
        // Guards against a loop that found nothing to check and passed for that reason.
        EXPECT_GE(checked, 3);
    }
    // The language is shared by the whole process, so it is put back for the tests that follow.
    AppLanguage::setCurrent(AppLanguage::en);
}

TEST_F(SoundboardWindow, PadKeysFireThePadAtTheirPlaceAndAHoldPadStopsOnRelease) {
    desk->show();
    EXPECT_TRUE(desk->emptyLabel()->isVisibleTo(desk->panel()));
    sendKey(QEvent::KeyPress, "1");  // no pads: nothing
    // Dropped: two sounds and a picture give two pads.
    std::ofstream(sources / "still.png") << "png";
    desk->add({QString::fromStdString(tone.string()), QString::fromStdString((sources / "still.png").string()),
               QString::fromStdString(tone.string())});
    ASSERT_TRUE(waitFor([&] { return board->pads().size() == 2u; }));
    EXPECT_FALSE(desk->emptyLabel()->isVisibleTo(desk->panel()));
    // Eleven more: the eleventh pad answers q.
    desk->add(std::vector<QString>(9, QString::fromStdString(tone.string())));
    // Two pads and nine more make eleven, so the last one has index 10.
    ASSERT_TRUE(waitFor([&] { return board->pads().size() == 11u; }));
    SoundPad eleventh = board->pads()[10];
    eleventh.mode = PadMode::hold;
    board->update(eleventh);
    EXPECT_EQ(desk->view(eleventh.id)->keyLine(), "Q");

    for (auto mods : {Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) sendKey(QEvent::KeyPress, "q", mods);
    // Waits for queued work first; a pad fired by mistake could otherwise start only after the
    // check.
    board->waitQueued();
    EXPECT_FALSE(board->isPlaying(eleventh.id)) << "Ctrl, Alt or Super with q is not a pad key";
    // Shift is the one modifier let through, and the capital Q finds the same pad as q.
    sendKey(QEvent::KeyPress, "Q", Qt::ShiftModifier);
    ASSERT_TRUE(waitFor([&] { return board->isPlaying(eleventh.id); }));
    sendKey(QEvent::KeyPress, "Q", Qt::ShiftModifier, true);  // key repeat fires nothing
    // A held key may repeat as pairs of release and press. A repeated release must not count as
    // letting go, or the hold pad would stop while its key is still down.
    sendKey(QEvent::KeyRelease, "Q", Qt::ShiftModifier, true);
    EXPECT_TRUE(board->isPlaying(eleventh.id));
    sendKey(QEvent::KeyRelease, "Q", Qt::ShiftModifier);
    EXPECT_TRUE(waitFor([&] { return !board->isPlaying(eleventh.id); }));

    // A click on a one-shot tile plays it on after the release; the tile lights at a tick.
    PadView* first = desk->view(board->pads()[0].id);
    QTest::mouseClick(first, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return first->playing; }));
    // The tone lasts twenty seconds, so the tile goes dark because of this call and not because
    // the sound ran out.
    board->stopAll();
    EXPECT_TRUE(waitFor([&] { return !first->playing; }));
}

TEST_F(SoundboardWindow, SoundsDroppedOnTheWindowAreCopiedAndReadOffTheMainThread) {
    desk->show();
    // A long sound and one that is not a sound: the drop returns at once, the pad and the note
    // come once the worker has copied and read them.
    const auto song = test::makeTone(sources / "Song.wav", 330, 120.0, 0.3);
    ASSERT_FALSE(song.empty());
    std::ofstream(sources / "broken.wav") << "not a sound";
    std::vector<std::string> notes;
    const Connection noting = board->onNote.connect([&](const std::string& note) { notes.push_back(note); });
    desk->add({QString::fromStdString(song.string()), QString::fromStdString((sources / "broken.wav").string())});
    // Nothing has drained the main queue since the drop, so a pad here could only come from work
    // done inside add itself.
    EXPECT_TRUE(board->pads().empty()) << "the main thread copied and read the files";
    // Waits for both results, since the pad and the note belong to different files.
    ASSERT_TRUE(waitFor([&] { return board->pads().size() == 1u && !notes.empty(); }));
    EXPECT_EQ(board->pads()[0].title, "Song");
    EXPECT_NE(desk->view(board->pads()[0].id), nullptr);
    EXPECT_EQ(notes, std::vector<std::string> {L10n::t("soundboard.failed", std::string("broken.wav"))});
}

TEST_F(SoundboardWindow, TheEditorKeepsOneOwnerPerShortcutAndCancelChangesNothing) {
    // Unlike the desk's add, the board's own add has the pads ready when it returns, so no wait is
    // needed.
    const auto made = board->add({tone, tone});
    const S ctrlF5 {96, S::control, "F5"};
    SoundPad other = made[1];
    other.shortcut = ctrlF5;
    board->update(other);
    board->setStopShortcut(S {6, S::control, "Z"});

    SoundPad odd = made[0];
    odd.colorHex = "123456";
    // A slider holds whole numbers, so a level such as 0.333 would not survive a trip through it
    // unless the editor writes it only after a move.
    odd.volume = 0.333f;
    board->update(odd);
    QDialog* editor = desk->editPad(odd.id);
    ASSERT_NE(editor, nullptr);
    editor->findChild<QLineEdit*>("name")->setText("   ");
    editor->findChild<QComboBox*>("mode")->setCurrentIndex(2);
    auto* recorder = editor->findChild<ShortcutRecorder*>("shortcut");
    recorder->setShortcut(ctrlF5);
    // Raises the recorder's change signal by hand, as a recorded key would; setShortcut before it
    // sets what the recorder holds.
    recorder->onChange(ctrlF5);
    editor->accept();
    const SoundPad edited = *board->pad(odd.id);
    EXPECT_EQ(edited.title, "Tone") << "a blank name keeps the title";
    EXPECT_EQ(edited.mode, PadMode::hold);
    EXPECT_EQ(edited.colorHex, "E5484D") << "a colour outside the palette becomes the first";
    EXPECT_EQ(edited.volume, 0.333f) << "a level the slider was not moved from is kept as stored";
    EXPECT_EQ(edited.shortcut, ctrlF5);
    EXPECT_EQ(board->pad(other.id)->shortcut, std::nullopt) << "the other pad gave the combination up";

    // Cancelled after a new shortcut was recorded: nothing changes.
    editor = desk->editPad(odd.id);
    // The new shortcut lives in the dialog until it is accepted, so rejecting it must leave the
    // pad with Ctrl+F5.
    editor->findChild<ShortcutRecorder*>("shortcut")->onChange(S {122, 0, "F1"});
    editor->reject();
    EXPECT_EQ(board->pad(odd.id)->shortcut, ctrlF5);

    // The stop-all recorder takes a pad's combination from it; a jingle's is refused.
    desk->stopRecorder()->onChange(ctrlF5);
    EXPECT_EQ(board->pad(odd.id)->shortcut, std::nullopt);
    EXPECT_EQ(board->stopShortcut(), ctrlF5);
    // 0x1800 is Ctrl (0x1000) plus Alt (0x800). Ctrl+Alt+1 counts as taken even though no pad or
    // jingle in this test has it.
    EXPECT_TRUE(desk->stopRecorder()->isTaken(S {18, 0x1800, "1"}));
}

// A jingle's title is cut at the width its row gives it, not sooner.
TEST(JingleWindow, ATitleIsCutAtTheRowsWidth) {
    test::ensureApplication();
    Jingle jingle;
    jingle.title = "Opening theme with the whole band and the choir";
    JingleRow row(jingle, false);
    row.resize(900, 36);
    row.show();
    // The title is fitted once the row has been laid out, so the pending events have to run before
    // its text is read; the same holds after the second resize.
    QApplication::processEvents();
    auto* title = row.findChild<QLabel*>("title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text().toStdString(), jingle.title) << "room enough for the whole title";
    row.resize(320, 36);
    QApplication::processEvents();
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
    // Measured in the label's own font, the cut text with its ellipsis must fit the width the
    // layout gave it.
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width());
}

TEST(JingleWindow, RowsShowShortcutsAndThePlayingJingle) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    test::ensureApplication();
    AppLanguage::setCurrent(AppLanguage::en);
    const auto sources = test::makeTempDir("jingle-src");
    const auto clip = test::makeClip(sources / "Intro.mp4", 0.5);
    ASSERT_FALSE(clip.empty());
    Soundboard board(test::makeTempDir("jingle-board"));
    JingleLibrary library(test::makeTempDir("jingle-lib"));
    // The test keeps its own share of the player so that it can ask later whether anything is
    // still on air.
    const auto player = std::make_shared<test::JinglePlayerProbe>();
    library.setPlayer(player);
    JingleDesk desk(library, board);
    desk.show();
    EXPECT_EQ(desk.emptyLabel()->text().toStdString(), L10n::t("jingles.empty"));
    // The name ends like a video but the content is text, so only reading the file can reject it.
    std::ofstream(sources / "notes.mp4") << "text";
    desk.add({QString::fromStdString((sources / "notes.mp4").string())});
    EXPECT_EQ(desk.emptyLabel()->text(), "notes.mp4 is not a readable video.");
    desk.add({QString::fromStdString(clip.string()), QString::fromStdString(clip.string())});
    // The same clip added twice makes two rows; duplicates are not merged. The rows are there as
    // soon as add returns.
    ASSERT_EQ(desk.rows().size(), 2u);
    EXPECT_EQ(desk.rows()[0]->shortcutLabel->text(), "—");

    desk.rows()[1]->playButton->click();
    // The rows are asked for again after the click instead of being kept from before, so the
    // checks see what the desk shows now.
    ASSERT_EQ(desk.rows().size(), 2u);
    EXPECT_EQ(desk.rows()[1]->playButton->text(), "■");
    EXPECT_FALSE(desk.rows()[1]->stopButton->isHidden());
    EXPECT_TRUE(desk.rows()[0]->stopButton->isHidden());
    desk.stopOnAir();
    EXPECT_FALSE(player->onAir());
    EXPECT_TRUE(desk.rows()[1]->stopButton->isHidden());

    // The editor refuses a pad's combination; a blank name keeps the title.
    const auto pad = board.add({clip});  // an mp4 with sound is a pad too
    ASSERT_EQ(pad.size(), 1u);
    SoundPad withKey = pad[0];
    withKey.shortcut = S {96, 0, "F5"};
    board.update(withKey);
    // The library hands out a jingle to change and takes it back through update; the dialog below
    // must be opened with the updated one to see the new volume.
    Jingle quiet = library.jingles()[0];
    quiet.volume = 0.333f;
    library.update(quiet);
    QDialog* editor = desk.edit(library.jingles()[0]);
    auto* recorder = editor->findChild<ShortcutRecorder*>("shortcut");
    // The desk was given the soundboard too, so its editor can refuse a key that belongs to a pad.
    EXPECT_TRUE(recorder->isTaken(S {96, 0, "F5"}));
    EXPECT_FALSE(recorder->isTaken(S {97, 0, "F6"}));
    recorder->onChange(S {97, 0, "F6"});
    editor->findChild<QLineEdit*>("name")->setText(" ");
    editor->accept();
    EXPECT_EQ(library.jingles()[0].title, "Intro");
    EXPECT_EQ(library.jingles()[0].volume, 0.333f) << "the volume the slider was not moved from";
    // Accepting the editor also refreshes the row, which showed a dash while the jingle had no
    // shortcut.
    EXPECT_EQ(desk.rows()[0]->shortcutLabel->text(), "F6");
}

} // namespace
} // namespace korvessa
