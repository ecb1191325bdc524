// The main menu, built anew whenever the language, the layout or the appearance changes.

#include "Korvessa/Shell/AppDelegate.hpp"

#include "Korvessa/Controllers/BoardHookup.hpp"
#include "Korvessa/Controllers/LayoutHookup.hpp"
#include "Korvessa/LayoutLibrary/LayoutLibrary.hpp"
#include "Korvessa/LayoutLibrary/SourceAirStrip.hpp"
#include "Korvessa/Decks/OfficeSession.hpp"
#include "Korvessa/SceneControl/SceneControlWiring.hpp"
#include "Korvessa/SourceTabs/SourceTabsWiring.hpp"

#include "Korvessa/StudioKit/StudioWindow.hpp"
#include "Korvessa/Theme/AppAppearance.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

namespace korvessa {

namespace {

QString l10n(const std::string& key) { return QString::fromStdString(L10n::t(key)); }

// The focused widget takes the edit command when it knows it (line edits, text views).
void sendToFocus(const char* slot) {
    // Invokes the slot by name on whichever widget has focus, so no common base class is needed.
    // Without focus nothing happens, and on a widget without such a slot invokeMethod returns
    // false, which is ignored here.
    if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, slot);
}

} // namespace

QMenuBar* AppDelegate::menuBar() const { return menuBar_; }

// Fills a fresh bar first and hands it over at the end, so the window keeps its previous bar until
// the new one has its menus. Ticks and titles are worked out while building; a later change of
// language or setting shows after another call.
void AppDelegate::buildMenu() {
    // Created without a parent: nothing owns the bar until setMenuBar takes it over near the end.
    auto* bar = new QMenuBar;
    bar->setObjectName("mainMenu");

    QMenu* app = bar->addMenu("Korvessa Studio");
    app->setObjectName("menu.application");
    QAction* settings = app->addAction(l10n("menu.settings"), this, [this] { openSettings(); });
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // With NoRole, Qt on macOS leaves the item where it is instead of moving it to the system's
    // application menu because of its title.
    settings->setMenuRole(QAction::NoRole);
    app->addSeparator();
    QAction* quit = app->addAction(l10n("menu.quit"), this, [this] { requestQuit(); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The studio's other windows (settings, mixer, recordings) have no menu bar of their own.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setMenuRole(QAction::NoRole);

    QMenu* edit = bar->addMenu(l10n("menu.edit"));
    edit->setObjectName("menu.edit");
    // Each row holds the title key, the slot name for sendToFocus and the shortcut. The row of
    // null pointers stands for a separator, so the key must be tested before it is used.
    const std::tuple<const char*, const char*, QKeyCombination> edits[] = {
        {"menu.edit.undo", "undo", Qt::CTRL | Qt::Key_Z},
        {"menu.edit.redo", "redo", Qt::CTRL | Qt::SHIFT | Qt::Key_Z},
        {nullptr, nullptr, {}},
        {"menu.edit.cut", "cut", Qt::CTRL | Qt::Key_X},
        {"menu.edit.copy", "copy", Qt::CTRL | Qt::Key_C},
        {"menu.edit.paste", "paste", Qt::CTRL | Qt::Key_V},
        {"menu.edit.selectAll", "selectAll", Qt::CTRL | Qt::Key_A},
    };
    for (const auto& [key, slot, keys] : edits) {
        if (!key) {
            edit->addSeparator();
            continue;
        }
        // The init-capture copies the slot pointer out of the structured binding. It points to a
        // string literal, so it stays valid after this function and its table are gone.
        QAction* action = edit->addAction(l10n(key), this, [slot = slot] { sendToFocus(slot); });
        action->setShortcut(QKeySequence(keys));
        action->setShortcutContext(Qt::WidgetShortcut);  // the focused field handles its own keys
    }
    edit->addSeparator();
    const std::pair<const char*, QKeyCombination> finds[] = {
        {"menu.edit.findInDocument", Qt::CTRL | Qt::Key_F},
        {"menu.edit.findNext", Qt::CTRL | Qt::Key_G},
        {"menu.edit.findPrevious", Qt::CTRL | Qt::SHIFT | Qt::Key_G},
    };
    for (const auto& [title, keys] : finds) {
        // Turns the row's keys into a search direction: Ctrl+G gives 1, Ctrl+Shift+G gives -1, and
        // Ctrl+F gives 0, which opens the find field instead of stepping. The keys in the table
        // and in this test must change together, otherwise a changed entry falls through to 0.
        const int step = keys == (Qt::CTRL | Qt::Key_G) ? 1 : keys == (Qt::CTRL | Qt::SHIFT | Qt::Key_G) ? -1 : 0;
        QAction* action = edit->addAction(l10n(title), this, [this, step] {
            // Find works in the document pane on an open document.
            if (!decks || !mainWindow->paneShown(StageFill::Kind::slide) || !decks->activeOfficeSession().isOpen)
                return mainWindow->notAvailable("feature.find");
            step == 0 ? decks->openFind() : decks->findStep(step);
        });
        action->setShortcut(QKeySequence(keys));
    }

    QMenu* tab = bar->addMenu(l10n("menu.tab"));
    tab->setObjectName("menu.tab");
    // The key is offered to handleSourceTabKey first, and a new tab is opened just when that
    // returns false. Closing with Ctrl+W follows the same order.
    tab->addAction(l10n("menu.tab.new"), this, [this] {
           if (sourceTabs && !sourceTabs->handleSourceTabKey("t")) sourceTabs->newTab();
       })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    tab->addAction(l10n("menu.tab.close"), this, [this] {
           if (sourceTabs && !sourceTabs->handleSourceTabKey("w")) sourceTabs->closeCurrentTab();
       })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));

    QMenu* slide = bar->addMenu(l10n("menu.slide"));
    slide->setObjectName("menu.slide");
    // The sign of delta picks both the direction and the arrow: -1 gives Ctrl+Alt+Left, 1 gives
    // Ctrl+Alt+Right.
    for (const auto& [title, delta] : {std::pair<const char*, int> {"menu.slide.prev", -1}, {"menu.slide.next", 1}})
        slide->addAction(l10n(title), this, [this, delta = delta] {
                 if (sourceTabs) sourceTabs->moveSlide(delta);  // the open document's slides
             })
            ->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | (delta < 0 ? Qt::Key_Left : Qt::Key_Right)));

    QMenu* view = bar->addMenu(l10n("menu.view"));
    view->setObjectName("menu.view");
    view->addAction(l10n("menu.view.scenesPanel"), this, [this] { mainWindow->toggleScenesPanel(); })
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::META | Qt::Key_S));
    view->addAction(l10n("menu.view.layouts"), this, [this] {
        if (boards) boards->layouts().showLibrary();
    });
    view->addAction(l10n("menu.view.sourceLayouts"), this, [this] {
        if (boards) boards->layouts().offerOnAir();
    });
    view->addSeparator();
    // A disabled action serves as the heading of the entries below it; they are indented with four
    // spaces instead of sitting in a submenu.
    view->addAction(l10n("settings.group.layout"))->setEnabled(false);
    // Read again on each build. A stored text that fromRawValue does not recognise ends up as
    // sidebar, so one entry can still be ticked.
    const auto storedLayout = UserDefaults::standard().string(AppLayoutMode::settingsKey);
    const AppLayoutMode layout = AppLayoutMode::fromRawValue(storedLayout.value_or("")).value_or(AppLayoutMode::sidebar);
    for (AppLayoutMode mode : AppLayoutMode::allCases()) {
        // The raw value is converted with its explicit size, so it need not end in a null
        // character.
        const QString raw = QString::fromUtf8(mode.rawValue().data(), static_cast<int>(mode.rawValue().size()));
        QAction* item = view->addAction(QStringLiteral("    ") + l10n(mode.titleKey()));
        // The item carries its raw value as data, and the click handler reads it back from there.
        // Titles can therefore be translated without affecting the choice.
        item->setData(raw);
        item->setCheckable(true);
        // No QActionGroup joins these items, so a click flips just the clicked item's own tick.
        // The state of the whole list is set here, while the menu is built.
        item->setChecked(mode == layout);
        connect(item, &QAction::triggered, this, [this, item] { pickLayoutFromMenu(item->data().toString()); });
    }
    view->addSeparator();
    view->addAction(l10n("settings.group.appearance"))->setEnabled(false);
    const auto storedAppearance = UserDefaults::standard().string(AppAppearance::settingsKey);
    const AppAppearance appearance =
        AppAppearance::fromRawValue(storedAppearance.value_or("")).value_or(AppAppearance::dark);
    // Same scheme as the layout entries: heading, raw value as data, tick from the stored setting,
    // with dark as the fallback.
    for (AppAppearance look : AppAppearance::allCases()) {
        const QString raw = QString::fromUtf8(look.rawValue().data(), static_cast<int>(look.rawValue().size()));
        QAction* item = view->addAction(QStringLiteral("    ") + l10n(look.titleKey()));
        item->setData(raw);
        item->setCheckable(true);
        item->setChecked(look == appearance);
        connect(item, &QAction::triggered, this, [this, item] { pickAppearanceFromMenu(item->data().toString()); });
    }

    QMenu* scenes = bar->addMenu(l10n("scenes.menu"));
    scenes->setObjectName("korvessa.scenes");

    // The bar needs an owner on both paths. With a window, the window takes it; without one, the
    // old bar is deleted by hand and the new one is held through menuBar_ alone.
    if (StudioWindow* window = this->window()) window->setMenuBar(bar);  // replaces (and deletes) the previous bar
    else delete menuBar_;
    // On either path the old pointer is no longer valid by now, so it has to be replaced before
    // other code asks for menuBar().
    menuBar_ = bar;
    // The scenes menu was created empty above, and the wiring is called last, when the new bar is
    // already in place.
    if (SceneControlWiring* scenes = sceneControl_.wiring()) scenes->rebuildLayoutMenu();
}

// Turns the item's raw value back into a mode; an unknown value is ignored. Picking the mode in
// force calls appLayoutDidChange directly, while a different one goes through setCurrent.
void AppDelegate::pickLayoutFromMenu(const QString& rawValue) {
    if (auto mode = AppLayoutMode::fromRawValue(rawValue.toStdString())) {
        if (*mode == AppLayoutMode::current()) appLayoutDidChange();  // stored again: re-applied
        else AppLayoutMode::setCurrent(*mode);
    }
}

// Works like pickLayoutFromMenu: the look already in force is applied again directly, and a
// different one is set as current.
void AppDelegate::pickAppearanceFromMenu(const QString& rawValue) {
    if (auto look = AppAppearance::fromRawValue(rawValue.toStdString())) {
        if (*look == AppAppearance::current()) appAppearanceDidChange();
        else AppAppearance::setCurrent(*look);
    }
}

} // namespace korvessa
