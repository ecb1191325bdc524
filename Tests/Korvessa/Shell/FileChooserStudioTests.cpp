// Where the running studio's file choosers open: in the user's folder for the kind of file they
// ask for (XDG Videos, Documents, Music), or the folder their own setting names, never in the
// folder the studio was started from.

#include "Korvessa/Controllers/MediaWiring.hpp"
#include "Korvessa/Decks/OfficeSession.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/Shell/GraphicsAssembly.hpp"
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
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>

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
    // What `read` takes of the next file dialog once it is up; the dialog is then closed.
    template <class T> std::optional<T> shown(const std::function<void()>& open, const std::function<T(const QFileDialog&)>& read) {
        std::optional<T> seen;
        auto* timer = new QTimer(qApp);
        timer->setInterval(50);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, &seen, &read] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible()) {
                    seen = read(*dialog);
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
    std::optional<std::string> shownFolder(const std::function<void()>& open) {
        return shown<std::string>(open, [](const QFileDialog& d) { return d.directory().absolutePath().toStdString(); });
    }
    // The file name patterns the next dialog offers, in lower case.
    std::optional<std::set<std::string>> shownPatterns(const std::function<void()>& open) {
        return shown<std::set<std::string>>(open, [](const QFileDialog& d) {
            std::set<std::string> patterns;
            static const QRegularExpression glob(R"(\*\.[A-Za-z0-9]+)");
            for (const QString& filter : d.nameFilters())
                for (auto match = glob.globalMatch(filter); match.hasNext();) patterns.insert(match.next().captured().toLower().toStdString());
            return patterns;
        });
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

// The graphics editor's choosers offer what each layer takes: a logo the still pictures of the
// web, a picture layer stills and movies.
TEST_F(FileChooserStudio, TheLogoTakesStillPicturesAndAPictureLayerMoviesToo) {
    ASSERT_TRUE(settleUntil([&] { return delegate->finishedLaunch(); }, 30s));
    ASSERT_TRUE(studio().graphics().desk());
    graphicseditor::GraphicsDesk& desk = *studio().graphics().desk();
    const std::set<std::string> stills {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp"};
    const std::set<std::string> all {"*.png", "*.jpg", "*.jpeg", "*.heic", "*.tif", "*.tiff", "*.gif", "*.webp", "*.mov", "*.mp4", "*.m4v"};
    const struct {
        const char* what;
        std::function<void()> open;
        std::set<std::string> patterns;
    } cases[] = {
        {"logo bug", [&] { desk.addWidget(ShowWidgetKind::logoBug); }, stills},
        {"picture layer", [&] { desk.addImageOverlay(); }, all},
    };
    for (const auto& c : cases) {
        const auto patterns = shownPatterns(c.open);
        ASSERT_TRUE(patterns) << c.what << ": no dialog";
        EXPECT_EQ(*patterns, c.patterns) << c.what;
    }
}

} // namespace
} // namespace korvessa::test
