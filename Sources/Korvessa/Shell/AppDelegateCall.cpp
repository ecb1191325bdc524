// Call translation's wiring: the translator made at start (putting back the sound devices a
// crashed run left switched), its far-side sound on the user's own speakers and, when asked,
// in the show, the call button's and the tray item's state, and the panel beside either.

#include "Korvessa/AudioDesk/AudioDesk.hpp"
#include "Korvessa/Guests/LivePulse.hpp"
#include "Korvessa/MainWindow/MainWindow.hpp"
#include "Korvessa/Shell/AppDelegate.hpp"
#include "Platform/SymbolImages.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/TranslationPanels/CallTranslatePanel.hpp"
#include "Korvessa/TranslationPanels/CallTranslator.hpp"
#include "Korvessa/TranslationPanels/TranslateSpeakers.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Translation/GuestTranslator.hpp"
#include "KorvessaCore/Translation/HostTranslator.hpp"
#include "KorvessaCore/Translation/TranslateAudio.hpp"
#include "Platform/UserDefaults.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace korvessa {

namespace {

std::vector<std::pair<std::string, std::string>> callLanguages() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& language : TranslateAudio::languages()) out.emplace_back(language.code, language.name);
    return out;
}

QString callText(const char* key) { return QString::fromStdString(L10n::t(key)); }

} // namespace

void AppDelegate::makeCallTranslation() {
    CallTranslator::Parts parts;
    parts.devices = pipeWireCallDevices();
    parts.lanes = sharedCallLanes();
    parts.savedDefaultsFile = CallTranslator::defaultSavedFile();
    callTranslator = std::make_unique<CallTranslator>(UserDefaults::standard(), std::move(parts));
    callTranslator->restoreSavedDefaults();
    // What no lane takes, and what the call lane makes of it, plays on the user's own speakers,
    // and goes into the show if wanted.
    std::weak_ptr<AudioDesk> desk = audio_->desk();
    CallTranslator* translator = callTranslator.get();
    callSound = [desk, translator](std::span<const float> stereo) {
        HardwareSpeakers::shared().play(stereo, 48000);
        if (auto d = desk.lock()) feedCallIntoShow(*d, *translator, stereo);
    };
    callTranslator->setSink(callSound);
    const LifetimeGuard::Token alive = lifetime_.token();
    callTranslator->setOnChange([this, alive] {
        if (alive) callChanged();
    });
    // A lane of the slot that gave up ends the whole call translation with its reason.
    const auto lanesChanged = [this, alive] {
        if (alive && callTranslator) callTranslator->refresh();
    };
    GuestTranslator::shared().onCallUpdate = lanesChanged;
    HostTranslator::shared().onCallUpdate = lanesChanged;
}

void AppDelegate::callChanged() {
    const bool running = callTranslator && callTranslator->running();
    keepCallOutOfVirtualMicrophone(*audio_->desk(), running);
    if (callPanel) callPanel->refresh();
    const bool live = running && GuestTranslator::shared().state("call").connected;
    QWidget* window = mainWindow ? mainWindow->windowWidget() : nullptr;
    const QColor tint = (live ? SystemColors::green() : SystemColors::orange()).resolve(window);
    if (QPushButton* button = window ? window->findChild<QPushButton*>("callTranslationButton") : nullptr) {
        const QColor ink = running ? tint : SystemColors::withAlpha(SystemColors::label(), 0.6).resolve(button);
        const QIcon icon = SymbolImages::tinted("phone.bubble", ink, 32);
        if (!icon.isNull()) button->setIcon(icon);
        button->setProperty("callState", running ? (live ? "live" : "connecting") : "off");
        button->setToolTip(callText(running ? "call.on" : "call.tip"));
        setLivePulse(button, running, tint);
    }
    updateCallStatusItem(running, live);
}

void AppDelegate::updateCallStatusItem(bool running, bool live) {
    if (!running) {
        delete callStatusPulse.data();
        delete callStatusItem.data();
        return;
    }
    if (!callStatusItem) {
        callStatusItem = new QSystemTrayIcon(this);
        callStatusItem->setObjectName("callStatusItem");
        connect(callStatusItem.data(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason != QSystemTrayIcon::Trigger || !callStatusItem) return;
            QRect at = callStatusItem->geometry();
            if (at.isEmpty()) at = QRect(QCursor::pos(), QSize(1, 1));
            showCallPanel(at, false);
        });
        callStatusPulse = new QTimer(callStatusItem);
        callStatusPulse->setInterval(600);
    }
    const QColor tint =
        (live ? SystemColors::green() : SystemColors::orange()).resolve(mainWindow ? mainWindow->windowWidget() : nullptr);
    callStatusItem->setToolTip(callText("call.on"));
    callStatusItem->setProperty("callState", live ? "live" : "connecting");
    // The pulse: the item's symbol fades and comes back in the state's colour.
    const QIcon full = SymbolImages::tinted("phone.bubble.fill", tint, 32);
    QColor dim = tint;
    dim.setAlphaF(0.45);
    const QIcon faded = SymbolImages::tinted("phone.bubble.fill", dim, 32);
    callStatusItem->setIcon(full);
    callStatusItem->show();
    callStatusPulse->disconnect();
    connect(callStatusPulse.data(), &QTimer::timeout, callStatusItem.data(), [item = callStatusItem, full, faded, on = true]() mutable {
        on = !on;
        if (item) item->setIcon(on ? full : faded);
    });
    callStatusPulse->start();
}

void AppDelegate::openCallTranslation(QWidget* anchor) {
    if (!anchor) return showCallPanel(QRect(QCursor::pos(), QSize(1, 1)), true);
    showCallPanel(QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size()), true);
}

void AppDelegate::showCallPanel(const QRect& anchor, bool above) {
    // A second click hides the panel.
    if (callPanel && callPanel->isVisible()) {
        callPanel->close();
        return;
    }
    // Built afresh each time, so it speaks the language chosen since and shows the state now.
    if (callPanel) callPanel->deleteLater();
    callPanel = new CallTranslatePanel(*callTranslator, UserDefaults::standard(), callLanguages());
    callPanel->setWindowFlag(Qt::Popup);
    callPanel->setAttribute(Qt::WA_DeleteOnClose);
    // The click that closes it on its button or the tray item must not open it again.
    callPanel->setAttribute(Qt::WA_NoMouseReplay);
    callPanel->setOnInstall([this] { audio_->desk()->installDriver(false); });
    callPanel->adjustSize();
    const QSize size = callPanel->size();
    const QScreen* screen = QGuiApplication::screenAt(anchor.center());
    const QRect room = screen ? screen->availableGeometry() : QRect(anchor.topLeft(), size);
    int y = above ? anchor.top() - size.height() - 4 : anchor.bottom() + 5;
    if (y < room.top() || y + size.height() > room.bottom() + 1)
        y = above ? anchor.bottom() + 5 : anchor.top() - size.height() - 4;
    const int x = std::clamp(anchor.center().x() - size.width() / 2, room.left(), std::max(room.left(), room.right() + 1 - size.width()));
    callPanel->move(x, std::clamp(y, room.top(), std::max(room.top(), room.bottom() + 1 - size.height())));
    callPanel->show();
    callPanel->raise();
}

} // namespace korvessa
