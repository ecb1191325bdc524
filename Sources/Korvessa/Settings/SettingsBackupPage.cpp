// The Backup page and its two actions: write every setting to a file, or restore one.

#include "Korvessa/Settings/SettingsWindow.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/Settings/SettingsRows.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"

#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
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

std::optional<std::filesystem::path> askFile(QWidget* parent, bool save) {
    const QString filter = QStringLiteral("JSON (*.json)");
    const QString chosen =
        save ? QFileDialog::getSaveFileName(parent, l10n("settings.backup.save"),
                                            QString::fromUtf8(SettingsBackup::fileName), filter)
             : QFileDialog::getOpenFileName(parent, l10n("settings.backup.open"), QString(), filter);
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
}

std::optional<std::string> askPassphrase(QWidget* parent, bool exporting) {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, l10n("settings.backup.passphrase.title"),
                                               l10n(exporting ? "settings.backup.passphrase.export"
                                                            : "settings.backup.passphrase.import"),
                                               QLineEdit::Password, QString(), &ok);
    if (!ok || text.isEmpty()) return std::nullopt;
    if (exporting) {
        const QString again = QInputDialog::getText(parent, l10n("settings.backup.passphrase.title"),
                                                    l10n("settings.backup.passphrase.again"), QLineEdit::Password,
                                                    QString(), &ok);
        if (!ok || again != text) return std::nullopt;
    }
    return text.toStdString();
}

QString errorText(const Error& error) { return QString::fromStdString(L10n::errorText(error.code)); }

} // namespace

void SettingsWindow::exportSettings() {
    const auto file = services_.pickFile ? services_.pickFile(true) : askFile(this, true);
    if (!file) return;
    // Secrets travel only sealed: no passphrase, no secrets in the file.
    const auto passphrase = services_.askPassphrase ? services_.askPassphrase(true) : askPassphrase(this, true);
    auto camera = UserDefaults::suite(FrameBus::settingsSuite);
    UserDefaults::standard().synchronize();
    const auto document = SettingsBackup::snapshot(UserDefaults::standard(), camera.get(), passphrase, services_.secrets);
    if (const auto written = SettingsBackup::write(*file, document); !written) return report(errorText(written.error()));
    report(l10n(passphrase ? "settings.backup.savedSealed" : "settings.backup.saved"));
}

void SettingsWindow::importSettings() {
    const auto file = services_.pickFile ? services_.pickFile(false) : askFile(this, false);
    if (!file) return;
    const auto ask = [this] {
        return services_.askPassphrase ? services_.askPassphrase(false) : askPassphrase(this, false);
    };
    auto restore = SettingsBackup::read(*file, ask);
    if (!restore) {
        if (restore.error().code == "backup.cancelled") return;
        return report(errorText(restore.error()));
    }
    const bool confirmed =
        services_.confirmImport
            ? services_.confirmImport()
            : QMessageBox::question(this, l10n("settings.backup.confirm.title"), l10n("settings.backup.confirm.body"),
                                    QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Yes;
    if (!confirmed) return;

    // A running output keeps its format: the restored size and rate wait for the next start.
    const bool busy = services_.outputsBusy && services_.outputsBusy();
    const FrameBus::Size size = FrameBus::savedSize();
    const int fps = FrameBus::savedFPS();
    auto camera = UserDefaults::suite(FrameBus::settingsSuite);
    SettingsBackup::apply(*restore, UserDefaults::standard(), camera.get(), services_.secrets);
    if (busy) FrameBus::store(size.width, size.height, fps);
    std::weak_ptr<bool> alive = alive_;
    if (services_.reapplySettings) services_.reapplySettings(busy);
    // Re-applying may rebuild this window (the language came back with the file).
    if (alive.expired()) return;
    QString text = l10n("settings.backup.restored");
    if (!restore->dropped.empty())
        text += " " + QString::fromStdString(L10n::t("settings.backup.dropped", static_cast<int>(restore->dropped.size())));
    report(text);
}

} // namespace korvessa
