/*
 * Draws one month as a grid of day cells and turns clicks on the cells and controls into signals.
 * Moves by arrow, today button or chooser all end in changed(), which refreshes the controls,
 * schedules a repaint and then raises onMonth. The counts, chosen day, month filter and summary
 * are read here but never written, so a click shows its effect once the owner has stored the new
 * value and asked for a refresh: syncFooter() for the footer, update() for the grid. Painting and
 * hit testing both start from geometry(), which keeps a click on the cell drawn under it.
 */
#include "Korvessa/AlbumBrowser/AlbumCalendar.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <set>

namespace korvessa {

namespace {

QString text(const char* key) { return QString::fromStdString(L10n::t(key)); }

// Passes just the first two characters of the language's raw value, which must therefore hold at
// least two.
QLocale appLocale() { return QLocale(QString::fromLatin1(AppLanguage::current().rawValue().data(), 2)); }

QFont sized(double px, QFont::Weight weight = QFont::Normal) {
    QFont font = QApplication::font();
    // Qt refuses a pixel size of zero or less, hence the floor of 1.
    font.setPixelSize(std::max(1, int(std::lround(px))));
    font.setWeight(weight);
    return font;
}

QColor accent(const QWidget& w, double alpha = 1) {
    QColor c = w.palette().color(QPalette::Highlight);
    c.setAlphaF(alpha);
    return c;
}

// Some languages write month names in lower case: French "mars" becomes "Mars". The locale does
// the upper-casing because the rules differ by language.
QString capitalised(const QString& name, const QLocale& locale) {
    if (name.isEmpty()) return name;
    return locale.toUpper(name.left(1)) + name.mid(1);
}

} // namespace

AlbumCalendar::AlbumCalendar(QWidget* parent) : QWidget(parent), month(QDate::currentDate()) {
    // Without this a child widget does not paint its Window colour, and the dark background set
    // below would not show.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor::fromRgbF(0.12, 0.12, 0.12));
    setPalette(p);

    previous_ = new QToolButton(this);
    previous_->setAutoRaise(true);
    previous_->setArrowType(Qt::LeftArrow);
    next_ = new QToolButton(this);
    next_->setAutoRaise(true);
    next_->setArrowType(Qt::RightArrow);
    monthPopup_ = new QComboBox(this);
    yearPopup_ = new QComboBox(this);
    for (QComboBox* popup : {monthPopup_, yearPopup_}) popup->setFont(sized(12, QFont::DemiBold));
    todayButton_ = new QPushButton(this);
    monthButton_ = new QPushButton(this);
    monthButton_->setCheckable(true);
    clearButton_ = new QPushButton(this);
    for (QPushButton* b : {todayButton_, monthButton_, clearButton_}) b->setFont(sized(11));
    summaryLabel_ = new QLabel(this);
    summaryLabel_->setFont(sized(11));
    summaryLabel_->setWordWrap(true);
    QPalette secondary = summaryLabel_->palette();
    secondary.setColor(QPalette::WindowText, QColor(160, 160, 160));
    summaryLabel_->setPalette(secondary);

    connect(previous_, &QToolButton::clicked, this, [this] { move(-1); });
    connect(next_, &QToolButton::clicked, this, [this] { move(1); });
    connect(todayButton_, &QPushButton::clicked, this, [this] { goToday(); });
    // activated comes from the user's choices, not from setCurrentIndex, so refilling the lists in
    // syncPopups() does not start another month change.
    connect(monthPopup_, &QComboBox::activated, this, [this] { popupChanged(); });
    connect(yearPopup_, &QComboBox::activated, this, [this] { popupChanged(); });
    connect(monthButton_, &QPushButton::clicked, this, [this] {
        // A checkable button has already flipped itself when clicked arrives; this puts it back to
        // the stored state. setChecked does not raise clicked, so there is no loop.
        monthButton_->setChecked(monthFiltered);  // the owner decides and writes the state back
        onFilterMonth();
    });
    connect(clearButton_, &QPushButton::clicked, this, [this] {
        onClear();
    });
    refreshTitles();
    resize(280, 410);
}

// Follows the system's region rather than the application's language. The numbering matches
// QDate::dayOfWeek(), which the arithmetic in geometry() relies on.
int AlbumCalendar::firstWeekday() { return static_cast<int>(QLocale::system().firstDayOfWeek()); }

QString AlbumCalendar::monthName(QDate date) {
    const QLocale locale = appLocale();
    return capitalised(locale.standaloneMonthName(date.month(), QLocale::LongFormat), locale) + " " +
           QString::number(date.year());
}

void AlbumCalendar::refreshTitles() {
    todayButton_->setText(text("album.calendar.today"));
    clearButton_->setText(text("album.calendar.clear"));
    syncPopups();
    syncFooter();
    update();
}

void AlbumCalendar::syncPopups() {
    // While this is set popupChanged() returns at once, so half-filled lists are never read as a
    // choice.
    syncing_ = true;
    const QLocale locale = appLocale();
    monthPopup_->clear();
    for (int m = 1; m <= 12; ++m) monthPopup_->addItem(capitalised(locale.standaloneMonthName(m, QLocale::LongFormat), locale));
    monthPopup_->setCurrentIndex((month.isValid() ? month.month() : 1) - 1);
    const int shown = month.isValid() ? month.year() : 2000;
    // Newest first and without duplicates. The shown year is added even if the owner did not list
    // it, so findData below finds it: years 2021, 2023, 2023 with 2022 shown give 2023, 2022,
    // 2021.
    std::set<int, std::greater<int>> all(years.begin(), years.end());
    all.insert(shown);
    yearPopup_->clear();
    for (int y : all) yearPopup_->addItem(QString::number(y), y);
    yearPopup_->setCurrentIndex(yearPopup_->findData(shown));
    syncing_ = false;
    syncFooter();
}

void AlbumCalendar::syncFooter() {
    monthButton_->setText(QString::fromStdString(L10n::t("album.calendar.month", monthName(month).toStdString())));
    monthButton_->setChecked(monthFiltered);
    summaryLabel_->setText(summary);
}

// update() only schedules the paint, so counts that a listener stores during onMonth are already
// in place when the grid is drawn. Code that assigns `month` directly gets none of this and must
// refresh for itself.
void AlbumCalendar::changed() {
    syncPopups();
    update();
    onMonth(month);
}

void AlbumCalendar::move(int months) {
    const QDate moved = month.addMonths(months);  // the day is clamped to the shorter month
    if (!moved.isValid()) return;
    month = moved;
    changed();
}

void AlbumCalendar::goToday() {
    month = QDate::currentDate();
    changed();
}

void AlbumCalendar::popupChanged() {
    if (syncing_) return;
    const int year = yearPopup_->currentIndex() >= 0 ? yearPopup_->currentData().toInt() : month.year();
    // With no month chosen the index is -1, which gives month 0, an invalid date, and leaves the
    // shown month alone.
    const QDate date(year, monthPopup_->currentIndex() + 1, 1);
    if (!date.isValid()) return;
    month = date;
    changed();
}

std::optional<AlbumCalendar::Geometry> AlbumCalendar::geometry() const {
    if (!month.isValid()) return std::nullopt;
    Geometry g;
    g.first = QDate(month.year(), month.month(), 1);
    if (!g.first.isValid()) return std::nullopt;
    g.days = g.first.daysInMonth();
    if (g.days <= 0) return std::nullopt;
    // Adding 7 keeps the remainder from going negative. For a month starting on Friday (5), a
    // Monday week gives 4 empty cells and a Sunday week (7) gives 5.
    g.lead = (g.first.dayOfWeek() - firstWeekday() + 7) % 7;
    const int rows = (g.days + g.lead + 6) / 7;
    // 98 is kHeader + kWeekdays and 84 is kFooter; change them together. At the initial height of
    // 410 the rows share 222 pixels: 44.4 each for five rows, 37 for six.
    g.cell = QSizeF((width() - 24) / 7.0, std::clamp((height() - 98.0 - 84 - 6) / rows, 28.0, 50.0));
    return g;
}

std::optional<QDate> AlbumCalendar::dayAt(QPointF p) const {
    const auto g = geometry();
    if (!g) return std::nullopt;
    const double dx = p.x() - kPad, dy = p.y() - (kHeader + kWeekdays);
    // Checked before the conversion to int, which rounds towards zero and would put a point just
    // left of or above the grid in the first column or row.
    if (dx < 0 || dy < 0) return std::nullopt;
    const int column = int(dx / g->cell.width()), row = int(dy / g->cell.height());
    // A point right of the last column would otherwise count as a day in the next row.
    if (column > 6) return std::nullopt;
    const int k = column + row * 7 - g->lead;
    if (k < 0 || k >= g->days) return std::nullopt;
    const QDate date = g->first.addDays(k);
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

void AlbumCalendar::mousePressEvent(QMouseEvent* event) {
    const auto date = dayAt(event->position());
    if (!date) return;
    // Clicking the filtered day clears the day filter.
    onDay(selectedDay && *selectedDay == *date ? std::nullopt : date);
}

void AlbumCalendar::paintEvent(QPaintEvent*) {
    const auto g = geometry();
    if (!g) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor label = palette().color(QPalette::WindowText);
    QColor tertiary = label;
    tertiary.setAlphaF(0.3);
    QColor secondaryColour = label;
    secondaryColour.setAlphaF(0.55);

    const QLocale system = QLocale::system();
    const int f = firstWeekday();
    painter.setFont(sized(10, QFont::DemiBold));
    painter.setPen(tertiary);
    for (int i = 0; i < 7; ++i) {
        // Wraps from Sunday to Monday: with f = 7 the columns run 7, 1, 2 and so on to 6.
        const int day = (f - 1 + i) % 7 + 1;
        const QRectF cell(kPad + g->cell.width() * i, 80, g->cell.width(), 14);
        painter.drawText(cell, Qt::AlignHCenter | Qt::AlignTop, system.standaloneDayName(day, QLocale::NarrowFormat));
    }

    // Starts at 1 so that the division for the tint is safe from zero when there are no counts.
    int scale = 1;
    for (const auto& [day, count] : counts) scale = std::max(scale, count);
    const QDate today = QDate::currentDate();
    for (int d = 1; d <= g->days; ++d) {
        const int i = g->lead + d - 1;
        const int column = i % 7, row = i / 7;
        const QDate date = g->first.addDays(d - 1);
        const auto found = counts.find(d);
        const int count = found == counts.end() ? 0 : found->second;
        // Compares whole dates, so a day chosen in another month does not light up the same number
        // here.
        const bool selected = selectedDay && *selectedDay == date;
        const QRectF r(kPad + g->cell.width() * column + 2, kHeader + kWeekdays + g->cell.height() * row + 2,
                       g->cell.width() - 4, g->cell.height() - 4);
        QPainterPath shape;
        shape.addRoundedRect(r, 6, 6);
        if (selected) painter.fillPath(shape, accent(*this));
        else if (count >= 1) painter.fillPath(shape, accent(*this, std::min(double(count) / scale, 1.0) * 0.5 + 0.16));
        if (date == today && !selected) {
            QColor outline = label;
            outline.setAlphaF(0.5);
            painter.setPen(QPen(outline, 1));
            painter.drawPath(shape);
        }
        const QColor textColour = selected ? QColor(Qt::white) : count < 1 ? tertiary : label;
        // Needs a cell at least 38 high, as r is 4 smaller. At the initial size five-row months
        // show counts (40.4) and six-row months do not (33).
        const bool showCount = count >= 1 && r.height() >= 34;
        painter.setFont(sized(12, count < 1 ? QFont::Normal : QFont::DemiBold));
        painter.setPen(textColour);
        if (showCount) painter.drawText(r.adjusted(0, 3, 0, 0), Qt::AlignHCenter | Qt::AlignTop, QString::number(d));
        else painter.drawText(r, Qt::AlignCenter, QString::number(d));
        if (showCount) {
            painter.setFont(sized(9, QFont::Medium));
            painter.setPen(selected ? QColor::fromRgbF(1, 1, 1, 0.85) : secondaryColour);
            painter.drawText(r.adjusted(0, 0, 0, -2), Qt::AlignHCenter | Qt::AlignBottom,
                             count < 1000 ? QString::number(count) : QStringLiteral("999+"));
        }
    }
}

// The fixed positions must stay within the bands that geometry() leaves free: the choosers end at
// 66, above the 76 of kHeader, and the footer starts 78 from the bottom, inside the 84 of kFooter.
// At a width of 280 each chooser is 125 wide with 6 between them.
void AlbumCalendar::layoutControls() {
    const int W = width(), H = height();
    previous_->setGeometry(12, 10, 30, 24);
    next_->setGeometry(W - 42, 10, 30, 24);
    todayButton_->setGeometry((W - 70) / 2, 10, 70, 24);
    const int P = (W - 30) / 2;
    monthPopup_->setGeometry(12, 42, P, 24);
    yearPopup_->setGeometry(P + 18, 42, P, 24);
    monthButton_->setGeometry(12, H - 78, W - 24, 24);
    clearButton_->setGeometry(12, H - 50, W - 24, 24);
    summaryLabel_->setGeometry(12, H - 22, W - 24, 18);
}

void AlbumCalendar::resizeEvent(QResizeEvent*) { layoutControls(); }

} // namespace korvessa
