#include "Korvessa/Theme/LanguageDirection.hpp"

#include "KorvessaCore/Localisation/AppLanguage.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <string_view>

namespace korvessa {

void applyLanguageDirection() {
    QGuiApplication::setLayoutDirection(AppLanguage::current().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
}

void applyQtTranslation() {
    static QPointer<QTranslator> installed;
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    const AppLanguage language = AppLanguage::current();
    if (language == AppLanguage::en) return;
    auto* translator = new QTranslator(application);
    const std::string_view code = language.rawValue();
    const QString name = QStringLiteral("qtbase_") + QString::fromLatin1(code.data(), qsizetype(code.size()));
    if (!translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
}

} // namespace korvessa
