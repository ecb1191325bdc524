#include "Korvessa/MainWindow/SettingsResetNotice.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"

#include <QMessageBox>

namespace korvessa::SettingsResetNotice {

namespace {

using Reason = Paths::StoredRead::Reason;

std::string firstSentence(const SettingsSetAside::Notice& notice) {
    const std::string& document = notice.document;
    if (document == "graphics") return L10n::t(L10n::counted("graphics.document.damaged", notice.lost), notice.lost);
    if (document == "looks") return L10n::t("storedDocument.looks");
    // A suite shared with another process reads as the settings.
    const std::string name = document.starts_with("settings") ? "settings" : document;
    return L10n::t("storedDocument." + name + (notice.partly ? ".part" : ".whole"));
}

std::string reasonSentence(Reason reason) {
    switch (reason) {
    case Reason::none: return {};
    case Reason::tooLarge: return L10n::t("storedDocument.reason.tooLarge");
    case Reason::link: return L10n::t("storedDocument.reason.link");
    case Reason::noPermission: return L10n::t("storedDocument.reason.noPermission");
    case Reason::notAFile: return L10n::t("storedDocument.reason.notAFile");
    case Reason::failed: break;
    }
    return L10n::t("storedDocument.reason.failed");
}

} // namespace

std::string text(const std::vector<SettingsSetAside::Notice>& notices) {
    std::string out;
    for (const auto& notice : notices) {
        if (!out.empty()) out += "\n\n";
        out += firstSentence(notice);
        if (const auto why = reasonSentence(notice.reason); !why.empty()) out += " " + why;
        out += " ";
        out += notice.keptAs.empty() ? L10n::t("storedDocument.leftInPlace", notice.file.string())
                                     : L10n::t("storedDocument.keptAs", notice.keptAs.string());
    }
    return out;
}

QMessageBox* showIfNeeded(QWidget* parent) {
    const auto notices = SettingsSetAside::takeAll();
    if (notices.empty()) return nullptr;
    const bool settingsReset = std::any_of(notices.begin(), notices.end(), [](const auto& n) {
        return n.document == "settings" && !n.partly;
    });
    auto* box = new QMessageBox(QMessageBox::Warning,
                                QString::fromStdString(L10n::t(settingsReset ? "settings.reset.title" : "storedDocument.title")),
                                QString::fromStdString(text(notices)), QMessageBox::Ok, parent);
    box->setObjectName("settingsResetNotice");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->show();
    return box;
}

} // namespace korvessa::SettingsResetNotice
