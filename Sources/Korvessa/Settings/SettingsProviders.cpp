// The stand-ins' stores and the window's own dialogs.

#include "Korvessa/Settings/SettingsProviders.hpp"
#include "Korvessa/StudioKit/StartFolders.hpp"

#include "Korvessa/Controllers/AudioSettingsControls.hpp"
#include "Korvessa/Controllers/StreamKeys.hpp"
#include "Korvessa/Settings/SettingsRows.hpp"
#include "Platform/UserDefaults.hpp"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace korvessa {

using SettingsRows::l10n;

double SettingsAudio::audioSyncChanged(double ms) {
    UserDefaults::standard().set(AudioSettingsControls::audioSyncKey, ms);
    return ms;
}

double SettingsAudio::mediaSyncChanged(double ms) {
    UserDefaults::standard().set(AudioSettingsControls::mediaSyncKey, ms);
    return ms;
}

void SettingsRecording::qualityChanged(const std::string& tier) { UserDefaults::standard().set("korvessa.record.quality", tier); }

void SettingsRecording::codecChanged(const std::string& codec) { UserDefaults::standard().set("korvessa.record.codec", codec); }

std::string SettingsCaptions::spokenLanguage() { return UserDefaults::standard().string("korvessa.captions.language").value_or(""); }

void SettingsStream::serviceChanged(const std::string& id) { UserDefaults::standard().set("korvessa.stream.service", id); }

void SettingsStream::serverChanged(const std::string& text) { UserDefaults::standard().set("korvessa.stream.server", text); }

void SettingsStream::keyChanged(const std::string& text) { StreamKeys::write(StreamKeys::mainKey, text); }

namespace {

class WindowDialogs final : public SettingsDialogs {
public:
    explicit WindowDialogs(QWidget* parent) : parent_(parent) {}

    std::optional<std::filesystem::path> pickFile(bool save) override {
        const QString filter = QStringLiteral("JSON (*.json)");
        const QString chosen =
            save ? QFileDialog::getSaveFileName(parent_, l10n("settings.backup.save.message"),
                                                StartFolders::of(StartFolders::Kind::documents) + QLatin1Char('/') +
                                                    QString::fromUtf8(SettingsBackup::fileName),
                                                filter)
                 : QFileDialog::getOpenFileName(parent_, l10n("settings.backup.open.message"), StartFolders::of(StartFolders::Kind::documents),
                                                filter);
        if (chosen.isEmpty()) return std::nullopt;
        return std::filesystem::path(chosen.toStdString());
    }

    std::optional<std::string> askPassphrase(bool confirm) override {
        bool ok = false;
        const QString text = QInputDialog::getText(parent_, l10n("settings.backup.passphrase.title"),
                                                   l10n(confirm ? "settings.backup.passphrase.export"
                                                                : "settings.backup.passphrase.import"),
                                                   QLineEdit::Password, QString(), &ok);
        if (!ok || text.isEmpty()) return std::nullopt;
        if (confirm) {
            const QString again = QInputDialog::getText(parent_, l10n("settings.backup.passphrase.title"),
                                                        l10n("settings.backup.passphrase.again"), QLineEdit::Password,
                                                        QString(), &ok);
            if (!ok || again != text) return std::nullopt;
        }
        return text.toStdString();
    }

    bool confirmImport() override {
        return QMessageBox::question(parent_, l10n("settings.backup.confirm.title"), l10n("settings.backup.confirm.body"),
                                     QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Yes;
    }

    bool confirmNewRemoteKey() override {
        QMessageBox ask(QMessageBox::Warning, l10n("settings.remote.renew.title"), l10n("settings.remote.renew.body"),
                        QMessageBox::Ok | QMessageBox::Cancel, parent_);
        ask.button(QMessageBox::Ok)->setText(l10n("settings.remote.renew"));
        ask.button(QMessageBox::Cancel)->setText(l10n("common.cancel"));
        ask.setDefaultButton(QMessageBox::Cancel);
        return ask.exec() == QMessageBox::Ok;
    }

    std::optional<std::filesystem::path> pickPointerPicture() override {
        const QString chosen = QFileDialog::getOpenFileName(
            parent_, l10n("pointer.add"), StartFolders::of(StartFolders::Kind::pictures),
            QStringLiteral("* (*.png *.jpg *.jpeg *.svg *.pdf *.heic *.tif *.tiff *.gif)"));
        if (chosen.isEmpty()) return std::nullopt;
        return std::filesystem::path(chosen.toStdString());
    }

    std::optional<bool> askPointerTip() override {
        QMessageBox box(parent_);
        box.setText(l10n("pointer.add.title"));
        box.setInformativeText(l10n("pointer.add.info"));
        QPushButton* centre = box.addButton(l10n("pointer.add.center"), QMessageBox::AcceptRole);
        QPushButton* tip = box.addButton(l10n("pointer.add.tip"), QMessageBox::AcceptRole);
        box.addButton(l10n("pointer.add.cancel"), QMessageBox::RejectRole);
        box.exec();
        if (box.clickedButton() == centre) return false;
        if (box.clickedButton() == tip) return true;
        return std::nullopt;
    }

private:
    QPointer<QWidget> parent_;
};

} // namespace

std::unique_ptr<SettingsDialogs> windowDialogs(QWidget* parent) { return std::make_unique<WindowDialogs>(parent); }

} // namespace korvessa
