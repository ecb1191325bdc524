// The phone remote's page: the switch, the pairing link as a QR code (faded while the remote
// is off), the link's status, Copy Link and New Key….

#include "Korvessa/Settings/SettingsWindow.hpp"

#include "Korvessa/Settings/SettingsRows.hpp"
#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/OutputUtilities.hpp"
#include "Platform/UserDefaults.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace korvessa {

using SettingsRows::l10n;

namespace {

constexpr int kQRSide = 200;
constexpr double kFadedOpacity = 0.18;

// The link is a secret: it leaves the clipboard after a minute unless something else replaced it.
void copyForAMinute(const QString& link) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(link);
    QTimer::singleShot(SettingsWindow::remoteLinkClipboardMs, qApp, [link] {
        QClipboard* board = QGuiApplication::clipboard();
        if (board->text() == link) board->clear();
    });
}

} // namespace

std::vector<QWidget*> SettingsWindow::remotePage() {
    auto remote = providers_.remote;
    auto* enable = SettingsRows::check("korvessa.remote.enabled", l10n("settings.remote.enable"), false,
                                       [remote](bool on) { remote->enabledChanged(on); });
    enable->setEnabled(remote->available());  // without a hub: the stored choice only
    auto* status = new QLabel(l10n("settings.remote.off"));
    status->setObjectName("remoteStatus");
    status->setFont(AppChrome::font(13, QFont::Medium));
    status->setWordWrap(true);
    if (!remote->pairing())
        return {SettingsForm::section(l10n("settings.group.remote"), nullptr,
                                      {SettingsForm::wrap({enable}), SettingsForm::actions({}, status)})};

    auto* code = new QLabel;
    code->setObjectName("remoteQR");
    code->setFixedSize(kQRSide, kQRSide);
    code->setScaledContents(true);
    auto* fade = new QGraphicsOpacityEffect(code);
    code->setGraphicsEffect(fade);
    auto* note = new QLabel(l10n("settings.remote.note"));
    note->setWordWrap(true);

    auto shownRoom = std::make_shared<std::string>();
    QPointer<QLabel> codeHeld = code, statusHeld = status;
    QPointer<QGraphicsOpacityEffect> fadeHeld = fade;
    // The remote's signal keeps this while the window listens: held weakly, or the two would keep
    // each other.
    std::weak_ptr<SettingsRemote> remoteHeld = remote;
    auto refresh = [remoteHeld, codeHeld, statusHeld, fadeHeld, shownRoom] {
        if (!codeHeld || !statusHeld || !fadeHeld) return;
        const auto remote = remoteHeld.lock();
        if (!remote) return;
        const auto pairing = remote->pairing();
        if (!pairing) return;
        if (pairing->room != *shownRoom) {  // the code is made again only for a new key
            *shownRoom = pairing->room;
            if (const auto image = OutputUtilities::qrImage(pairing->link)) codeHeld->setPixmap(QPixmap::fromImage(*image));
            codeHeld->setToolTip(QString::fromStdString(pairing->room));
        }
        fadeHeld->setOpacity(UserDefaults::standard().boolValue("korvessa.remote.enabled") ? 1.0 : kFadedOpacity);
        statusHeld->setText(QString::fromStdString(pairing->status));
    };
    pageLinks_ += remote->onChange.connect(refresh);
    refresh();

    auto* copy = SettingsRows::button(l10n("settings.remote.copy"), [remote, statusHeld] {
        const auto pairing = remote->pairing();
        if (!pairing) return;
        copyForAMinute(QString::fromStdString(pairing->link));
        if (statusHeld) statusHeld->setText(l10n("settings.remote.copied"));
    });
    copy->setObjectName("copyRemoteLink");
    auto* renew = SettingsRows::button(l10n("settings.remote.renew"), [remote, dialogs = dialogs_] {
        if (dialogs->confirmNewRemoteKey()) remote->renew();
    });
    renew->setObjectName("renewRemoteKey");
    return {SettingsForm::section(l10n("settings.group.remote"), note,
                                  {SettingsForm::wrap({enable}), SettingsForm::wrap({code}),
                                   SettingsForm::actions({copy, renew}, status)})};
}

} // namespace korvessa
