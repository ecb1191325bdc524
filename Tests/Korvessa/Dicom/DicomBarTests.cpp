#include "DicomSeriesMaker.hpp"

#include "Korvessa/Dicom/DicomBar.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "Support/QtApplication.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace korvessa;
using namespace korvessa::test::dicom;
using korvessa::test::haveProgram;

namespace {
class DicomBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        if (!haveProgram("dump2dcm") || !haveProgram("dcmodify") || !haveProgram("img2dcm")) GTEST_SKIP() << "dcmtk is not installed";
    }
};

std::shared_ptr<DicomPlayer> colourPlayer() {
    static std::filesystem::path folder;
    if (folder.empty()) {
        folder = test::makeTempDir("dicom-colour");
        if (!DicomFile::rgb(8, 8).pixels8(std::vector<std::uint8_t>(8 * 8 * 3, 90)).write(folder / "c.dcm")) return nullptr;
    }
    return DicomPlayer::open(folder, std::nullopt).player;
}
} // namespace

TEST_F(DicomBarTest, BindingColourThenGrey) {
    DicomBar bar;
    bar.resize(900, 60);
    auto colour = colourPlayer();
    ASSERT_TRUE(colour);
    ASSERT_TRUE(colour->info().color);
    bar.bind(colour);
    EXPECT_TRUE(bar.levelSlider()->isHidden());
    EXPECT_TRUE(bar.presetControl()->isHidden());
    EXPECT_TRUE(bar.invertBox()->isHidden());
    EXPECT_TRUE(bar.toolButton(DicomTool::window)->isHidden());
    EXPECT_EQ(bar.readout()->text(), "Colour picture");
    EXPECT_EQ(colour->tool(), DicomTool::pan);
    bar.pick(DicomTool::window);  // ignored on colour
    EXPECT_EQ(colour->tool(), DicomTool::pan);

    auto ct = openPlayer("ct").player;
    bar.bind(ct);
    EXPECT_FALSE(bar.levelSlider()->isHidden());
    EXPECT_FALSE(bar.toolButton(DicomTool::window)->isHidden());
    EXPECT_EQ(bar.presetControl()->count(), 10);  // nine presets and "Custom"
    EXPECT_EQ(bar.presetControl()->currentText(), "Auto");
    // Nothing is enabled that has nothing to act on.
    EXPECT_FALSE(bar.actionButton("delete")->isEnabled());
    EXPECT_FALSE(bar.actionButton("undo")->isEnabled());
    EXPECT_FALSE(bar.actionButton("clear")->isEnabled());
    settle(*ct);
}

TEST_F(DicomBarTest, PresetsSlidersAndReadout) {
    DicomBar bar;
    bar.resize(900, 60);
    auto ct = openPlayer("ct").player;
    bar.bind(ct);
    const DicomWindow before = ct->wantedWindow();
    bar.update();  // setting the sliders does not feed back
    EXPECT_EQ(ct->wantedWindow(), before);
    EXPECT_EQ(ct->presetName(), "Auto");

    bar.presetControl()->setCurrentIndex(bar.presetControl()->findText("Lung"));
    bar.presetPicked();
    EXPECT_EQ(ct->wantedWindow(), (DicomWindow {-600, 1500}));
    EXPECT_EQ(bar.presetControl()->currentText(), "Lung");
    EXPECT_EQ(bar.readout()->text(), "L -600  W 1500");

    bar.presetControl()->setCurrentIndex(bar.presetControl()->count() - 1);  // "Custom" changes nothing
    bar.presetPicked();
    EXPECT_EQ(ct->wantedWindow(), (DicomWindow {-600, 1500}));

    bar.widthSlider()->setValue(bar.widthSlider()->value() / 2);
    EXPECT_EQ(ct->presetName(), "Custom");
    EXPECT_EQ(bar.presetControl()->currentText(), "Custom");
    EXPECT_NEAR(ct->wantedWindow().width, bar.widthValue(), 1e-9);

    bar.invertBox()->setChecked(true);
    EXPECT_TRUE(ct->wantedInvert());

    bar.actionPicked("zoomIn");
    EXPECT_DOUBLE_EQ(ct->edit().view.zoom, 1.4);
    bar.actionPicked("info");
    EXPECT_FALSE(ct->edit().infoShown);
    EXPECT_FALSE(bar.actionButton("info")->isChecked());
    bar.toolPicked(99);  // out of range: ignored
    bar.toolPicked(rawValue(DicomTool::ellipse));
    EXPECT_EQ(ct->tool(), DicomTool::ellipse);
    EXPECT_TRUE(bar.toolButton(DicomTool::ellipse)->isChecked());
    settle(*ct);
}

TEST_F(DicomBarTest, SheetsAndTheHeaderStaysOutOfCapture) {
    QWidget window;
    auto* bar = new DicomBar(&window);
    bar->resize(900, 60);
    auto ct = openPlayer("ct", "sheets").player;
    bar->bind(ct);
    // Without a shown window the note prompt answers none.
    std::optional<std::string> got = "unset";
    bar->askText("x", [&](std::optional<std::string> text) { got = text; });
    EXPECT_FALSE(got);

    window.show();
    bar->askText("first", [&](std::optional<std::string> text) { got = text; });
    ASSERT_TRUE(bar->sheet());
    auto* field = bar->sheet()->findChild<QLineEdit*>("noteField");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "first");
    field->setText("typed");
    bar->sheet()->accept();
    EXPECT_EQ(got, "typed");

    bar->showHeader();
    QDialog* header = bar->sheet();
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->property("excludeFromCapture").toBool());
    header->reject();

    ct->setTool(DicomTool::probe);
    ct->pointer({DicomPointerEvent::Kind::down, DicomPointerEvent::Button::primary, {0.5, 0.5}, 1, 0});
    ct->pointer({DicomPointerEvent::Kind::up, DicomPointerEvent::Button::primary, {0.5, 0.5}, 1, 0});
    bar->update();
    EXPECT_TRUE(bar->actionButton("delete")->isEnabled());
    EXPECT_TRUE(bar->actionButton("clear")->isEnabled());
    bar->confirmClear();
    ASSERT_TRUE(bar->sheet());
    bar->sheet()->accept();
    EXPECT_TRUE(ct->edit().annotations.empty());
    EXPECT_FALSE(bar->actionButton("clear")->isEnabled());
    settle(*ct);
}

TEST_F(DicomBarTest, ButtonsKeepTheirWidthsBetween24And32) {
    DicomBar bar;
    auto ct = openPlayer("ct").player;
    bar.bind(ct);
    bar.show();  // a hidden widget gets its resize events only when shown
    bar.resize(2000, 60);
    EXPECT_EQ(bar.toolButton(DicomTool::pan)->width(), 32);
    EXPECT_GT(bar.measure()->width(), 1000);
    bar.resize(300, 60);
    EXPECT_EQ(bar.toolButton(DicomTool::pan)->width(), 24);
    EXPECT_EQ(bar.measure()->width(), 0);
    EXPECT_GT(bar.actionButton("clear")->geometry().right(), 300);
    settle(*ct);
}

// The lower row's words and read-out are whole in every language, on a grey and a colour series.
TEST_F(DicomBarTest, TheLowerRowIsWholeInEveryLanguage) {
    DicomBar bar;
    bar.resize(1000, 60);
    bar.show();
    auto ct = openPlayer("ct").player;
    auto colour = colourPlayer();
    ASSERT_TRUE(ct && colour);
    for (const AppLanguage language : AppLanguage::allCases()) {
        AppLanguage::setCurrent(language);
        for (const auto& player : {ct, colour}) {
            bar.bind(player);
            if (!player->info().color) player->setWindow({-1000, 4000}, "Custom");
            bar.applyLanguage();
            QCoreApplication::processEvents();
            std::vector<QWidget*> shown;
            for (QWidget* w : std::initializer_list<QWidget*> {bar.levelCaption(), bar.widthCaption(), bar.readout(), bar.invertBox(),
                                                               bar.presetControl(), bar.levelSlider(), bar.widthSlider()})
                if (w->isVisible()) shown.push_back(w);
            for (QLabel* label : {bar.levelCaption(), bar.widthCaption(), bar.readout()}) {
                if (!label->isVisible()) continue;
                SCOPED_TRACE(std::string(language.rawValue()) + ": " + label->text().toStdString());
                EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << "cut";
            }
            if (bar.invertBox()->isVisible()) {
                SCOPED_TRACE(std::string(language.rawValue()) + ": " + bar.invertBox()->text().toStdString());
                EXPECT_GE(bar.invertBox()->width(), bar.invertBox()->sizeHint().width()) << "cut";
            }
            for (std::size_t i = 0; i < shown.size(); ++i)
                for (std::size_t j = i + 1; j < shown.size(); ++j)
                    EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                        << language.rawValue() << ": " << shown[i]->metaObject()->className() << " and "
                        << shown[j]->metaObject()->className();
        }
    }
    AppLanguage::setCurrent(AppLanguage::en);
    settle(*ct);
}
