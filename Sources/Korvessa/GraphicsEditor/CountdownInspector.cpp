/*
 * Edits the countdown settings of the selected layer. load copies them into the controls; a change
 * to a setting runs changeCountdown, which lays the controls over the stored settings, restarts
 * the clock if the timing differs and writes the result back. No copy of the layer is kept between
 * calls: target looks it up afresh, and without a fitting selection the section hides and edits do
 * nothing. loading_ mutes changeCountdown while code fills the controls. The combo boxes carry
 * meaning by row number, so their order must match the tables and the run modes.
 */
#include "Korvessa/GraphicsEditor/CountdownInspector.hpp"

#include "Korvessa/GraphicsEditor/DurationInput.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/GraphicsEditor/InspectorKit.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvessa::graphicseditor {
namespace {

// The position ties a format to its title key and its combo row, so this table and formatKeys must
// keep the same order. A further entry also means raising the literal 6 in fillTitles and
// changeCountdown.
constexpr std::array<ShowCountdownFormat, 7> formats {ShowCountdownFormat::clock,   ShowCountdownFormat::days,
                                                      ShowCountdownFormat::hms,     ShowCountdownFormat::minutes,
                                                      ShowCountdownFormat::minutesTenths, ShowCountdownFormat::seconds,
                                                      ShowCountdownFormat::tenths};
constexpr const char* formatKeys[] {"countdown.format.clock",         "countdown.format.days",    "countdown.format.hms",
                                    "countdown.format.minutes",       "countdown.format.minutesTenths",
                                    "countdown.format.seconds",       "countdown.format.tenths"};

// A small caption directly above its control.
QWidget* captioned(const char* key, QWidget* control, QWidget* parent) {
    auto* pair = new QWidget(parent);
    auto* column = new QVBoxLayout(pair);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    QLabel* label = caption(key, pair);
    QFont small = label->font();
    small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.85));
    label->setFont(small);
    column->addWidget(label);
    // The control becomes a child of the pair, so hiding the pair, as showRunControls does with
    // restRow_, takes caption and field away together.
    control->setParent(pair);
    column->addWidget(control, 0, Qt::AlignLeft);
    return pair;
}

} // namespace

// Used by both load and changeCountdown, so a first edit is laid over the same values the controls
// were showing.
ShowCountdown CountdownInspector::defaults() {
    ShowCountdown c;
    c.format = ShowCountdownFormat::clock;
    c.run = ShowCountdownRun::continuous;
    c.seconds = 60;
    c.rest = 3;
    c.hideAtZero = false;
    return c;
}

// Tenths concern the display alone: the length is still entered in whole units. clock and hms
// leave the switch and share the return at the end.
std::vector<ShowCountdownUnit> CountdownInspector::units(ShowCountdownFormat format) {
    using U = ShowCountdownUnit;
    switch (format) {
    case ShowCountdownFormat::days: return {U::days, U::hours, U::minutes, U::seconds};
    case ShowCountdownFormat::minutes:
    case ShowCountdownFormat::minutesTenths: return {U::minutes, U::seconds};
    case ShowCountdownFormat::seconds:
    case ShowCountdownFormat::tenths: return {U::seconds};
    case ShowCountdownFormat::clock:
    case ShowCountdownFormat::hms: break;
    }
    return {U::hours, U::minutes, U::seconds};
}

// Differences up to 0.05 seconds count as equal: a pause going from 3 to 3.04 lets the clock run
// on, 3 to 3.1 restarts it. Without earlier settings the first edit restarts the clock, even if it
// only touched the format.
bool CountdownInspector::restarts(const std::optional<ShowCountdown>& before, const ShowCountdown& after) {
    return !before || before->run != after.run || std::abs(before->seconds - after.seconds) > 0.05 ||
           std::abs(before->rest - after.rest) > 0.05;
}

CountdownInspector::CountdownInspector(GraphicsDesk& desk, ShowGraphicsStore& store, QWidget* parent)
    : QWidget(parent), desk_(desk), store_(store) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    stack->setAlignment(Qt::AlignLeft);
    countdownFormat = new QComboBox(this);
    countdownRun = new QComboBox(this);
    countdownDuration = new DurationInput(this);
    countdownRest = new QLineEdit(this);
    countdownRest->setPlaceholderText(QStringLiteral("3"));
    countdownHide = new QCheckBox(this);
    countdownRestart = new QPushButton(this);
    restRow_ = captioned("countdown.rest", countdownRest, this);
    stack->addWidget(captioned("countdown.format", countdownFormat, this));
    stack->addWidget(captioned("countdown.run", countdownRun, this));
    stack->addWidget(captioned("countdown.duration", countdownDuration, this));
    stack->addWidget(restRow_);
    stack->addWidget(countdownHide);
    stack->addWidget(countdownRestart, 0, Qt::AlignLeft);
    fillTitles();

    // activated and clicked come from the user's own actions, so load can set the combo boxes and
    // the tick without starting an edit.
    connect(countdownFormat, &QComboBox::activated, this, [this] { changeCountdown(); });
    connect(countdownRun, &QComboBox::activated, this, [this] { changeCountdown(); });
    connect(countdownRest, &QLineEdit::editingFinished, this, [this] { changeCountdown(); });
    connect(countdownHide, &QCheckBox::clicked, this, [this] { changeCountdown(); });
    connect(countdownRestart, &QPushButton::clicked, this, [this] { restartClock(); });
    controlLinks_ += countdownDuration->onChange.connect([this] { changeCountdown(); });
}

void CountdownInspector::fillTitles() {
    // Clearing and refilling moves the current row. The blockers keep that silent, and the
    // remembered row is put back afterwards.
    const QSignalBlocker quietFormat(countdownFormat), quietRun(countdownRun);
    // On the first call the box is still empty and reports -1, which becomes row 0.
    const int format = std::max(0, countdownFormat->currentIndex());
    countdownFormat->clear();
    for (const char* key : formatKeys) countdownFormat->addItem(qs(L10n::t(key)));
    countdownFormat->setCurrentIndex(std::min(format, 6));
    const int run = countdownRun->currentIndex();
    countdownRun->clear();
    countdownRun->addItem(qs(L10n::t("countdown.run.continuous")));
    countdownRun->addItem(qs(L10n::t("countdown.run.intermittent")));
    countdownRun->setCurrentIndex(run > 0 ? 1 : 0);
    countdownHide->setText(qs(L10n::t("countdown.hideZero")));
    countdownRestart->setText(qs(L10n::t("countdown.restart")));
    countdownDuration->refreshTitles();
    countdownRest->setToolTip(qs(L10n::t("countdown.rest")));
    countdownFormat->setToolTip(qs(L10n::t("countdown.format")));
    countdownRun->setToolTip(qs(L10n::t("countdown.run")));
}

void CountdownInspector::applyLanguage() {
    fillTitles();
    relabel(this);
}

// Returns a copy, so callers can go on using it after the store has changed, but changing it
// alters nothing in the store. It is empty when nothing is selected, the selection is not among
// the overlays, or the layer is not a countdown.
std::optional<ShowGraphic> CountdownInspector::target() const {
    if (desk_.selectedID.empty()) return std::nullopt;
    for (const ShowGraphic& g : store_.graphics(desk_.setID).overlays)
        if (g.id == desk_.selectedID) {
            if (g.kind != ShowGraphicKind::widget || g.widget != ShowWidgetKind::countdown) return std::nullopt;
            return g;
        }
    return std::nullopt;
}

// The pause and hiding at zero swap places with the run mode. The hidden control keeps its value
// and changeCountdown still reads it, so switching the mode there and back loses nothing.
void CountdownInspector::showRunControls(ShowCountdownRun run) {
    restRow_->setVisible(run == ShowCountdownRun::intermittent);
    countdownHide->setVisible(run != ShowCountdownRun::intermittent);
}

void CountdownInspector::load() {
    const auto layer = target();
    setVisible(layer.has_value());
    if (!layer) return;
    loading_ = true;
    const ShowCountdown c = layer->countdown.value_or(defaults());
    const auto format = std::find(formats.begin(), formats.end(), c.format);
    // A format missing from the table is shown as row 0.
    countdownFormat->setCurrentIndex(format == formats.end() ? 0 : static_cast<int>(format - formats.begin()));
    countdownRun->setCurrentIndex(c.run == ShowCountdownRun::intermittent ? 1 : 0);
    countdownDuration->configure(units(c.format), c.seconds);
    countdownRest->setText(QString::asprintf("%g", c.rest));
    countdownHide->setChecked(c.hideAtZero);
    showRunControls(c.run);
    loading_ = false;
}

// Starts from the stored settings and replaces only what can be read from the controls, so
// unreadable text in a field leaves the old value standing.
void CountdownInspector::changeCountdown() {
    if (loading_) return;
    const auto layer = target();
    if (!layer) return;
    const ShowCountdown old = layer->countdown.value_or(defaults());
    ShowCountdown next = old;
    const int format = countdownFormat->currentIndex();
    if (format >= 0 && format <= 6) next.format = formats[format];
    const int run = countdownRun->currentIndex();
    if (run == 0) next.run = ShowCountdownRun::continuous;
    if (run == 1) next.run = ShowCountdownRun::intermittent;
    const std::vector<std::int64_t> values = countdownDuration->values();
    // Values and units are both taken from the input, which still has the boxes of the old format.
    // units(next.format) would not fit these values until configure has run below.
    const auto total = ShowGraphicsStore::countdownTotal(values, countdownDuration->units());
    if (total) next.seconds = *total;
    bool readable = false;
    // A comma serves as the decimal point too, so 2,5 reads as 2.5.
    const double rest = countdownRest->text().trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&readable);
    // Negative pauses become 0 and long ones stop at 3600. The finite check keeps infinity and NaN
    // out of the settings.
    if (readable && std::isfinite(rest)) next.rest = rest <= 0 ? 0 : std::min(rest, 3600.0);
    next.hideAtZero = countdownHide->isChecked();

    // Compares with layer->countdown and not with old, which has the defaults filled in and would
    // hide that there were no settings.
    if (restarts(layer->countdown, next)) store_.restartCountdown(layer->id);
    // The fields are rewritten from the accepted values: rejected text gives way to the number in
    // force, and the boxes take on the units of the new format.
    loading_ = true;
    countdownDuration->configure(units(next.format), next.seconds);
    countdownRest->setText(QString::asprintf("%g", next.rest));
    loading_ = false;
    mutateSelected(desk_, store_, [&](ShowGraphic& g) { g.countdown = next; });
    showRunControls(next.run);
}

void CountdownInspector::restartClock() {
    const auto layer = target();
    if (!layer) return;
    // A length typed but not yet committed is stored first, by way of onChange and
    // changeCountdown, so the clock restarts with what is on screen.
    countdownDuration->commitEditing();
    // Does the same for the pause, which commitEditing does not cover: losing focus makes the
    // field emit editingFinished. Focus in another window is left alone.
    if (QWidget* focused = QApplication::focusWidget(); focused && focused->window() == countdownRest->window()) focused->clearFocus();
    // The layer was fetched before the commits above, so its settings may be out of date; only its
    // id is used.
    store_.restartCountdown(layer->id);
    if (desk_.isActive()) {
        desk_.view().capturePreview();
        desk_.view().update();
        desk_.view().updateFront();
        desk_.syncPulse();
    }
}

} // namespace korvessa::graphicseditor
