#include "Korvessa/Theme/LanguageDirection.hpp"

#include "KorvessaCore/Localisation/AppLanguage.hpp"

#include <QGuiApplication>

namespace korvessa {

void applyLanguageDirection() {
    QGuiApplication::setLayoutDirection(AppLanguage::current().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
}

} // namespace korvessa
