// The people window against a real store: first opening, targets and assignment, adding,
// duplicating and deleting, and form edits written through at once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include "Korvessa/PeopleWindow/PeopleDesk.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/People/PeopleStore.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/QtApplication.hpp"
#include "Support/TestEnvironment.hpp"

using namespace korvessa;

namespace {

struct Desk {
    std::filesystem::path dir = test::makeTempDir("peopledesk");
    UserDefaults defaults {dir / "defaults.json", ""};
    PeopleStore store {PeopleStore::Options {&defaults, dir / "aside"}};
    struct Yes final : PeopleDesk::DeleteQuestion {
        bool confirm(const Person&) override { return true; }
    } yes;
    PeopleDesk desk {store};
    std::vector<std::optional<std::string>> assigned;
    Desk() {
        test::ensureApplication();
        DispatchQueue::bindMainThread();
        desk.setDeleteQuestion(&yes);
    }
    void present(std::optional<PeopleTarget> target) {
        desk.present(std::move(target), [this](std::optional<std::string> id) { assigned.push_back(id); });
    }
    Person stored(const std::string& id) { return store.person(id).value_or(Person {}); }
};

void type(QLineEdit* field, const QString& text) {
    field->selectAll();
    QTest::keyClicks(field, text);
}

} // namespace

TEST(PeopleDesk, FirstOpeningMakesOneBlankPersonAndDeletingTheLastLeavesADisabledForm) {
    Desk d;
    d.present(std::nullopt);
    ASSERT_EQ(d.store.list().size(), 1u);
    EXPECT_EQ(d.desk.current()->id, d.store.list()[0].id);
    EXPECT_FALSE(d.desk.targetLabel()->isVisibleTo(d.desk.window()));
    EXPECT_FALSE(d.desk.assignButton()->isVisibleTo(d.desk.window()));
    d.desk.deletePerson();
    EXPECT_TRUE(d.store.list().empty());
    EXPECT_FALSE(d.desk.current());
    EXPECT_FALSE(d.desk.fields().name->isEnabled());
    EXPECT_EQ(d.desk.fields().accent->text(), "3B82F6");
    EXPECT_TRUE(d.assigned.empty());
}

TEST(PeopleDesk, ATargetIsAssignedByChoosingAPersonAndClearedByUnassign) {
    Desk d;
    Person ada("ada"), bo("bo");
    ada.name = "Ada";
    bo.name = "Bo";
    d.store.add(ada);
    d.store.add(bo);
    PeopleTarget target {"Box \u00B7 Camera", std::string("gone"), NameplateGroup::slide, true};
    d.present(target);
    EXPECT_EQ(d.desk.group(), NameplateGroup::slide);
    EXPECT_EQ(d.desk.current()->id, "ada");  // the first, the target's id names nobody
    EXPECT_EQ(d.desk.targetLabel()->text().toStdString(), L10n::t("nameplate.target", target.title));
    EXPECT_FALSE(d.desk.clearButton()->isEnabled());

    d.desk.list()->setCurrentRow(1);  // choosing assigns at once
    ASSERT_EQ(d.assigned.size(), 1u);
    EXPECT_EQ(d.assigned[0], "bo");
    EXPECT_EQ(d.desk.targetLabel()->text().toStdString(), L10n::t("nameplate.target.shown", target.title, std::string("Bo")));
    EXPECT_TRUE(d.desk.clearButton()->isEnabled());
    d.desk.list()->setCurrentRow(0);
    d.desk.list()->setCurrentRow(1);
    EXPECT_EQ(d.assigned.size(), 3u);
    d.desk.assign();  // the assigned person again: still answered (an explicit assign)
    d.desk.unassign();
    EXPECT_EQ(d.assigned.back(), std::nullopt);
    EXPECT_EQ(d.desk.current()->id, "bo");
}

TEST(PeopleDesk, EditsAreWrittenThroughAtOnce) {
    Desk d;
    d.present(std::nullopt);
    const auto id = d.desk.current()->id;
    auto& f = d.desk.fields();
    type(f.name, "Ada Lovelace");
    EXPECT_EQ(d.stored(id).name, "Ada Lovelace");
    EXPECT_EQ(d.desk.list()->item(0)->text().toStdString(), "Ada Lovelace");
    f.showQR->click();
    EXPECT_TRUE(d.stored(id).showQR);
    type(f.gap, "2,5");
    EXPECT_DOUBLE_EQ(d.stored(id).gapSeconds, 2.5);
    EXPECT_EQ(f.hold->text(), "8.0");
    EXPECT_DOUBLE_EQ(d.stored(id).holdSeconds, 8);
    type(f.gap, "-3");
    EXPECT_DOUBLE_EQ(d.stored(id).gapSeconds, 0);
    f.motion->setCurrentIndex(3);  // the third motion kind
    EXPECT_EQ(d.stored(id).motion, ShowGraphicMotion::slide);
    f.motion->setCurrentIndex(0);
    EXPECT_FALSE(d.stored(id).motion);
    f.emphasis->setCurrentIndex(2);
    EXPECT_EQ(d.stored(id).emphasis, ShowEmphasis::floating);
    f.every->setValue(9);
    EXPECT_DOUBLE_EQ(d.stored(id).emphasisEvery, 9);
    EXPECT_EQ(f.everyReadout->text(), "9 s");

    d.desk.setGroup(NameplateGroup::media);
    d.desk.pickTemplate(NameplateTemplate::news);
    EXPECT_EQ(d.stored(id).templateFor(NameplateGroup::media), NameplateTemplate::news);
    EXPECT_EQ(d.stored(id).templ, NameplateTemplate::classic);
    d.desk.addLink(LinkKind::instagram);
    ASSERT_EQ(d.stored(id).links.size(), 1u);
    auto linkID = d.stored(id).links[0].id;
    auto* row = d.desk.window()->findChild<QWidget*>(QString::fromStdString("link-" + linkID));
    ASSERT_TRUE(row);
    type(row->findChild<QLineEdit*>("value"), "ada");
    EXPECT_EQ(d.stored(id).links[0].value, "ada");
    d.desk.removeLink(linkID);
    EXPECT_TRUE(d.stored(id).links.empty());

    d.desk.duplicatePerson();
    ASSERT_EQ(d.store.list().size(), 2u);
    EXPECT_EQ(d.store.list()[1].name, "Ada Lovelace 2");
    EXPECT_EQ(d.desk.current()->id, d.store.list()[1].id);
    d.desk.deletePerson();  // the last row: the row above is selected
    EXPECT_EQ(d.desk.current()->id, id);
}

TEST(PeopleDesk, AccentSwatchesReadSixHexDigitsAndNewLinksTakeTheFocus) {
    for (const auto& [text, colour] : std::vector<std::pair<std::string, QColor>> {
             {"3B82F6", QColor(59, 130, 246)},
             {"##3B82F6#", QColor(59, 130, 246)},
             {"3B82F", QColor(0, 122, 255)},  // five digits
             {"3B82FZ", QColor(0, 122, 255)},
             {" ABCDE", QColor(0, 122, 255)},  // six characters, not all digits
             {"ABCDE ", QColor(0, 122, 255)},
             {"0x1234", QColor(0, 122, 255)},
             {"+ABCDE", QColor(0, 122, 255)},
             {"", QColor(0, 122, 255)},
         })
        EXPECT_EQ(PeopleDesk::accentColor(text), colour) << text;

    Desk d;
    d.present(std::nullopt);
    d.desk.window()->activateWindow();
    d.desk.addLink(LinkKind::github);
    const auto link = d.stored(d.desk.current()->id).links.at(0);
    auto* row = d.desk.window()->findChild<QWidget*>(QString::fromStdString("link-" + link.id));
    ASSERT_TRUE(row);
    EXPECT_EQ(d.desk.window()->focusWidget(), row->findChild<QLineEdit*>("value"));
}

// The accent is picked in a colour chooser that writes every colour it moves through; the list's
// swatch follows.
TEST(PeopleDesk, TheAccentIsPickedInAColourChooser) {
    Desk d;
    Person ada("ada");
    ada.name = "Ada";
    ada.accentHex = "10B981";
    d.store.add(ada);
    d.present(std::nullopt);
    QToolButton* well = d.desk.fields().accentWell;
    ASSERT_NE(well, nullptr);
    EXPECT_TRUE(well->isEnabled());
    well->click();
    auto* chooser = d.desk.window()->findChild<QColorDialog*>("nameplate.accentChooser");
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->isVisible());
    EXPECT_EQ(chooser->currentColor(), QColor(0x10, 0xB9, 0x81)) << "it opens on the person's accent";
    EXPECT_EQ(d.stored("ada").accentHex, "10B981") << "opening it changes nothing";
    for (const auto& [colour, hex] : {std::pair {QColor(255, 0, 128), "FF0080"}, {QColor(1, 2, 3), "010203"}}) {
        chooser->setCurrentColor(colour);
        EXPECT_EQ(d.stored("ada").accentHex, hex);
        EXPECT_EQ(d.desk.fields().accent->text().toStdString(), hex);
        EXPECT_EQ(d.desk.list()->item(0)->icon().pixmap(10, 10).toImage().pixelColor(5, 5), colour) << hex;
    }
}

// Every list row has its two lines at one height, with or without a role; a link row shows its
// kind's symbol and title, a custom one only its label field; the add-link menu has the symbols.
TEST(PeopleDesk, ListRowsKeepOneHeightAndLinkRowsShowTheirKind) {
    Desk d;
    Person ada("ada"), bo("bo");
    ada.name = "Ada";
    ada.title = "Host";
    bo.name = "Bo";
    d.store.add(ada);
    d.store.add(bo);
    d.present(std::nullopt);
    QListWidget* list = d.desk.list();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "Ada");
    EXPECT_EQ(list->item(1)->text(), "Bo");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(list->visualItemRect(list->item(i)).height(), 46) << "row " << i;
    for (QLineEdit* seconds : {d.desk.fields().hold, d.desk.fields().gap}) EXPECT_TRUE(seconds->alignment() & Qt::AlignRight);

    d.desk.addLink(LinkKind::github);
    d.desk.addLink(LinkKind::custom);
    const auto links = d.stored("ada").links;
    ASSERT_EQ(links.size(), 2u);
    const auto row = [&](std::size_t i) { return d.desk.window()->findChild<QWidget*>(QString::fromStdString("link-" + links.at(i).id)); };
    ASSERT_TRUE(row(0) && row(1));
    auto* symbol = row(0)->findChild<QLabel*>("symbol");
    ASSERT_NE(symbol, nullptr);
    EXPECT_FALSE(symbol->pixmap().isNull()) << "the kind's symbol";
    ASSERT_NE(row(0)->findChild<QLabel*>("title"), nullptr);
    EXPECT_EQ(row(0)->findChild<QLabel*>("title")->text(), "GitHub");
    EXPECT_EQ(row(0)->findChild<QLineEdit*>("label"), nullptr);
    const QString custom = QString::fromStdString(L10n::t("nameplate.link.custom"));
    for (QLabel* label : row(1)->findChildren<QLabel*>()) EXPECT_NE(label->text(), custom) << "a custom link shows only its label field";
    ASSERT_NE(row(1)->findChild<QLineEdit*>("label"), nullptr);
    for (std::size_t i = 0; i < 2; ++i) {
        auto* remove = row(i)->findChild<QToolButton*>("remove");
        ASSERT_NE(remove, nullptr);
        EXPECT_FALSE(remove->icon().isNull());
        EXPECT_EQ(remove->toolTip().toStdString(), L10n::t("nameplate.link.remove"));
    }
    QToolButton* add = nullptr;
    for (QToolButton* button : d.desk.window()->findChildren<QToolButton*>())
        if (button->text().toStdString() == L10n::t("nameplate.link.add")) add = button;
    ASSERT_TRUE(add && add->menu());
    int items = 0;
    for (QAction* item : add->menu()->actions()) {
        if (item->isSeparator()) continue;
        ++items;
        EXPECT_FALSE(item->icon().isNull()) << item->text().toStdString();
    }
    EXPECT_EQ(items, 10);
}

// Scrolling the form with the wheel passes over its pop-ups and sliders without changing them,
// until one of them has been clicked into.
TEST(PeopleDesk, TheWheelScrollsTheFormPastItsPopUpsAndSliders) {
    Desk d;
    d.present(std::nullopt);
    QWidget* window = d.desk.window();
    window->resize(900, 420);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const auto id = d.desk.current()->id;
    auto& f = d.desk.fields();
    QScrollArea* area = nullptr;
    for (auto* candidate : window->findChildren<QScrollArea*>())
        if (candidate->isAncestorOf(f.align)) area = candidate;
    ASSERT_TRUE(area);
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    const auto wheel = [](QWidget* over) {
        const QPointF at(over->width() / 2.0, over->height() / 2.0);
        QWheelEvent event(at, over->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(over, &event);
    };
    const Person before = d.stored(id);
    const int position = f.align->currentIndex();
    bar->setValue(0);
    for (QWidget* control : std::initializer_list<QWidget*>{f.align, f.motion, f.emphasis, f.size, f.every}) wheel(control);
    EXPECT_EQ(f.align->currentIndex(), position);
    const Person after = d.stored(id);
    EXPECT_EQ(after.align, before.align) << "the wheel changed the position";
    EXPECT_EQ(after.motion, before.motion);
    EXPECT_EQ(after.emphasis, before.emphasis);
    EXPECT_DOUBLE_EQ(after.scale, before.scale);
    EXPECT_DOUBLE_EQ(after.emphasisEvery, before.emphasisEvery);
    EXPECT_GT(bar->value(), 0) << "the form scrolled instead";

    window->activateWindow();
    QApplication::setActiveWindow(window);
    f.align->setFocus();
    ASSERT_TRUE(f.align->hasFocus());
    wheel(f.align);
    EXPECT_NE(f.align->currentIndex(), position) << "a focused pop-up takes the wheel";
}
