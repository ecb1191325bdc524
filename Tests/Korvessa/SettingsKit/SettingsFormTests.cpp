/*
 * Checks the geometry, colours and selection behaviour of settings forms and their sidebar by
 * building real widgets and measuring them. Each test makes sure a QApplication exists before it
 * creates a widget, since Qt widgets can't be constructed without one. The layout tests then
 * follow one order: build, resize, show, run the event loop, and only then read positions. Parts
 * inside a section are found by object name, so renaming "settingsCard", "settingsSeparator" or
 * "settingsSectionTitle" in the form code breaks these checks.
 */
#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "Korvessa/SettingsKit/SettingsSidebar.hpp"
#include "Support/QtApplication.hpp"
#include "Support/XvfbServer.hpp"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace korvessa;

namespace {

// The forms draw on a real X display, as in the studio.
const auto* const xServer = ::testing::AddGlobalTestEnvironment(new test::OwnXServer);
// The row comes back without a parent, so the caller has to hand it to something that will own it.
QWidget* fixedRow(int height = 42) {
    auto* row = new QWidget;
    row->setFixedHeight(height);
    return row;
}

// Searches at every depth below root, not just direct children. Copying into a std::vector gives
// an unsigned size that compares cleanly with literals such as 2u.
std::vector<QWidget*> separatorsOf(QWidget* root) {
    std::vector<QWidget*> out;
    for (auto* w : root->findChildren<QWidget*>("settingsSeparator")) out.push_back(w);
    return out;
}
} // namespace

TEST(SettingsForm, SectionPutsHairlinesOnlyBetweenRows) {
    test::ensureApplication();
    std::unique_ptr<QWidget> single(SettingsForm::section(std::nullopt, nullptr, {fixedRow()}));
    EXPECT_TRUE(separatorsOf(single.get()).empty());
    EXPECT_EQ(single->findChildren<QLabel*>("settingsSectionTitle").size(), 0);

    std::unique_ptr<QWidget> three(SettingsForm::section(QString("Title"), nullptr, {fixedRow(), fixedRow(), fixedRow()}));
    three->resize(400, three->sizeHint().height());
    three->show();
    // Lets pending show and layout events run, so the coordinates read below are final.
    QApplication::processEvents();
    auto* card = three->findChild<QWidget*>("settingsCard");
    ASSERT_TRUE(card);
    const auto lines = separatorsOf(three.get());
    // Three rows have two gaps between them, hence two lines; the single row above has none.
    ASSERT_EQ(lines.size(), 2u);
    for (QWidget* line : lines) {
        const QPoint inCard = line->mapTo(card, QPoint(0, 0));
        EXPECT_EQ(inCard.x(), 14);
        // The line is inset on the left only: it starts at 14 and runs to the card's right edge,
        // so its width is the card's width minus 14.
        EXPECT_EQ(inCard.x() + line->width(), card->width());
        EXPECT_EQ(line->height(), 1);
    }

    // A title, a note as footer and no rows: the empty card is still there, with its border.
    std::unique_ptr<QWidget> empty(SettingsForm::section(QString("Empty"), SettingsForm::note("A note"), {}));
    EXPECT_EQ(empty->findChildren<QLabel*>("settingsSectionTitle").size(), 1);
    // A static_cast keeps a null pointer null, so the assertion after it still catches an absent
    // card.
    auto* emptyCard = static_cast<ThemedView*>(empty->findChild<QWidget*>("settingsCard"));
    ASSERT_TRUE(emptyCard);
    EXPECT_EQ(emptyCard->borderWidth(), 1);
    EXPECT_EQ(emptyCard->cornerRadius(), 10);
}

TEST(SettingsForm, ActionsSitAtTheTrailingInset) {
    test::ensureApplication();
    auto* b1 = new QPushButton("One");
    auto* b2 = new QPushButton("Two");
    std::unique_ptr<ThemedStackView> row(SettingsForm::actions({b1, b2}));
    // Two buttons give three arranged views: even with no leading view passed, something occupies
    // index 0 and the buttons follow in the order given.
    ASSERT_EQ(row->arrangedSubviews().size(), 3u);
    EXPECT_EQ(row->arrangedSubviews()[1], b1);
    EXPECT_EQ(row->arrangedSubviews()[2], b2);
    row->resize(500, 42);
    row->show();
    QApplication::processEvents();
    // QRect::right() is left + width - 1, so 1 is added to get the true edge: 500 - 14 = 486.
    EXPECT_EQ(b2->geometry().right() + 1, 500 - 14);
    EXPECT_LT(b1->geometry().right(), b2->geometry().left());
    EXPECT_GE(row->height(), 42);
}

TEST(SettingsForm, ActionsGiveTheLeadingViewTheRoomTheButtonsLeave) {
    // A folder path before its Choose button: clipped at its own small size it showed
    // "/home/me/Videos/Kor" beside a wide empty gap.
    test::ensureApplication();
    auto* path = new QLabel("/home/someone/Videos/Korvessa Studio/Recordings of the week");
    // Ignored makes the layout disregard the label's width hint, so its width comes from the room
    // available and not from the length of the text.
    path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* choose = new QPushButton("Choose");
    std::unique_ptr<ThemedStackView> row(SettingsForm::actions({choose}, path));
    row->resize(600, 42);
    row->show();
    QApplication::processEvents();
    EXPECT_EQ(choose->geometry().right() + 1, 600 - 14);
    EXPECT_EQ(path->geometry().left(), 14);
    // Allows at most 10 pixels between the label's right edge and the button; a label left at a
    // small size would fail here.
    EXPECT_GE(path->geometry().right() + 1 + 10, choose->geometry().left()) << "no gap between path and button";
}

TEST(SettingsForm, TileWithoutAKnownSymbolIsAPlainRoundedSquare) {
    test::ensureApplication();
    std::unique_ptr<QWidget> tile(SettingsForm::tile("no.such.symbol", Qt::red, 40));
    EXPECT_EQ(tile->size(), QSize(40, 40));
    EXPECT_FALSE(tile->property("hasSymbol").toBool());
    const QImage image = tile->grab().toImage();
    EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::red));
    // Halfway down the left side, clear of the corner curves, the fill must already be solid at x
    // = 2.
    EXPECT_EQ(image.pixelColor(2, 20), QColor(Qt::red));
    EXPECT_NE(image.pixelColor(0, 0), QColor(Qt::red));  // rounded corner
}

TEST(SettingsSidebar, GroupsSelectionAndHover) {
    test::ensureApplication();
    std::vector<SettingsForm::Item> items = {
        {"General", "", "gear", Qt::gray, true},
        {"Audio", "", "speaker", Qt::blue, false},
        {"Guests", "", "people", Qt::green, true},
    };
    SettingsSidebar sidebar(items);
    sidebar.setPalette(darkPalette());
    sidebar.resize(220, 400);
    sidebar.show();
    QApplication::processEvents();
    const auto& rows = sidebar.rows();
    ASSERT_EQ(rows.size(), 3u);
    // The last field of an item opens a group. General sets it too, but as the first row it gets
    // no extra space above.
    EXPECT_EQ(rows[0]->y(), 52);                               // no gap before the first group
    // QRect::bottom() is y + height - 1, so the extra 1 leaves the bare gap: 2 within a group, and
    // 14 before Guests, which starts a new one.
    EXPECT_EQ(rows[1]->y() - rows[0]->geometry().bottom() - 1, 2);
    EXPECT_EQ(rows[2]->y() - rows[1]->geometry().bottom() - 1, 14);

    std::vector<int> told;
    const Connection telling = sidebar.onSelect.connect([&](int i) { told.push_back(i); });
    QTest::mouseClick(rows[1], Qt::LeftButton);
    EXPECT_EQ(told, std::vector<int>({1}));
    EXPECT_EQ(sidebar.selected(), 1);
    EXPECT_TRUE(rows[1]->isSelected());
    EXPECT_FALSE(rows[0]->isSelected());
    // The tolerance absorbs rounding of the stored alpha; in 8 bits, 0.85 becomes 217/255, about
    // 0.851.
    EXPECT_NEAR(rows[1]->backgroundColor().alphaF(), 0.85, 0.01);
    EXPECT_EQ(rows[1]->label()->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(rows[0]->backgroundColor().alpha(), 0);

    // To a screen reader a row is a button named by its title; pressing it selects the page.
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(rows[2]);
    ASSERT_TRUE(access);
    EXPECT_EQ(access->role(), QAccessible::Button);
    EXPECT_EQ(access->text(QAccessible::Name), "Guests");
    ASSERT_TRUE(access->actionInterface());
    // Pressing through accessibility must take the same route as a click, so the callback fires
    // and 2 is appended.
    access->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(told, std::vector<int>({1, 2}));
    EXPECT_EQ(sidebar.selected(), 2);
    sidebar.select(1);
    // Drops the 2 from the press, leaving {1}, so the size check below shows whether any later
    // select() call added an entry.
    told.pop_back();

    // An index past the last row is ignored and the selection stays at 1.
    sidebar.select(99);
    EXPECT_EQ(sidebar.selected(), 1);
    sidebar.select(2);
    EXPECT_EQ(told.size(), 1u);  // select() does not call back
    EXPECT_TRUE(rows[2]->isSelected());

    // Enter and leave are sent straight to the row, so the result doesn't depend on where the
    // pointer is. Row 0 is unselected at this point, so the hover tint shows without the selection
    // colour, and leaving makes it fully transparent again.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(rows[0], &enter);
    EXPECT_EQ(rows[0]->backgroundColor(), ThemedColor::ink(0.07).dark);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(rows[0], &leave);
    EXPECT_EQ(rows[0]->backgroundColor().alpha(), 0);
}
