#include "Korvessa/Settings/MixerWindow.hpp"

#include "Korvessa/Settings/SettingsProviders.hpp"
#include "Korvessa/AudioDesk/AudioMixerStrip.hpp"
#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "Korvessa/Theme/ThemedColor.hpp"
#include "Korvessa/Theme/ThemedView.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace korvessa {

MixerWindow::MixerWindow(SettingsAudio& audio, QWidget* parent)
    // A floating panel: it stays over the main window, under the studio's modal dialogs.
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      strip_(new AudioMixerStrip) {
    setObjectName("mixerWindow");
    const QString title = QString::fromStdString(L10n::t("settings.mixer"));
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Always dark, itself only: the rest of the studio, and the symbols drawn in the
    // application palette's ink, keep the chosen appearance.
    setPalette(darkPalette());
    audio.wireMixerStrip(strip_);

    auto* content = new ThemedView;
    content->setFill(AppChrome::panelFill());
    stack_ = new QWidget;
    auto* column = new QVBoxLayout(stack_);
    column->setContentsMargins(20, 18, 20, 18);
    column->setSpacing(12);
    auto* heading = new QLabel(title);
    heading->setFont(AppChrome::font(15, QFont::DemiBold));
    auto* note = SettingsForm::note(QString::fromStdString(L10n::t("settings.mixer.note")));
    note->setObjectName("mixerNote");
    note->setMaximumWidth(520);
    column->addWidget(heading);
    column->addWidget(note);
    column->addWidget(strip_);
    column->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(stack_);
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(scroll);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(content);
    scroll_ = scroll;
    fitContent();
}

void MixerWindow::fitContent() {
    const int top = geometry().top();
    // Rows filled since the last fit leave the column's cached hint of the strip short.
    strip_->updateGeometry();
    if (stack_->layout()) stack_->layout()->activate();
    // Room for the rows as they are now (the camera rows come later, with their source menus),
    // the margins and the scroll bar beside them: narrower, the rows were squeezed and their
    // meters and levels cut at the window's edge.
    const int bar = scroll_ ? scroll_->verticalScrollBar()->sizeHint().width() : 0;
    // Fixed both ways: the user does not resize it, its content does.
    setFixedSize(std::max({560, strip_->sizeHint().width(), strip_->minimumSizeHint().width()}) + 40 + bar,
                 std::max(380, stack_->sizeHint().height()));
    if (isVisible()) move(x(), top);
}

} // namespace korvessa
