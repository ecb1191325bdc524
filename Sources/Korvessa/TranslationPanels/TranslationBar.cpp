/*
 * Builds the strip and its confirmation popup, and passes choices between the menus and the owner.
 * User changes go out through onChange and start or stop requests through onToggle, while reflect
 * brings the owner's state back in. Pressing start therefore does not make the bar live; it turns
 * live when the owner next reflects a live state. The voice list is derived from the voices last
 * reflected and the gender selected, so both must be in place before it is refilled.
 */
#include "Korvessa/TranslationPanels/TranslationBar.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Translation/TranslateAudio.hpp"
#include "Platform/UserDefaults.hpp"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace korvessa {

namespace {

QString barText(const char* key) { return QString::fromStdString(L10n::t(key)); }

// An empty stored value counts as none, so the fallback applies to it too.
std::string storedCode(const char* key, const std::string& fallback) {
    const auto value = UserDefaults::standard().string(key);
    return value && !value->empty() ? *value : fallback;
}

// The code is kept as the item's data, apart from the title shown; with nothing selected it is
// empty.
std::string menuCode(const QComboBox* menu) {
    return menu->currentIndex() < 0 ? std::string() : menu->currentData().toString().toStdString();
}

QComboBox* menu(QWidget* parent, const char* name) {
    auto* m = new QComboBox(parent);
    m->setObjectName(name);
    m->setFont(AppChrome::font(12));
    m->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return m;
}

} // namespace

TranslationBar::TranslationBar(QWidget* parent) : QWidget(parent) {
    setObjectName("translationBar");
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    micFromMenu = menu(this, "micFrom");
    micToMenu = menu(this, "micTo");
    genderMenu = menu(this, "gender");
    voiceMenu = menu(this, "voice");
    popover = new QFrame(this, Qt::Popup);
    popover->setObjectName("translationBarConfirm");
    playFromMenu = menu(popover, "playFrom");
    playToMenu = menu(popover, "playTo");
    for (QComboBox* m : {micFromMenu, micToMenu, playFromMenu, playToMenu}) {
        for (const auto& language : TranslateAudio::languages())
            m->addItem(QString::fromUtf8(language.name), QString::fromLatin1(language.code));
        AppChrome::sizeByLongestTitle(m);
        // All four are hidden here and the playback pair is shown again below, as it lives in the
        // popup; the microphone pair stays hidden until the owner places it.
        m->hide();
    }
    // The microphone pair comes first because the playback pair falls back on it, turned round.
    // With nothing stored it is tr to en, and playback then becomes en to tr.
    select(micFromMenu, storedCode("korvessa.translate.you", "tr"));
    select(micToMenu, storedCode("korvessa.translate.them", "en"));
    select(playFromMenu, storedCode("korvessa.translate.speaker.from", menuCode(micToMenu)));
    select(playToMenu, storedCode("korvessa.translate.speaker.to", menuCode(micFromMenu)));
    playFromMenu->show();
    playToMenu->show();
    genderMenu->addItem(barText("translate.gender.female"), QStringLiteral("female"));
    genderMenu->addItem(barText("translate.gender.male"), QStringLiteral("male"));
    select(genderMenu, storedCode("korvessa.translate.gender", "female"));
    genderMenu->hide();
    voiceMenu->hide();
    // The activated signal comes from the user's choice and not from setCurrentIndex, so filling
    // or mirroring the menus does not echo back to the owner.
    for (QComboBox* m : {micFromMenu, micToMenu, playFromMenu, playToMenu, genderMenu, voiceMenu})
        connect(m, &QComboBox::activated, this, [this, m] { changed(m); });

    startButton = new QPushButton(barText("translate.start"), this);
    startButton->setObjectName("togglePlaybackTranslation");
    startButton->setFont(AppChrome::font(12, QFont::DemiBold));
    connect(startButton, &QPushButton::clicked, this, [this] { toggle(); });
    statusLabel = new QLabel(QStringLiteral(" "), this);
    statusLabel->setObjectName("translationBarStatus");
    statusLabel->setFont(AppChrome::font(12));
    // The text's own width is ignored, so a long status cannot widen the bar; the label takes the
    // room the layout leaves and showStatus cuts the text to it.
    statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setThemedInk(statusLabel, SystemColors::secondaryLabel());
    // The cut depends on the label's width, so it is made again at each resize.
    statusLabel->installEventFilter(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(8);
    row->addWidget(statusLabel, 1);
    row->addWidget(startButton);

    auto* confirm = new QHBoxLayout(popover);
    confirm->setContentsMargins(12, 10, 12, 10);
    confirm->setSpacing(6);
    auto* playback = playbackLabel_ = new QLabel(barText("settings.translate.playback"), popover);
    playback->setFont(AppChrome::font(12, QFont::Medium));
    auto* arrow = new QLabel(QStringLiteral("→"), popover);
    arrow->setFont(AppChrome::font(12, QFont::DemiBold));
    auto* go = confirmButton_ = new QPushButton(barText("translate.confirm"), popover);
    go->setObjectName("confirmTranslation");
    go->setFont(AppChrome::font(12, QFont::DemiBold));
    connect(go, &QPushButton::clicked, this, [this] { confirmStart(); });
    for (QWidget* w : std::initializer_list<QWidget*> {playback, playFromMenu, arrow, playToMenu, go}) confirm->addWidget(w);
    popover->setMinimumSize(360, 36);
}

void TranslationBar::applyLanguage() {
    // Indexes 0 and 1 follow the order in which the constructor added the two genders. Only the
    // titles change; the codes in the item data stay.
    genderMenu->setItemText(0, barText("translate.gender.female"));
    genderMenu->setItemText(1, barText("translate.gender.male"));
    startButton->setText(barText(live_ ? "translate.stop" : "translate.start"));
    playbackLabel_->setText(barText("settings.translate.playback"));
    confirmButton_->setText(barText("translate.confirm"));
}

void TranslationBar::select(QComboBox* menu, const std::string& code) {
    // A code the menu does not list leaves the current choice alone.
    const int at = menu->findData(QString::fromStdString(code));
    if (at >= 0) menu->setCurrentIndex(at);
}

void TranslationBar::setStatus(const std::string& status) {
    status_ = status.empty() ? QStringLiteral(" ") : QString::fromStdString(status);
    showStatus();
}

// One line, cut at its end with an ellipsis when it does not fit.
void TranslationBar::showStatus() {
    // Before the first layout the width may be 0; the full text is set then, and the resize event
    // cuts it later.
    const int room = statusLabel->width();
    statusLabel->setText(room > 0 ? statusLabel->fontMetrics().elidedText(status_, Qt::ElideRight, room) : status_);
    // The tooltip carries the full text only when the line was cut, which shows as a difference
    // between label and status.
    statusLabel->setToolTip(statusLabel->text() == status_ ? QString() : status_);
}

bool TranslationBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == statusLabel && event->type() == QEvent::Resize) showStatus();
    // The event is only observed; the label still gets it.
    return QWidget::eventFilter(watched, event);
}

void TranslationBar::toggle() {
    if (live_) {
        onToggle();
        return;
    }
    if (!window() || !window()->isVisible()) return;
    // Sized first, since the position below uses the popup's width.
    popover->adjustSize();
    // Right edges line up, just under the button: with a button 80 wide and a popup 360 wide, the
    // popup starts 280 to the left of the button.
    popover->move(startButton->mapToGlobal(QPoint(startButton->width() - popover->width(), startButton->height())));
    popover->show();
}

void TranslationBar::confirmStart() {
    popover->hide();
    onToggle();
}

void TranslationBar::changed(QComboBox* menu) {
    // Set while reflect or a refill is at work, so their own changes are not reported as the
    // user's.
    if (reflecting_) return;
    if (menu == genderMenu) {
        reflecting_ = true;
        // The voice is kept if the new gender lists it; otherwise the first of that gender is
        // taken. This happens before onChange, so the owner reads a voice that fits the gender.
        refillVoices(menuCode(voiceMenu));
        reflecting_ = false;
    }
    onChange(*this, menu);
}

void TranslationBar::refillVoices(const std::string& preferring) {
    std::string gender = menuCode(genderMenu);
    if (gender.empty()) gender = "female";
    voiceMenu->clear();
    for (const auto& v : voices_)
        if (v.gender == gender) voiceMenu->addItem(QString::fromStdString(v.name), QString::fromStdString(v.name));
    const int at = voiceMenu->findData(QString::fromStdString(preferring));
    // With no voice for the gender nothing is selected, and menuCode then gives an empty code.
    voiceMenu->setCurrentIndex(at >= 0 ? at : (voiceMenu->count() > 0 ? 0 : -1));
}

void TranslationBar::reflect(const State& state) {
    reflecting_ = true;
    // The voices and the gender have to be set before refillVoices below, which filters the one by
    // the other.
    voices_ = state.voices;
    select(micFromMenu, state.micFrom);
    select(micToMenu, state.micTo);
    select(playFromMenu, state.playFrom);
    select(playToMenu, state.playTo);
    select(genderMenu, state.gender.empty() ? "female" : state.gender);
    refillVoices(state.voice);
    live_ = state.live;
    startButton->setText(barText(live_ ? "translate.stop" : "translate.start"));
    // The choices are fixed for the length of a session: while live, none of the menus can be
    // changed.
    for (QComboBox* m : {micFromMenu, micToMenu, playFromMenu, playToMenu, genderMenu, voiceMenu}) m->setEnabled(!live_);
    // A session started elsewhere also closes a confirmation still open here, whose button would
    // otherwise now ask the owner to stop.
    if (live_) popover->hide();
    reflecting_ = false;
    setStatus(state.status);
}

} // namespace korvessa
