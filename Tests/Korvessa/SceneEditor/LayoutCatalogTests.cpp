// The layout catalog panel over the shipped catalog: browse sections, search, chips, the fits
// filter, favourites and recent layouts, arrow keys, taking a layout; and the card's canvas.

#include "Korvessa/LayoutCatalogPanel/LayoutCardView.hpp"
#include "Korvessa/LayoutCatalogPanel/LayoutCatalogPanel.hpp"
#include "KorvessaCore/Localisation/AppLanguage.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <gtest/gtest.h>

namespace korvessa::test {
namespace {

class Catalog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DispatchQueue::bindMainThread();
        ensureApplication();
    }
    void SetUp() override {
        UserDefaults::standard().remove(LayoutFavorites::favoritesKey);
        UserDefaults::standard().remove(LayoutFavorites::recentKey);
        panel = std::make_unique<LayoutCatalogPanel>();
        using_ = panel->onUse.connect([this](const CatalogLayout& layout, bool newScene) { used.emplace_back(layout.id, newScene); });
        panel->present(nullptr, 16.0 / 9.0, {});
    }
    std::vector<std::string> sectionTitles() const {
        std::vector<std::string> titles;
        for (const auto& s : panel->grid()->sections()) titles.push_back(s.title);
        return titles;
    }
    static std::string firstWithCameras(int count) {
        for (const CatalogLayout& layout : LayoutCatalog::layouts()) {
            int cameras = 0;
            for (const auto& role : layout.roles) cameras += catalogRoleKind(role) == CatalogRoleKind::cam;
            if (cameras == count) return layout.id;
        }
        return {};
    }

    std::unique_ptr<LayoutCatalogPanel> panel;
    std::vector<std::pair<std::string, bool>> used;
    Connection using_;
};

TEST_F(Catalog, BrowsingSearchingAndChips) {
    // One section per category, in catalog order; "All" on; nothing to use yet.
    const auto& categories = LayoutCatalog::categories();
    ASSERT_EQ(panel->grid()->sections().size(), categories.size());
    EXPECT_EQ(panel->order().size(), LayoutCatalog::layouts().size());
    EXPECT_TRUE(panel->chips().front().second->isChecked());
    EXPECT_FALSE(panel->newButton()->isEnabled());
    EXPECT_FALSE(panel->applyButton()->isEnabled());
    EXPECT_TRUE(panel->search()->hasFocus() || !panel->window()->isActiveWindow());

    // Blanks only: still browsing. A real query: one counted section.
    panel->search()->setText("   ");
    EXPECT_EQ(panel->grid()->sections().size(), categories.size());
    panel->search()->setText("camera");
    ASSERT_EQ(panel->grid()->sections().size(), 1u);
    const std::string all = L10n::t("layouts.all") + "  ·  " + std::to_string(panel->order().size());
    EXPECT_EQ(sectionTitles().front(), all);
    panel->search()->setText("zzzz-no-such-layout");
    EXPECT_TRUE(panel->grid()->sections().empty());
    EXPECT_FALSE(panel->emptyLabel()->isHidden());

    // A category chip lists that category only.
    panel->search()->clear();
    panel->chooseChip(categories.front().id);
    ASSERT_EQ(panel->grid()->sections().size(), 1u);
    for (const CatalogLayout& layout : panel->order()) EXPECT_EQ(layout.category, categories.front().id);
    int on = 0;
    for (const auto& [id, chip] : panel->chips()) on += chip->isChecked();
    EXPECT_EQ(on, 1);
}

TEST_F(Catalog, FavouritesRecentArrowsFitsAndUse) {
    const std::string id = LayoutCatalog::layouts().front().id;
    LayoutFavorites::noteUsed(id);
    panel->toggleStar(id);
    QCoreApplication::processEvents();
    // Favourite, recent and its category: three cards, one stop for the arrows.
    ASSERT_EQ(panel->cards().at(id).size(), 3u);
    EXPECT_EQ(sectionTitles()[0], L10n::t("layouts.favorites"));
    EXPECT_EQ(sectionTitles()[1], L10n::t("layouts.recent"));
    panel->select(id);
    for (const LayoutCardView* card : panel->cards().at(id)) EXPECT_TRUE(card->isSelected);
    panel->step(1);
    EXPECT_NE(panel->selectedID(), id) << "the arrows visit each layout once";
    for (int i = 0; i < 400; ++i) panel->step(1);
    EXPECT_EQ(panel->selectedID(), panel->order().back().id) << "stops at the end";

    // Up with nothing selected takes the last; the fits filter with nothing open drops a
    // two-camera layout and with it the selection.
    const std::string twoCameras = firstWithCameras(2);
    ASSERT_FALSE(twoCameras.empty());
    panel->select(twoCameras);
    panel->fitsChip()->click();
    EXPECT_FALSE(panel->cards().contains(twoCameras));
    EXPECT_FALSE(panel->selectedID());
    EXPECT_FALSE(panel->newButton()->isEnabled());
    const std::string oneCamera = firstWithCameras(1);
    EXPECT_TRUE(panel->cards().contains(oneCamera)) << "one camera always fits";
    panel->step(-1);
    EXPECT_EQ(panel->selectedID(), panel->order().back().id);

    // Return in the search with no selection takes the first shown layout as a new scene.
    panel->present(nullptr, 16.0 / 9.0, {});
    EXPECT_FALSE(panel->fitsChip()->isChecked()) << "presenting resets the filter";
    panel->searchEntered();
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0], std::make_pair(panel->order().front().id, true));
    EXPECT_FALSE(panel->window()->isVisible());
    panel->present(nullptr, 16.0 / 9.0, {});
    panel->select(oneCamera);
    panel->applyButton()->click();
    ASSERT_EQ(used.size(), 2u);
    EXPECT_EQ(used[1], std::make_pair(oneCamera, false));
}

TEST_F(Catalog, CardsFillTheWindowsWidthFromItsFirstShow) {
    // A fresh window lays out its grid before its scroll area has a viewport of its size.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->window()));
    QCoreApplication::processEvents();
    const LayoutGridView* grid = panel->grid();
    ASSERT_NE(grid->parentWidget(), nullptr);
    EXPECT_EQ(grid->width(), grid->parentWidget()->width()) << "the grid spans the scroll area";
    const auto& cards = grid->sections().front().cards;
    ASSERT_GE(cards.size(), 2u);
    EXPECT_EQ(cards[0]->y(), cards[1]->y()) << "cards in a row, not one clipped column";
    EXPECT_LE(cards[1]->geometry().right(), grid->width());
}

// At the window's first size the rows hold as many cards as its width has room for, the scroll
// bar's width counted, each ending inside the view.
TEST_F(Catalog, ARowHoldsAsManyCardsAsTheWindowHasRoomFor) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->window()));
    QCoreApplication::processEvents();
    const LayoutGridView* grid = panel->grid();
    const auto& cards = grid->sections().front().cards;
    ASSERT_GE(cards.size(), 5u);
    int inFirstRow = 0;
    for (const LayoutCardView* card : cards) inFirstRow += card->y() == cards.front()->y();
    EXPECT_EQ(inFirstRow, std::max(1, (panel->window()->width() - 20) / 200)) << "grid " << grid->width() << " wide";
    for (const LayoutCardView* card : cards) EXPECT_LE(card->geometry().right(), grid->width());
}

TEST_F(Catalog, ChipsShowTheirCategoryNamesAsWritten) {
    // Names such as "Meetings & Zoom": a button would take the "&" as a shortcut mark.
    int withAmpersand = 0;
    for (const auto& [id, chip] : panel->chips()) {
        const QString shown = chip->text();
        EXPECT_FALSE(QString(shown).remove(QLatin1String("&&")).contains(QLatin1Char('&'))) << id << ": " << shown.toStdString();
        withAmpersand += chip->accessibleDescription().contains(QLatin1Char('&'));
        EXPECT_EQ(QString(shown).replace(QLatin1String("&&"), QLatin1String("&")), chip->accessibleDescription()) << id;
    }
    EXPECT_GT(withAmpersand, 0) << "the catalog has names with \"&\"";
}

// Every card's name and the hint read whole in English and in German: the names wrap into
// their two lines (smaller when they must), the hint wraps beside the buttons.
TEST_F(Catalog, NamesAndTheHintReadWholeInEnglishAndGerman) {
    const AppLanguage before = AppLanguage::current();
    for (const AppLanguage language : {AppLanguage::en, AppLanguage::de}) {
        AppLanguage::setCurrent(language);
        panel->present(nullptr, 16.0 / 9.0, {});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel->window()));
        QCoreApplication::processEvents();
        const char* name = language == AppLanguage::en ? "en" : "de";
        int cards = 0;
        for (const auto& section : panel->grid()->sections())
            for (const LayoutCardView* card : section.cards) {
                ++cards;
                const QString title = QString::fromStdString(card->title());
                const auto placed = LayoutCardView::titleLayout(title, card->font(), card->width(), card->height());
                const QRectF needed = QFontMetricsF(placed.font).boundingRect(placed.rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, title);
                EXPECT_LE(needed.height(), placed.rect.height() + 0.01) << name << ": " << card->title();
                EXPECT_LE(needed.width(), placed.rect.width() + 0.01) << name << ": " << card->title();
                const QRectF category = LayoutCardView::categoryRect(card->width(), card->height());
                EXPECT_LE(placed.rect.bottom(), category.top()) << "above the category line";
                QFont small = card->font();
                small.setPointSizeF(10);
                EXPECT_LE(QFontMetricsF(small).height(), category.height()) << name << ": " << card->subtitle();
                EXPECT_LE(category.bottom(), card->height());
            }
        EXPECT_GT(cards, 10) << name;

        QLabel* hint = panel->hintLabel();
        EXPECT_EQ(hint->text().toStdString(), L10n::t("layouts.hint")) << name;
        const QRect needed = hint->fontMetrics().boundingRect(QRect(0, 0, hint->width(), 10000), Qt::TextWordWrap, hint->text());
        EXPECT_LE(needed.height(), hint->height()) << name << ": the hint's lines below its label";
        EXPECT_LE(hint->geometry().right(), panel->cancelButton()->geometry().left()) << name << ": under the buttons";
        EXPECT_LE(panel->infoLabel()->geometry().bottom(), hint->geometry().top()) << name;
    }
    AppLanguage::setCurrent(before);
}

TEST(CatalogCard, TheCanvasKeepsTheProgramShapeInThePreviewArea) {
    struct Case {
        double aspect;
        QSizeF size;
    };
    for (const Case& c : {Case {16.0 / 9, {96 * 16.0 / 9, 96}}, Case {4.0 / 3, {128, 96}}, Case {9.0 / 16, {54, 96}},
                          Case {2.0, {172, 86}}}) {
        const QRectF r = LayoutCardView::canvasRect(c.aspect);
        EXPECT_NEAR(r.width(), c.size.width(), 1e-9) << c.aspect;
        EXPECT_NEAR(r.height(), c.size.height(), 1e-9) << c.aspect;
        EXPECT_NEAR(r.center().x(), 94, 1e-9);
        EXPECT_NEAR(r.center().y(), 56, 1e-9);
    }
}

// A card's name takes whole lines between the preview and the category line, two for a long
// name, never half a line that runs into the category below it.
TEST(CatalogCard, ALongNameTakesTwoWholeLinesAboveTheCategory) {
    ensureApplication();
    const CatalogLayout* longest = nullptr;
    for (const CatalogLayout& layout : LayoutCatalog::layouts()) {
        LayoutCardView probe(layout, 16.0 / 9, false, true);
        if (!longest || probe.title().size() > LayoutCardView(*longest, 16.0 / 9, false, true).title().size()) longest = &layout;
    }
    ASSERT_TRUE(longest);
    LayoutCardView card(*longest, 16.0 / 9, false, true);
    ASSERT_GT(card.title().size(), 26u) << "a name that needs two lines";
    const QImage shot = card.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto ink = [&](int top, int bottom) {
        int lit = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 10; x < LayoutCardView::cardWidth - 10; ++x) lit += qGray(shot.pixel(x, y)) > 120;
        return lit;
    };
    const QString title = QString::fromStdString(card.title());
    const auto placed = LayoutCardView::titleLayout(title, card.font(), card.width(), card.height());
    const int top = int(placed.rect.top()), line = int(std::ceil(QFontMetricsF(placed.font).height()));
    const int category = int(LayoutCardView::categoryRect(card.width(), card.height()).top());
    EXPECT_GT(ink(top, top + line), 20) << "the first line";
    EXPECT_GT(ink(top + line, top + 2 * line), 20) << "the second line";
    EXPECT_LE(top + 2 * line, category + 1) << "two lines fit above the category line";
    // Nothing runs past the two lines into the category line.
    EXPECT_EQ(ink(std::min(top + 2 * line, category - 1), category), 0) << "the second line is whole";
}

} // namespace
} // namespace korvessa::test
