#include "Korvessa/MainWindow/SaveTroubleNotice.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"

#include <QMessageBox>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace korvessa {

SaveTroubleNotice::~SaveTroubleNotice() {
    if (notice_) notice_->close();
}

std::string SaveTroubleNotice::reason(int error) {
    switch (error) {
    case EROFS: return L10n::t("saveTrouble.reason.readOnly");
    case ENOSPC:
    case EDQUOT: return L10n::t("saveTrouble.reason.noSpace");
    case EACCES:
    case EPERM: return L10n::t("saveTrouble.reason.noPermission");
    case ENOTDIR:
    case EEXIST: return L10n::t("saveTrouble.reason.notAFolder");
    case EIO: return L10n::t("saveTrouble.reason.ioError");
    default: break;
    }
    return L10n::t("saveTrouble.reason.other", std::string(std::strerror(error)));
}

std::string SaveTroubleNotice::timeOfDay(std::chrono::system_clock::time_point when) {
    const std::string language(AppLanguage::current().rawValue());
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icu::Locale(language.c_str())));
    if (!format) return {};
    icu::UnicodeString text;
    format->format(static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count()), text);
    std::string utf8;
    text.toUTF8String(utf8);
    return L10n::leftToRight(utf8);
}

std::string SaveTroubleNotice::text(const std::vector<SaveTrouble::Trouble>& troubles, const char* key) {
    if (troubles.empty()) return {};
    const SaveTrouble::Trouble& first = troubles.front();
    return L10n::t(key, reason(first.error), timeOfDay(first.since));
}

void SaveTroubleNotice::refresh(QWidget* parent) {
    const auto troubles = SaveTrouble::current();
    if (troubles.empty()) {
        if (!said_) return;
        said_ = false;
        if (notice_) notice_->close();
        status_.showStatusText(StatusText::of("saveTrouble.over"));
        return;
    }
    // Once while it lasts: a second file in trouble, or another reason, says nothing new.
    if (said_) return;
    said_ = true;
    // Finished text: its reason and time are in one language, so a language change takes it
    // back rather than mixing two; the notice stays until it is closed or the trouble ends.
    const QString said = QString::fromStdString(text(troubles));
    status_.showStatus(said);
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(L10n::t("saveTrouble.title")), said,
                                QMessageBox::Ok, parent);
    box->setObjectName("saveTroubleNotice");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->show();
    notice_ = box;
}

} // namespace korvessa
