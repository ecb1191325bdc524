// The Backup page and its two actions: write every setting to a file, or restore one.

#include "Korvessa/Settings/SettingsWindow.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/Settings/SettingsRows.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace korvessa {

using SettingsRows::l10n;

std::vector<QWidget*> SettingsWindow::backupPage() {
    auto* open = SettingsRows::button(l10n("settings.backup.open"), [this] { importSettings(); });
    open->setObjectName("importSettings");
    importButton_ = open;
    open->setToolTip(l10n("settings.backup.open.tip"));
    auto* save = SettingsRows::button(l10n("settings.backup.save"), [this] { exportSettings(); });
    save->setObjectName("exportSettings");
    exportButton_ = save;
    save->setToolTip(l10n("settings.backup.save.tip"));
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

// Reads settings files: up to a second of scrypt each, kept off the shared queues. Never
// destroyed, as the shared queues are not: a read may still run as the studio quits.
DispatchQueue& readingQueue() {
    static auto* queue = new DispatchQueue("korvessa.settings.backup", QoS::userInitiated);
    return *queue;
}

// What one read of a settings file found, and whether the file asked for its passphrase.
struct FileRead {
    Expected<SettingsBackup::Restore> restore;
    bool asked = false;
};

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

void SettingsWindow::backupBusy(bool busy) {
    readingBackup_ = busy;
    if (importButton_) importButton_->setEnabled(!busy);
    if (exportButton_) exportButton_->setEnabled(!busy);
    if (busy && statusLabel) statusLabel->setText(l10n("settings.backup.reading"));
}

void SettingsWindow::importSettings() {
    if (readingBackup_) return;
    const auto file = dialogs_->pickFile(false);
    if (!file) return;
    auto cameraNow = UserDefaults::suite(FrameBus::settingsSuite);
    readSettingsFile(*file, std::nullopt,
                     {UserDefaults::standard().dictionaryRepresentation(), cameraNow->dictionaryRepresentation()});
}

void SettingsWindow::readSettingsFile(const std::filesystem::path& file, std::optional<std::string> passphrase,
                                      SettingsBackup::Current current) {
    // Opening sealed secrets costs up to a second of scrypt: the window keeps answering.
    const QString before = statusLabel ? statusLabel->text() : QString();
    backupBusy(true);
    QPointer<SettingsWindow> window(this);
    readingQueue().async([window, file, passphrase, current, before] {
        auto read = std::make_shared<FileRead>(FileRead {Error {"backup.unreadable", "not read"}});
        read->restore = SettingsBackup::read(
            file, [&] {
                read->asked = true;
                return passphrase;
            },
            current);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [window, file, passphrase, current, before, read] {
                if (!window) return;
                window->backupBusy(false);
                if (window->statusLabel) window->statusLabel->setText(before);
                if (!read->restore && read->restore.error().code == "backup.cancelled" && read->asked && !passphrase) {
                    if (auto typed = window->dialogs_->askPassphrase(false); typed && window)
                        window->readSettingsFile(file, std::move(typed), current);
                    return;
                }
                window->settingsFileRead(std::move(read->restore));
            },
            Qt::QueuedConnection);
    });
}

void SettingsWindow::settingsFileRead(Expected<SettingsBackup::Restore> restore) {
    if (!restore) return report(errorText(restore.error()));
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
    if (!restore->dropped.empty()) {
        const int dropped = static_cast<int>(restore->dropped.size());
        text += " " + QString::fromStdString(L10n::t(L10n::counted("settings.backup.dropped", dropped), dropped));
    }
    report(text);
}

} // namespace korvessa
