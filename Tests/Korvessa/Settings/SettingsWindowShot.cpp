// Writes a picture of every settings page and of the mixer window, in English and Arabic, into
// the folder given as the first argument (docs/screenshots keeps them); a second argument sets the
// window's height, for pictures of whole long pages.

#include "Platform/SymbolImages.hpp"
#include "Korvessa/Settings/MixerWindow.hpp"
#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "Korvessa/Settings/SettingsWindow.hpp"
#include "Korvessa/Theme/LanguageDirection.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "Platform/UserDefaults.hpp"

#include <QApplication>
#include <QPixmap>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace korvessa;

namespace {

// The studio window's symbol images, as the settings tiles show them there.
class StudioSymbols final : public SettingsForm::Symbols {
public:
    QIcon icon(const QString& symbol) const override { return SymbolImages::icon(symbol); }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [height]\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    const std::string folder = argv[1];
    SettingsForm::setSymbols(std::make_shared<StudioSymbols>());
    const std::pair<AppLanguage, const char*> languages[] = {{AppLanguage::en, "en"}, {AppLanguage::ar, "ar"}};
    for (const auto& [language, code] : languages) {
        AppLanguage::setCurrent(language);
        applyLanguageDirection();
        SettingsWindow window {SettingsProviders {}};
        window.resize(900, argc > 2 ? std::max(520, std::atoi(argv[2])) : 660);
        window.show();
        for (int page = 0; page < SettingsWindow::pageCount; ++page) {
            window.showPage(page);
            QApplication::processEvents();
            static const char* const names[] = {"appearance", "devices", "presentation", "portrait", "audio",
                                                "web", "translation", "recording", "stream", "guests",
                                                "streamdeck", "remote", "backup"};
            const std::string file = folder + "/settings-" + names[page] + "-" + code + ".png";
            if (!window.grab().save(QString::fromStdString(file))) return 1;
        }
        MixerWindow mixer(*missingProvider<SettingsAudio>());
        mixer.show();
        QApplication::processEvents();
        if (!mixer.grab().save(QString::fromStdString(folder + "/mixer-" + code + ".png"))) return 1;
    }
    return 0;
}
