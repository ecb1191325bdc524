#pragma once
// The album's month calendar: previous, today and next, month and year choosers, the weekday
// initials, the days of the month tinted by how many album entries each holds (today outlined,
// the filtered day filled), and a footer with a whole-month filter toggle, a button that clears
// every date filter and a one-line summary. It only reports clicks; its owner decides what
// they mean and writes back the counts, the chosen day, the month filter and the summary.
//
// Main thread only.

#include "Platform/Signal.hpp"

#include <QDate>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace korvessa {

class AlbumCalendar : public QWidget {
public:
    static constexpr double kHeader = 76, kWeekdays = 22, kFooter = 84, kPad = 12;

    struct Geometry {
        int lead = 0;  // empty cells before day 1
        int days = 0;
        QDate first;
        QSizeF cell;
        QPointF origin {kPad, kHeader + kWeekdays};
    };

    explicit AlbumCalendar(QWidget* parent = nullptr);

    QDate month;  // any day of the month shown
    std::map<int, int> counts;
    std::vector<int> years;
    std::optional<QDate> selectedDay;
    bool monthFiltered = false;
    QString summary;

    Signal<QDate> onMonth;
    Signal<std::optional<QDate>> onDay;
    Signal<> onFilterMonth;
    Signal<> onClear;

    void refreshTitles();
    void syncPopups();
    void syncFooter();
    void move(int months);
    void goToday();
    std::optional<Geometry> geometry() const;
    // "March 2024" in the application's language.
    static QString monthName(QDate date);
    // The first weekday of the user's calendar (1 Monday ... 7 Sunday).
    static int firstWeekday();
    // The day a point of the view falls on, if any.
    std::optional<QDate> dayAt(QPointF point) const;

    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    QComboBox* monthPopup() const { return monthPopup_; }
    QComboBox* yearPopup() const { return yearPopup_; }
    QPushButton* todayButton() const { return todayButton_; }
    QPushButton* monthButton() const { return monthButton_; }
    QPushButton* clearButton() const { return clearButton_; }
    QLabel* summaryLabel() const { return summaryLabel_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void popupChanged();
    void changed();
    void layoutControls();

    QToolButton* previous_;
    QToolButton* next_;
    QComboBox* monthPopup_;
    QComboBox* yearPopup_;
    QPushButton* todayButton_;
    QPushButton* monthButton_;
    QPushButton* clearButton_;
    QLabel* summaryLabel_;
    bool syncing_ = false;
};

} // namespace korvessa
