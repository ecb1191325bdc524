// Where the running studio's file choosers open: in the user's folder for the kind of file they
// ask for (XDG Videos, Documents, Music), or the folder their own setting names, never in the
// folder the studio was started from.

#include "Korvessa/Controllers/MediaWiring.hpp"
#include "Korvessa/Decks/OfficeSession.hpp"
#include "Korvessa/MediaPanel/MediaDeckView.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "Korvessa/SoundboardWindows/SoundboardDesk.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace korvessa::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FileChooserStudio : public StudioFixture {
protected:
    void beforeLaunch() override {
        home = fs::path(std::getenv("HOME"));
        for (const char* folder : {"Videos", "Documents", "Music", "Pictures"}) fs::create_directories(home / folder);
        // Started from a folder that is no place for the user's files.
        const auto elsewhere = makeTempDir("file-chooser-cwd");
        was = fs::current_path();
        fs::current_path(elsewhere);
    }
    void TearDown() override {
        StudioFixture::TearDown();
        if (!was.empty()) fs::current_path(was);
    }
    // The folder the next file dialog shows, read once it is up; the dialog is then closed.
    std::optional<std::string> shownFolder(const std::function<void()>& open) {
        std::optional<std::string> seen;
        auto* timer = new QTimer(qApp);
        timer->setInterval(50);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, &seen] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible()) {
                    seen = dialog->directory().absolutePath().toStdString();
                    dialog->reject();
                    timer->stop();
                    timer->deleteLater();
                    return;
                }
        });
        timer->start();
        open();
        settleUntil([&] { return seen.has_value(); }, 20s);
        return seen;
    }
    fs::path home, was;
};

TEST_F(FileChooserStudio, ChoosersOpenInTheUsersFolderForTheirFiles) {
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 30s));
    MediaDeckView* deck = studio().sources().media()->view(studio().sources().media()->liveMediaSession());
    ASSERT_TRUE(deck);
    ASSERT_TRUE(studio().window().decks() && studio().soundboard() && studio().soundboard()->desk());

    const struct {
        const char* what;
        std::function<void()> open;
        fs::path expected;
    } cases[] = {
        {"media open", [&] { deck->chooseFiles(false, false); }, home / "Videos"},
        {"documents open", [&] { studio().window().decks()->showOpenPanel(); }, home / "Documents"},
        {"sound add",
         [&] {
             studio().soundboard()->desk()->show();
             for (QPushButton* button : studio().soundboard()->desk()->panel()->findChildren<QPushButton*>())
                 if (button->text().toStdString() == L10n::t("soundboard.add") || button->toolTip().toStdString() == L10n::t("soundboard.add"))
                     return button->click();
         },
         home / "Music"},
    };
    for (const auto& c : cases) {
        const auto shown = shownFolder(c.open);
        ASSERT_TRUE(shown) << c.what << ": no dialog";
        EXPECT_EQ(*shown, c.expected.string()) << c.what;
    }

    // A folder of the media's own setting comes first.
    const fs::path last = makeTempDir("file-chooser-last");
    UserDefaults::standard().set("korvessa.media.lastFolder", last.string());
    const auto shown = shownFolder([&] { deck->chooseFiles(false, false); });
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, last.string());
}

} // namespace
} // namespace korvessa::test
