#include "KorvessaCut/TransportControls.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCut/CutRange.hpp"
#include "KorvessaCut/CutSectionLabel.hpp"
#include "KorvessaCut/CutSymbols.hpp"
#include "KorvessaCut/CutTheme.hpp"
#include "KorvessaCut/CutTimecodeField.hpp"
#include "KorvessaCut/EditorButtons.hpp"
#include "KorvessaCut/FittingLabel.hpp"
#include "KorvessaCut/TransportModel.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvessa {

namespace {

QString transportText(const char* key) { return QString::fromStdString(L10n::t(key)); }
QString transportText(const char* key, const char* argument) { return QString::fromStdString(L10n::t(key, argument)); }

void transportInk(QWidget* widget, const QColor& colour) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    widget->setPalette(p);
}

// The status message. Beside the controls: as wide as its text up to its limit where the row has
// room, narrower where it has not (it gives way first); what does not fit on one line goes on to a
// second, broken between words, and only what is left beyond that is cut. On a line of its own
// under them: as wide as the bar, on that one line.
class StatusText : public FittingLabel {
public:
    static constexpr int kLimit = 300;
    void setOwnLine(bool own) {
        if (own == ownLine_) return;
        ownLine_ = own;
        setMaximumWidth(own ? QWIDGETSIZE_MAX : kLimit);
        updateGeometry();
        fit();
    }
    QSize sizeHint() const override {
        const int whole = fontMetrics().horizontalAdvance(wholeText()) + 2;
        return {ownLine_ ? whole : std::min(kLimit, whole), QLabel::sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void fit() override {
        const QString& message = wholeText();
        const QFontMetrics metrics = fontMetrics();
        const int room = std::max(1, (ownLine_ ? width() : std::min(width(), kLimit)) - 2);
        if (metrics.horizontalAdvance(message) <= room) return setText(message);
        if (ownLine_) return setText(metrics.elidedText(message, Qt::ElideRight, room));
        // The first line takes as many whole words as fit; the rest is the second line.
        const QStringList words = message.split(QLatin1Char(' '));
        QString first;
        int taken = 0;
        for (; taken < words.size(); ++taken) {
            const QString longer = taken ? first + QLatin1Char(' ') + words[taken] : words[taken];
            if (taken && metrics.horizontalAdvance(longer) > room) break;
            first = longer;
        }
        const QString rest = words.mid(taken).join(QLatin1Char(' '));
        setText(metrics.elidedText(first, Qt::ElideRight, room) +
                (rest.isEmpty() ? QString() : QLatin1Char('\n') + metrics.elidedText(rest, Qt::ElideRight, room)));
    }

private:
    bool ownLine_ = false;
};

// Add and Clear: small buttons as wide as their symbol and label, not the style's wide minimum
// for a labelled button, so that the status keeps its room beside them.
class SmallButton : public QPushButton {
public:
    SmallButton() { setFixedHeight(24); }
    // The width with `label` beside the symbol.
    int widthWith(const QString& label) const {
        const int symbol = icon().isNull() ? 0 : iconSize().width();
        const int text = label.isEmpty() ? 0 : fontMetrics().horizontalAdvance(label) + (symbol ? 4 : 0);
        return std::max(16, symbol + text + 16);
    }
    QSize sizeHint() const override { return {widthWith(text()), 24}; }
    QSize minimumSizeHint() const override { return {16, 24}; }
};

// The controls' row; the status's own line under it, where it has one.
constexpr int kRowHeight = 38;

// A play button whose fill follows the tint: the accent, or the Out colour while playing.
void transportStylePlay(QPushButton* button, bool playing, bool filled, int symbolSize) {
    const QPalette& p = button->palette();
    const QColor tint = playing ? CutTheme::markOut(p) : CutTheme::accent(p);
    const QColor symbol = filled ? QColor(Qt::white) : CutTheme::ink(p);
    button->setIcon(CutSymbols::icon(playing ? "pause.fill" : "play.fill", symbol, symbolSize));
    button->setIconSize(QSize(symbolSize, symbolSize));
    button->setToolTip(transportText(playing ? "cut.pause" : "cut.play"));
    button->setAccessibleName(button->toolTip());
    button->setProperty("cutSymbol", QString::fromLatin1(playing ? "pause.fill" : "play.fill"));
    if (filled) {
        QPalette own = button->palette();
        own.setColor(QPalette::Button, tint);
        button->setPalette(own);
    }
}

} // namespace

TransportCluster::TransportCluster(TransportModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    const auto icon = [&](const char* symbol, const char* tip, auto action) {
        auto* button = new CutIconButton(QString::fromLatin1(symbol), transportText(tip), std::nullopt, false, false);
        connect(button, &QAbstractButton::clicked, this, action);
        buttons_.push_back(button);
        row->addWidget(button);
        return button;
    };
    const auto step = [&](const char* title, const char* tip, const char* amount, double seconds) {
        auto* button = new CutTextButton(QString::fromLatin1(title), transportText(tip, amount), false);
        connect(button, &QAbstractButton::clicked, this, [this, seconds] { model_.stepSeconds(seconds); });
        buttons_.push_back(button);
        row->addWidget(button);
        return button;
    };
    icon("backward.end.fill", "cut.tip.begin", [this] { model_.relocate(0, transportText("cut.beginning")); });
    back10_ = step("-10s", "cut.tip.back", "10s", -10);
    step("-5s", "cut.tip.back", "5s", -5);
    step("-1s", "cut.tip.back", "1s", -1);
    icon("chevron.backward", "cut.tip.prev", [this] { model_.stepFrames(-1); });
    play_ = new QPushButton;
    play_->setFocusPolicy(Qt::NoFocus);
    play_->setFixedSize(30, 22);
    connect(play_, &QPushButton::clicked, this, [this] { model_.togglePlay(); });
    buttons_.push_back(play_);
    row->addWidget(play_);
    icon("chevron.forward", "cut.tip.next", [this] { model_.stepFrames(1); });
    step("+1s", "cut.tip.forward", "1s", 1);
    step("+5s", "cut.tip.forward", "5s", 5);
    forward10_ = step("+10s", "cut.tip.forward", "10s", 10);
    icon("forward.end.fill", "cut.tip.end", [this] { model_.goToEnd(); });
    refresh();
}

void TransportCluster::setCompact(bool compact) {
    compact_ = compact;
    back10_->setVisible(!compact);
    forward10_->setVisible(!compact);
}

void TransportCluster::refresh() {
    setEnabled(model_.hasClips());
    transportStylePlay(play_, model_.isPlaying(), true, 11);
}

std::vector<QString> TransportCluster::shownButtons() const {
    std::vector<QString> out;
    for (QWidget* button : buttons_) {
        if (button->isHidden()) continue;
        if (button == play_) out.push_back(QStringLiteral("play"));
        else if (auto* iconButton = dynamic_cast<CutIconButton*>(button)) out.push_back(iconButton->symbol());
        else out.push_back(static_cast<QPushButton*>(button)->text());
    }
    return out;
}

TransportBar::TransportBar(TransportModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFixedHeight(kRowHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* controls = new QWidget;
    controls->setFixedHeight(kRowHeight);
    column->addWidget(controls);
    statusLine_ = new QHBoxLayout;
    statusLine_->setContentsMargins(12, 0, 12, 4);
    column->addLayout(statusLine_);
    row_ = new QHBoxLayout(controls);
    row_->setContentsMargins(12, 0, 12, 0);
    row_->setSpacing(8);

    play_ = new QPushButton;
    play_->setFocusPolicy(Qt::NoFocus);
    play_->setFixedSize(38, 28);
    connect(play_, &QPushButton::clicked, this, [this] { model_.togglePlay(); });
    row_->addWidget(play_);

    time_ = new QLabel;
    time_->setFont(CutTheme::font(13, QFont::DemiBold, true));
    // At least 84 points, and never so narrow that the time is cut.
    time_->setMinimumWidth(std::max(84, QFontMetrics(time_->font()).horizontalAdvance(QStringLiteral("00:00:00:00")) + 4));
    time_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The time, the marks, Add and Clear keep their own width where the bar has room for it;
    // the status and then the flexible space take what is left.
    row_->addWidget(time_);
    duration_ = new QLabel;
    duration_->setFont(CutTheme::font(11, QFont::Normal, true));
    duration_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row_->addWidget(duration_);
    auto* divider = new CutDivider(true);
    divider->setFixedHeight(22);
    row_->addWidget(divider);

    marks_ = new QWidget;
    auto* marks = new QHBoxLayout(marks_);
    marks->setContentsMargins(0, 0, 0, 0);
    marks->setSpacing(6);
    const QPalette& p = palette();
    inButton_ = new EdgeMarkButton(QStringLiteral("I"), CutTheme::markIn(p), false, transportText("cut.badge.start.tip"));
    connect(inButton_, &QAbstractButton::clicked, this, [this] { model_.setSelectionMarkIn(); });
    inField_ = new CutTimecodeField(transportText("cut.start"), std::nullopt, std::nullopt, true, [this](double s) { model_.setStart(s); });
    arrow_ = new QLabel;
    outButton_ = new EdgeMarkButton(QStringLiteral("O"), CutTheme::markOut(p), false, transportText("cut.badge.end.tip"));
    connect(outButton_, &QAbstractButton::clicked, this, [this] { model_.setSelectionMarkOut(); });
    outField_ = new CutTimecodeField(transportText("cut.end"), std::nullopt, std::nullopt, true, [this](double s) { model_.setEnd(s); });
    marks->addWidget(inButton_);
    marks->addWidget(inField_);
    marks->addWidget(arrow_);
    marks->addWidget(outButton_);
    marks->addWidget(outField_);
    row_->addWidget(marks_);
    auto* divider2 = new CutDivider(true);
    divider2->setFixedHeight(22);
    row_->addWidget(divider2);

    add_ = new SmallButton;
    add_->setFocusPolicy(Qt::NoFocus);
    add_->setMinimumWidth(16);
    connect(add_, &QPushButton::clicked, this, [this] { model_.addCutFromSelection(); });
    row_->addWidget(add_);
    clear_ = new SmallButton;
    clear_->setFocusPolicy(Qt::NoFocus);
    clear_->setMinimumWidth(16);
    connect(clear_, &QPushButton::clicked, this, [this] { model_.clearSelection(); });
    row_->addWidget(clear_);
    row_->addStretch(1);

    // Its own size counts: ignored, it got no room beside the stretch, and nothing an operation
    // said (an export's outcome among them) could be read.
    status_ = new StatusText;
    status_->setFont(CutTheme::font(10.5));
    status_->setMaximumWidth(StatusText::kLimit);
    status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row_->addWidget(status_);
    refresh();
}

bool TransportBar::showsLabels() const { return width() >= 780; }
bool TransportBar::showsStatus() const { return width() >= 900; }
int TransportBar::rowSpacing() const { return width() >= 820 ? 12 : 8; }
int TransportBar::fieldWidth() const {
    const int step = width() >= 820 ? 112 : width() >= 720 ? 100 : 88;
    return std::max(step, inField_->minimumSizeHint().width());
}

void TransportBar::applyWidth() {
    row_->setSpacing(rowSpacing());
    inField_->setFixedWidth(fieldWidth());
    outField_->setFixedWidth(fieldWidth());
    // The width the controls take, Add and Clear with or without their labels, with the spacing
    // between them and before the status (none around the stretch).
    const auto taken = [this](bool labels) {
        const QMargins margins = row_->contentsMargins();
        int sum = margins.left() + margins.right();
        for (int i = 0; i < row_->count(); ++i) {
            QWidget* w = row_->itemAt(i)->widget();
            if (!w || w == status_) continue;
            const QString label = labels ? transportText(w == add_ ? "cut.add" : "cut.clear") : QString();
            sum += rowSpacing() + (w == add_ || w == clear_ ? static_cast<SmallButton*>(w)->widthWith(label)
                                                            : std::max(w->sizeHint().width(), w->minimumWidth()));
        }
        return sum;
    };
    // Labels where the bar is wide enough and the row holds them (a long translation of Add and
    // Clear may not fit).
    const bool labels = showsLabels() && taken(true) <= width();
    // The status beside the controls where the row leaves it its whole width, else on a line of
    // its own under them: a file's name or an operation's outcome reads whole either way.
    placeStatus(showsStatus() && width() - taken(labels) < StatusText::kLimit);
    add_->setText(labels ? transportText("cut.add") : QString());
    clear_->setText(labels ? transportText("cut.clear") : QString());
    // With their labels, Add and Clear keep their whole size and the status gives way first;
    // as symbols they may narrow to 16.
    for (QPushButton* button : {add_, clear_}) {
        button->setMinimumWidth(labels ? 0 : 16);
        button->setSizePolicy(labels ? QSizePolicy::Fixed : QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    // Setting a button's text replaces its shortcut with the text's mnemonic.
    add_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    status_->setVisible(showsStatus());
    static_cast<StatusText*>(status_)->setWholeText(model_.statusMessage());
}

void TransportBar::placeStatus(bool ownLine) {
    if (ownLine == statusOwnLine_) return;
    statusOwnLine_ = ownLine;
    row_->removeWidget(status_);
    statusLine_->removeWidget(status_);
    (ownLine ? statusLine_ : row_)->addWidget(status_);
    static_cast<StatusText*>(status_)->setOwnLine(ownLine);
    const QMargins margins = statusLine_->contentsMargins();
    setFixedHeight(kRowHeight + (ownLine ? status_->fontMetrics().height() + margins.top() + margins.bottom() : 0));
}

void TransportBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyWidth();
}

void TransportBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), CutTheme::panel(palette()));
}

void TransportBar::refreshTime() { time_->setText(CutRange::format(model_.currentTime())); }

void TransportBar::refresh() {
    const QPalette& p = palette();
    const bool clips = model_.hasClips();
    transportStylePlay(play_, model_.isPlaying(), false, 13);
    play_->setEnabled(clips);
    time_->setText(CutRange::format(model_.currentTime()));
    transportInk(time_, CutTheme::ink(p));
    duration_->setText(QStringLiteral("/ ") + CutRange::format(model_.duration()));
    transportInk(duration_, CutTheme::inkFaint(p));

    marks_->setEnabled(clips);
    const auto editing = model_.editingEdge();
    const auto start = model_.selectStart(), end = model_.selectEnd();
    inButton_->setTint(CutTheme::markIn(p));
    inButton_->setActive(editing == CutEditEdge::start || (!editing && start));
    inButton_->setToolTip(transportText("cut.badge.start.tip"));
    outButton_->setTint(CutTheme::markOut(p));
    outButton_->setActive(editing == CutEditEdge::end || (!editing && end));
    outButton_->setToolTip(transportText("cut.badge.end.tip"));
    const auto accent = [&](CutEditEdge edge, const std::optional<double>& mark, const QColor& colour) -> std::optional<QColor> {
        if (editing == edge) return colour;
        if (mark) return CutTheme::withOpacity(colour, 0.6);
        return std::nullopt;
    };
    inField_->setLabel(transportText("cut.start"));
    inField_->setValue(start);
    inField_->setAccent(accent(CutEditEdge::start, start, CutTheme::markIn(p)));
    outField_->setLabel(transportText("cut.end"));
    outField_->setValue(end);
    outField_->setAccent(accent(CutEditEdge::end, end, CutTheme::markOut(p)));
    arrow_->setPixmap(CutSymbols::pixmap("arrow.right", CutTheme::inkFaint(p), 9, devicePixelRatioF()));

    add_->setIcon(CutSymbols::icon("plus.circle.fill", CutTheme::accent(p), 14));
    add_->setToolTip(transportText("cut.add.tip"));
    add_->setEnabled(model_.canAddFromSelection());
    clear_->setIcon(CutSymbols::icon("xmark.circle", CutTheme::ink(p), 14));
    clear_->setToolTip(transportText("cut.clear.tip"));
    clear_->setEnabled(start || end);

    const QString message = model_.statusMessage();
    status_->setToolTip(message);
    transportInk(status_, CutTheme::inkMuted(p));
    applyWidth();
}

} // namespace korvessa
