// The Scenes menu: scene items with Shift+digit keys for the first nine, the replay length, the
// on-screen caption languages, and switching scenes from the keyboard.

#include "Korvessa/SceneControl/ScenesMenu.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Support/QtApplication.hpp"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace korvessa::test {
namespace {

// Checks the Scenes menu by rebuilding it from a small model and reading back the resulting
// actions. Each test works on a fresh main window whose menu bar already holds the menu that the
// rebuild fills. The helpers find that menu again on every call, so a test rebuilds first and then
// asks for items or submenus. The keyboard test also passes an actions object and records the
// scene ids that reach it.
class ScenesMenuTest : public ::testing::Test {
protected:
    // The application must exist before any widget is made. The target menu is recognised by its
    // object name, not its title or place, which is why it is called "x" and stands behind another
    // menu.
    void SetUp() override {
        ensureApplication();
        window = std::make_unique<QMainWindow>();
        window->setMenuBar(new QMenuBar);
        window->menuBar()->addMenu(QStringLiteral("Other"));
        window->menuBar()->addMenu(QStringLiteral("x"))->setObjectName(ScenesMenu::identifier);
    }
    QMenu* menu() const { return ScenesMenu::find(window->menuBar()); }
    // The active id is "s2" whatever the count, so with fewer than two scenes it matches no listed
    // scene.
    static ScenesMenuModel scenes(int count) {
        ScenesMenuModel model;
        for (int i = 0; i < count; ++i) model.scenes.push_back({"s" + std::to_string(i + 1), "Scene " + std::to_string(i + 1)});
        model.activeID = "s2";
        return model;
    }
    // Scene items are those before the first separator. With no scenes this still yields one
    // entry, the disabled placeholder.
    std::vector<QAction*> sceneItems() const {
        std::vector<QAction*> items;
        for (QAction* a : menu()->actions()) {
            if (a->isSeparator()) break;
            items.push_back(a);
        }
        return items;
    }
    QMenu* submenu(const std::string& key) const {
        for (QAction* a : menu()->actions())
            if (a->menu() && a->text().trimmed() == QString::fromStdString(L10n::t(key))) return a->menu();
        return nullptr;
    }
    // Reads each action's data instead of its translated text, so the expected lists hold in any
    // interface language. Separators appear as "|" and count as positions.
    static QStringList titles(QMenu* m) {
        QStringList out;
        for (QAction* a : m->actions()) out << (a->isSeparator() ? QStringLiteral("|") : a->data().toString());
        return out;
    }

    std::unique_ptr<QMainWindow> window;
};

TEST_F(ScenesMenuTest, TheFirstNineScenesCarryShiftDigitKeys) {
    ScenesMenu::rebuild(window->menuBar(), scenes(12), {});
    const auto items = sceneItems();
    ASSERT_EQ(items.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        // Index 0 expects Shift+1 and index 8 Shift+9; indexes 9 to 11 expect an empty sequence.
        const QKeySequence expected = i < 9 ? QKeySequence(Qt::SHIFT | static_cast<Qt::Key>(Qt::Key_1 + i)) : QKeySequence();
        EXPECT_EQ(items[static_cast<std::size_t>(i)]->shortcut(), expected) << i;
        EXPECT_EQ(items[static_cast<std::size_t>(i)]->isChecked(), i == 1);
    }
    ScenesMenu::rebuild(window->menuBar(), scenes(0), {});
    ASSERT_EQ(sceneItems().size(), 1u);
    EXPECT_FALSE(sceneItems()[0]->isEnabled());
    EXPECT_EQ(sceneItems()[0]->text().toStdString(), L10n::t("scenes.none"));
}

TEST_F(ScenesMenuTest, ReplayItemShowsTheStoredWholeLengthOrThirty) {
    // Fractions are cut off, so 45.7 shows 45. Zero, negative lengths and 1e300, which no int can
    // hold, fall back to 30.
    for (const auto& [stored, shown] : std::vector<std::pair<double, int>> {{0, 30}, {-5, 30}, {45.7, 45}, {1e300, 30}}) {
        ScenesMenuModel model = scenes(1);
        model.replaySeconds = stored;
        ScenesMenu::rebuild(window->menuBar(), model, {});
        const QString expected = QString::fromStdString(L10n::t("hotkeys.replay", shown));
        const auto actions = menu()->actions();
        EXPECT_TRUE(std::any_of(actions.begin(), actions.end(), [&](QAction* a) { return a->text() == expected; })) << stored;
    }
}

TEST_F(ScenesMenuTest, OnScreenLanguagesFollowTheTranslationCapability) {
    ScenesMenuModel model = scenes(1);
    model.captionLanguage = "de-DE";
    ScenesMenu::rebuild(window->menuBar(), model, {});
    EXPECT_EQ(titles(submenu("captions.screen")), QStringList {""});
    model.screenTranslation = true;
    model.translations = {"fr"};
    ScenesMenu::rebuild(window->menuBar(), model, {});
    QMenu* screen = submenu("captions.screen");
    // German, the caption language, is absent here although the caption language list has it.
    EXPECT_EQ(titles(screen), (QStringList {"", "|", "en", "tr", "fr", "es", "ar"}));
    EXPECT_FALSE(screen->actions()[0]->isChecked());
    // Index 4 is "fr", since the separator takes index 1.
    EXPECT_TRUE(screen->actions()[4]->isChecked());
    EXPECT_EQ(titles(submenu("captions.language")), (QStringList {"tr-TR", "en-US", "de-DE", "fr-FR", "es-ES", "ar-SA"}));
}

TEST_F(ScenesMenuTest, ShiftAndADigitKeySwitchScenesWhateverCharacterItTypes) {
    struct Choosing final : ScenesMenuActions {
        std::vector<std::string> chosen;
        bool offers(Item item) const override { return item == Item::selectScene; }
        void selectScene(const std::string& id) override { chosen.push_back(id); }
    };
    auto actions = std::make_shared<Choosing>();
    const std::vector<std::string>& chosen = actions->chosen;
    ScenesMenu::rebuild(window->menuBar(), scenes(10), actions);
    window->show();
    window->activateWindow();
    // Shortcuts fire only in an active window, so the keys must wait for activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    for (int digit = 1; digit <= 9; ++digit)
        QTest::keyClick(window.get(), static_cast<Qt::Key>(Qt::Key_0 + digit), Qt::ShiftModifier);
    // A tenth scene exists, yet Shift+0 must not choose it: the recorded ids end at "s9".
    QTest::keyClick(window.get(), Qt::Key_0, Qt::ShiftModifier);
    EXPECT_EQ(chosen, (std::vector<std::string> {"s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"}));

    // Without the menu bar the menu is simply not there.
    QMenuBar bare;
    // Rebuilding on a bar without the identified menu adds none, so the lookup still returns null.
    ScenesMenu::rebuild(&bare, scenes(3), actions);
    EXPECT_EQ(ScenesMenu::find(&bare), nullptr);
}

} // namespace
} // namespace korvessa::test
