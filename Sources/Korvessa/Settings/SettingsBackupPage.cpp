// The Backup page and its two actions: write every setting to a file, or restore one.

#include "Korvessa/Settings/SettingsWindow.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/Settings/SettingsRows.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"

#include <QLabel>
#include <QPushButton>

namespace korvessa {

using SettingsRows::l10n;

std::vector<QWidget*> SettingsWindow::backupPage() {
    auto* open = SettingsRows::button(l10n("settings.backup.open"), [this] { importSettings(); });
    open->setObjectName("importSettings");
    open->setToolTip("Replace the current settings with a saved file");
    auto* save = SettingsRows::button(l10n("settings.backup.save"), [this] { exportSettings(); });
    save->setObjectName("exportSettings");
    save->setToolTip("Write all settings to a file you choose");
    auto* status = new QLabel;
    status->setObjectName("backupStatus");
    status->setWordWrap(true);
    status->setFont(AppChrome::font(12));
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusLabel = status;
    return {SettingsForm::section(l10n("settings.backup.file"), SettingsForm::note(l10n("settings.backup.note")),
                                  {SettingsForm::actions({open, save}, status)})};
}

namespace {

QString errorText(const Error& error) { return QString::fromStdString(L10n::errorText(error.code)); }

} // namespace

void SettingsWindow::exportSettings() {
    const auto file = dialogs_->pickFile(true);
    if (!file) return;
    // Secrets travel only sealed: no passphrase, no secrets in the file.
    const auto passphrase = dialogs_->askPassphrase(true);
    auto camera = UserDefaults::suite(FrameBus::settingsSuite);
    UserDefaults::standard().synchronize();
    const auto document =
        SettingsBackup::snapshot(UserDefaults::standard(), camera.get(), passphrase, providers_.backup->secrets());
    if (const auto written = SettingsBackup::write(*file, document); !written) return report(errorText(written.error()));
    report(l10n(passphrase ? "settings.backup.savedSealed" : "settings.backup.saved"));
}

void SettingsWindow::importSettings() {
    const auto file = dialogs_->pickFile(false);
    if (!file) return;
    const auto ask = [this] { return dialogs_->askPassphrase(false); };
    auto cameraNow = UserDefaults::suite(FrameBus::settingsSuite);
    auto restore = SettingsBackup::read(*file, ask, {UserDefaults::standard().dictionaryRepresentation(), cameraNow->dictionaryRepresentation()});
    if (!restore) {
        if (restore.error().code == "backup.cancelled") return;
        return report(errorText(restore.error()));
    }
    if (!dialogs_->confirmImport()) return;

    // A running output keeps its format: the restored size and rate wait for the next start.
    SettingsBackupHost& host = *providers_.backup;
    const bool busy = host.outputsBusy();
    const FrameBus::Size size = FrameBus::savedSize();
    const int fps = FrameBus::savedFPS();
    auto camera = UserDefaults::suite(FrameBus::settingsSuite);
    SettingsBackup::apply(*restore, UserDefaults::standard(), camera.get(), host.secrets());
    if (busy) FrameBus::store(size.width, size.height, fps);
    const LifetimeGuard::Token alive = lifetime_.token();
    // Re-applying may rebuild this window (the language came back with the file), its
    // providers with it.
    const auto keep = providers_.backup;
    keep->reapply(busy);
    if (!alive) return;
    QString text = l10n("settings.backup.restored");
    if (!restore->dropped.empty())
        text += " " + QString::fromStdString(L10n::t("settings.backup.dropped", static_cast<int>(restore->dropped.size())));
    report(text);
}

} // namespace korvessa
