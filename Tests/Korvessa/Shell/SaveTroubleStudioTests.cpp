// The studio with its settings folder on a disk that is read-only or full: a new scene is said
// to be unsaved at once, in the status line and a notice, again at quit, and it is written by
// itself once the folder takes writes again.

#include "Korvessa/MainWindow/MainStatusBar.hpp"
#include "Korvessa/Shell/StudioFixture.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCore/Scene/ContainerSets.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SaveTrouble.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/PrivateMounts.hpp"

#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace korvessa::test {
namespace {

// Before main, while the process has one thread.
const std::string privateMounts = enterPrivateMounts();

enum class Refusal { readOnly, full };

struct QuitTeller : AppDelegate::UnsavedAtQuit {
    void tell(const QString& text) override { told.push_back(text.toStdString()); }
    std::vector<std::string> told;
};

class SaveTroubleStudio : public StudioFixture, public ::testing::WithParamInterface<Refusal> {
protected:
    void beforeLaunch() override {
        FrameBus::store(640, 360, 25);
        ASSERT_TRUE(UserDefaults::standard().synchronize());
        folder = Paths::configDir();
        ASSERT_EQ(privateMounts, "");
        // The folder the studio already wrote, on a small disk of its own from now on.
        ASSERT_EQ(mountSmallDisk(folder, 64 * 1024), "");
        mounted = true;
        ASSERT_TRUE(UserDefaults::standard().synchronize());
        refuse();
    }
    void refuse() {
        if (GetParam() == Refusal::readOnly) {
            ASSERT_EQ(setReadOnly(folder, true), "");
        } else {
            filler = fillDisk(folder);
            ASSERT_FALSE(filler.empty());
        }
    }
    void TearDown() override {
        StudioFixture::TearDown();
        if (mounted) unmount(folder);
    }
    void mend() {
        if (GetParam() == Refusal::readOnly)
            ASSERT_EQ(setReadOnly(folder, false), "");
        else
            ASSERT_TRUE(std::filesystem::remove(filler));
    }
    std::string statusLine() const {
        auto* bar = windowPart<MainStatusBar>("statusBar");
        return bar ? bar->message()->text().toStdString() : std::string();
    }
    std::string savedSets() const {
        std::string text;
        Paths::readFile(UserDefaults::standard().file(), text);
        return text;
    }

    std::filesystem::path folder, filler;
    bool mounted = false;
};

TEST_P(SaveTroubleStudio, ANewSceneIsSaidUnsavedAtOnceAndAtQuitAndWrittenOnceTheFolderIsMended) {
    const std::string reason = GetParam() == Refusal::readOnly ? "the disk is read-only" : "the disk is full";
    const std::string opening = "Korvessa cannot save its settings: " + reason + ". Changes since ";
    const std::string closing = " are kept only until you quit.";
    const std::string over = "Korvessa can save its settings again.";
    auto notice = [&] { return windowPart<QMessageBox>("saveTroubleNotice"); };
    ASSERT_TRUE(studio().sceneControl().wiring());
    SceneControl& scenes = studio().sceneControl().wiring()->scenes();

    // The studio started on the refused folder says so in a notice over its window at once.
    scenes.createScene("Interview");
    const std::string made = studio().program().state().activeSetID;
    ASSERT_TRUE(settleUntil([&] { return notice() != nullptr; }, std::chrono::seconds(20)));
    const std::string said = notice()->text().toStdString();
    EXPECT_TRUE(said.starts_with(opening) && said.ends_with(closing)) << said;
    EXPECT_EQ(savedSets().find(made), std::string::npos);

    // Once while it lasts: the next change, and the tries in between, say nothing new.
    notice()->close();
    scenes.createScene("Close-up");
    const std::string second = studio().program().state().activeSetID;
    settleUntil([] { return false; }, SaveTrouble::firstRetry * 3);
    EXPECT_EQ(notice(), nullptr);

    // A quit now says it again.
    QuitTeller teller;
    studio().setUnsavedAtQuit(&teller);
    studio().tellUnsavedAtQuit();
    ASSERT_EQ(teller.told.size(), 1u);
    EXPECT_TRUE(teller.told[0].starts_with("Korvessa could not save its settings: " + reason + ". The changes since ") &&
                teller.told[0].ends_with(" are lost when Korvessa quits."))
        << teller.told[0];

    // Mended: both scenes are written with no further step, and the studio says so.
    mend();
    EXPECT_TRUE(settleUntil([&] { return statusLine() == over; }, std::chrono::seconds(60))) << statusLine();
    EXPECT_TRUE(SaveTrouble::current().empty());
    std::string saved = savedSets();
    EXPECT_NE(saved.find(made), std::string::npos);
    EXPECT_NE(saved.find(second), std::string::npos);
    teller.told.clear();
    studio().tellUnsavedAtQuit();
    EXPECT_TRUE(teller.told.empty());

    // Refused again while the studio runs: the next scene is said at once, in the status line too.
    refuse();
    scenes.createScene("Wide");
    const std::string third = studio().program().state().activeSetID;
    ASSERT_TRUE(settleUntil([&] { return notice() != nullptr; }, std::chrono::seconds(20)));
    EXPECT_EQ(statusLine(), notice()->text().toStdString());
    EXPECT_TRUE(statusLine().starts_with(opening)) << statusLine();
    mend();
    EXPECT_TRUE(settleUntil([&] { return statusLine() == over; }, std::chrono::seconds(60))) << statusLine();
    EXPECT_EQ(notice(), nullptr) << "the notice goes with the trouble";
    EXPECT_NE(savedSets().find(third), std::string::npos);
    studio().setUnsavedAtQuit(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Folders, SaveTroubleStudio, ::testing::Values(Refusal::readOnly, Refusal::full),
                         [](const auto& info) { return std::string(info.param == Refusal::readOnly ? "ReadOnly" : "Full"); });

} // namespace
} // namespace korvessa::test
