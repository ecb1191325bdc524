#include "KorvessaCut/CutTimecodeField.hpp"
#include "Support/QtApplication.hpp"
#include "WaitFor.hpp"

#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace korvessa;

namespace {

// A shown, active window with a field and a second widget to take the focus away.
struct Fixture {
    bool applicationReady = (test::ensureApplication(), true);
    QWidget window;
    QLineEdit* other;
    CutTimecodeField* field;
    std::vector<double> commits;

    explicit Fixture(std::optional<double> value = 62.03, std::optional<QColor> accent = std::nullopt) {
        auto* layout = new QVBoxLayout(&window);
        other = new QLineEdit;
        field = new CutTimecodeField(QStringLiteral("Start"), value, accent, true,
                                     [this](double seconds) { commits.push_back(seconds); });
        layout->addWidget(other);
        layout->addWidget(field);
        window.resize(240, 100);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    }

    void typeInto(const QString& text) {
        field->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        field->selectAll();
        QTest::keyClicks(field, text);
    }
};

} // namespace

TEST(CutTimecodeField, ReturnCommitsOnlyATimeAndEveryWayOutEndsTheEdit) {
    const struct {
        const char* typed;
        int key;
        std::optional<double> committed;
        const char* shown;
    } cases[] = {
        {"1:30", Qt::Key_Return, 90.0, "00:01:30:00"},
        {"1,5", Qt::Key_Enter, 1.5, "00:00:01:50"},
        {"-3", Qt::Key_Return, -3.0, "00:00:00:00"},  // passed on unclamped; the owner clamps
        {"abc", Qt::Key_Return, std::nullopt, "abc"},
        {"5", Qt::Key_Escape, std::nullopt, "5"},
        {"5", Qt::Key_Tab, std::nullopt, "5"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.typeInto(QString::fromUtf8(c.typed));
        ASSERT_TRUE(f.field->isEditing()) << c.typed;
        QTest::keyClick(f.field, Qt::Key(c.key));
        EXPECT_FALSE(f.field->isEditing()) << c.typed;
        EXPECT_FALSE(f.field->hasFocus()) << c.typed;
        if (c.committed) {
            ASSERT_EQ(f.commits.size(), 1u) << c.typed;
            EXPECT_DOUBLE_EQ(f.commits[0], *c.committed) << c.typed;
        } else {
            EXPECT_TRUE(f.commits.empty()) << c.typed;
        }
        EXPECT_EQ(f.field->text(), QString::fromUtf8(c.shown)) << c.typed;
    }
}

TEST(CutTimecodeField, ANewValueNeverReplacesTypedText) {
    Fixture f(std::nullopt);
    EXPECT_TRUE(f.field->text().isEmpty());
    EXPECT_EQ(f.field->placeholderText(), QStringLiteral("00:00:00:00"));

    f.field->setValue(10);
    EXPECT_EQ(f.field->text(), QStringLiteral("00:00:10:00"));
    f.typeInto(QStringLiteral("7"));
    f.field->setValue(20);  // the model moved while the user types
    EXPECT_EQ(f.field->text(), QStringLiteral("7"));
    f.other->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(f.field->isEditing());
    EXPECT_EQ(f.field->text(), QStringLiteral("7"));
    f.field->setValue(30);
    EXPECT_EQ(f.field->text(), QStringLiteral("00:00:30:00"));
    EXPECT_TRUE(f.commits.empty());
    EXPECT_TRUE(f.field->toolTip().startsWith(QStringLiteral("Start: HH:MM:SS:CS")));
}

TEST(CutTimecodeField, ArrowsStepBetweenTheTwoDigitFields) {
    test::ensureApplication();
    QLineEdit field;
    const struct {
        const char* text;
        int caret;
        int selectFrom;  // -1: no selection
        int delta;
        int selected;
        const char* after;
    } cases[] = {
        {"00:01:02:03", 4, -1, +1, 6, "00:01:02:03"},
        {"00:01:02:03", 4, -1, -1, 0, "00:01:02:03"},
        {"00:01:02:03", 4, -1, 0, 3, "00:01:02:03"},
        {"00:01:02:03", 2, -1, 0, 0, "00:01:02:03"},  // just after a field's digits counts as it
        {"00:01:02:03", 5, -1, +1, 6, "00:01:02:03"},
        {"00:01:02:03", 8, -1, 0, 6, "00:01:02:03"},
        {"00:01:02:03", 10, -1, +1, 9, "00:01:02:03"},  // no wrap past the hundredths
        {"00:01:02:03", 11, -1, 0, 9, "00:01:02:03"},
        {"00:01:02:03", 1, -1, -1, 0, "00:01:02:03"},
        {"00:01:02:03", 11, 0, 0, 0, "00:01:02:03"},  // a whole-text selection starts at the hours
        {"1:30", 0, -1, +1, 3, "00:01:30:00"},       // normalised first
        {"abc", 2, -1, 0, 0, "00:00:00:00"},         // no time: zero
    };
    for (const auto& c : cases) {
        field.setText(QString::fromUtf8(c.text));
        if (c.selectFrom >= 0) field.setSelection(c.selectFrom, c.caret - c.selectFrom);
        else field.setCursorPosition(c.caret);
        TimecodeNavigation::step(&field, c.delta);
        EXPECT_EQ(field.text(), QString::fromUtf8(c.after)) << c.text << " @" << c.caret;
        EXPECT_EQ(field.selectionStart(), c.selected) << c.text << " @" << c.caret << " " << c.delta;
        EXPECT_EQ(field.selectedText().size(), 2) << c.text;
    }
}

TEST(CutTimecodeField, EnteringSelectsTheFieldUnderTheCaret) {
    Fixture f(62.03);
    EXPECT_EQ(f.field->text(), QStringLiteral("00:01:02:03"));
    // A click after the last character selects the hundredths.
    QTest::mouseClick(f.field, Qt::LeftButton, {}, QPoint(f.field->width() - 3, f.field->height() / 2));
    ASSERT_TRUE(test::waitFor([&] { return f.field->selectionStart() == 9; })) << "f.field->selectionStart()";
    EXPECT_EQ(f.field->selectedText(), QStringLiteral("03"));
    QTest::keyClick(f.field, Qt::Key_Left);
    EXPECT_EQ(f.field->selectedText(), QStringLiteral("02"));
    EXPECT_EQ(f.field->selectionStart(), 6);

    // Tabbing in selects the whole text from character 0: the hours.
    f.other->setFocus();
    QApplication::processEvents();
    QTest::keyClick(f.other, Qt::Key_Tab);
    ASSERT_TRUE(f.field->hasFocus());
    ASSERT_TRUE(test::waitFor([&] { return f.field->selectedText() == QStringLiteral("00"); })) << "f.field->selectedText()";
    EXPECT_EQ(f.field->selectionStart(), 0);
    // Typing over the selected hours and committing hands the new time on.
    QTest::keyClicks(f.field, QStringLiteral("01"));
    QTest::keyClick(f.field, Qt::Key_Return);
    ASSERT_EQ(f.commits.size(), 1u);
    EXPECT_NEAR(f.commits[0], 3600 + 62.03, 1e-9);
}

TEST(CutTimecodeField, BorderShowsTheAccentAndTheEdit) {
    const QColor green(52, 199, 89);
    {
        Fixture f(1.0);
        EXPECT_EQ(f.field->borderWidth(), 1.0);
        EXPECT_NEAR(f.field->borderColor().alphaF(), 0.18, 0.005);
        f.typeInto(QStringLiteral("2"));
        EXPECT_EQ(f.field->borderWidth(), 1.5);
        EXPECT_EQ(f.field->borderColor(), f.field->palette().color(QPalette::Highlight));
    }
    {
        Fixture f(1.0, green);
        EXPECT_EQ(f.field->borderWidth(), 1.5);
        QColor half = green;
        half.setAlphaF(0.5f);
        EXPECT_EQ(f.field->borderColor(), half);
        f.typeInto(QStringLiteral("2"));
        EXPECT_EQ(f.field->borderColor(), green);
        // The border is what the field draws.
        const QImage image = f.field->grab().toImage();
        const QColor edge = image.pixelColor(image.width() / 2, 0);
        EXPECT_GT(edge.green(), edge.red());
    }
}
