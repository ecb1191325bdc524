#include "Korvessa/SceneControl/ScenesMenu.hpp"

#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvessa::ScenesMenu {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

using Item = ScenesMenuActions::Item;

// An item that runs `run` on the actions when they offer `which`; otherwise it shows, but
// cannot be chosen.
template <typename Run>
QAction* item(QMenu* menu, const std::string& title, const std::shared_ptr<ScenesMenuActions>& actions, Item which, Run run) {
    QAction* a = menu->addAction(qs(title));
    const bool offered = actions && actions->offers(which);
    a->setEnabled(offered);
    if (offered) QObject::connect(a, &QAction::triggered, menu, [actions, run] { run(*actions); });
    return a;
}

int replayLength(double stored) {
    if (!std::isfinite(stored) || stored <= 0 || stored >= static_cast<double>(std::numeric_limits<int>::max())) return 30;
    return static_cast<int>(stored);
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

std::string languageName(const std::string& identifier) {
    UErrorCode error = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(identifier, error);
    if (U_FAILURE(error) || locale.isBogus()) return identifier;
    const icu::Locale display(std::string(AppLanguage::current().rawValue()).c_str());
    icu::UnicodeString name;
    locale.getDisplayName(display, name);
    std::string out;
    name.toUTF8String(out);
    return out.empty() ? identifier : out;
}

QMenu* find(QMenuBar* bar) {
    if (!bar) return nullptr;
    for (QAction* action : bar->actions())
        if (QMenu* menu = action->menu(); menu && menu->objectName() == identifier) return menu;
    return nullptr;
}

void rebuild(QMenuBar* bar, const ScenesMenuModel& model, std::shared_ptr<ScenesMenuActions> actions) {
    QMenu* menu = find(bar);
    if (!menu) return;
    menu->clear();
    menu->setTitle(qs(L10n::t("scenes.menu")));

    if (model.scenes.empty()) {
        menu->addAction(qs(L10n::t("scenes.none")))->setEnabled(false);
    } else {
        for (std::size_t i = 0; i < model.scenes.size(); ++i) {
            const auto& scene = model.scenes[i];
            QAction* a = item(menu, scene.title, actions, Item::selectScene,
                              [id = scene.id](ScenesMenuActions& act) { act.selectScene(id); });
            a->setData(qs(scene.id));
            a->setCheckable(true);
            a->setChecked(scene.id == model.activeID);
            // By key: Shift with the digit key, whatever character the layout puts on it.
            if (i < 9) a->setShortcut(QKeySequence(Qt::SHIFT | static_cast<Qt::Key>(Qt::Key_1 + static_cast<int>(i))));
        }
    }
    menu->addSeparator();

    const auto chord = [](Qt::Key key) { return QKeySequence(Qt::SHIFT | Qt::CTRL | key); };
    item(menu, L10n::t("menu.graphics"), actions, Item::openGraphics, [](ScenesMenuActions& act) { act.openGraphics(); })
        ->setShortcut(chord(Qt::Key_G));
    const int replay = replayLength(model.replaySeconds);
    item(menu, L10n::t(L10n::counted("hotkeys.replay", replay), replay), actions, Item::saveReplay,
         [](ScenesMenuActions& act) { act.saveReplay(); })
        ->setShortcut(chord(Qt::Key_S));
    item(menu, L10n::t("prompter.title"), actions, Item::toggleTeleprompter, [](ScenesMenuActions& act) { act.toggleTeleprompter(); })
        ->setShortcut(chord(Qt::Key_T));
    QAction* captions =
        item(menu, L10n::t("captions.title"), actions, Item::toggleCaptions, [](ScenesMenuActions& act) { act.toggleCaptions(); });
    captions->setShortcut(chord(Qt::Key_K));
    captions->setCheckable(true);
    captions->setChecked(model.captionsOn);

    QMenu* spoken = menu->addMenu(QStringLiteral("    ") + qs(L10n::t("captions.language")));
    for (const char* language : spokenLanguages) {
        QAction* a = item(spoken, languageName(language), actions, Item::pickCaptionLanguage,
                          [id = std::string(language)](ScenesMenuActions& act) { act.pickCaptionLanguage(id); });
        a->setData(QString::fromLatin1(language));
        a->setCheckable(true);
        a->setChecked(model.captionLanguage == language);
    }

    QMenu* screen = menu->addMenu(QStringLiteral("    ") + qs(L10n::t("captions.screen")));
    const auto screenItem = [&](const std::string& entry, const std::string& title, bool on) {
        QAction* a = item(screen, title, actions, Item::pickCaptionScreen,
                          [entry](ScenesMenuActions& act) { act.pickCaptionScreen(entry); });
        a->setData(qs(entry));
        a->setCheckable(true);
        a->setChecked(on);
    };
    screenItem("", L10n::t("captions.screen.spoken"), contains(model.captionScreen, "") || model.translations.empty());
    if (model.screenTranslation) {
        screen->addSeparator();
        const std::string spokenCode = model.captionLanguage.substr(0, 2);
        for (const char* code : screenLanguages)
            if (spokenCode != code) screenItem(code, languageName(code), contains(model.translations, code));
    }

    QAction* away = item(menu, L10n::t("away.title"), actions, Item::toggleAway, [](ScenesMenuActions& act) { act.toggleAway(); });
    away->setShortcut(chord(Qt::Key_B));
    away->setCheckable(true);
    away->setChecked(model.away);
}

} // namespace korvessa::ScenesMenu
