#include "Korvessa/MainWindow/SettingsResetNotice.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/SettingsSetAside.hpp"
#include "Platform/UserDefaults.hpp"

#include <QMessageBox>

namespace korvessa::SettingsResetNotice {

QMessageBox* showIfNeeded(UserDefaults& defaults, QWidget* parent) {
    const auto aside = SettingsSetAside::take(defaults.file());
    if (!aside) return nullptr;
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(L10n::t("settings.reset.title")),
                                QString::fromStdString(L10n::t("settings.reset.body", aside->string())),
                                QMessageBox::Ok, parent);
    box->setObjectName("settingsResetNotice");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->show();
    return box;
}

} // namespace korvessa::SettingsResetNotice
