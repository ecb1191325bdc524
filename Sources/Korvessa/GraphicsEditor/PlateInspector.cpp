/*
 * Shows and edits the nameplate selected on the desk. load reads the person behind the plate and
 * fills the controls; a control's report goes through edit, which looks up the plate again,
 * announces the change, applies it through the desk and flushes the people. Font, text colour,
 * opacity and template are looked up per nameplate group, while accent, size, alignment and QR
 * code are single values of the person and so count for every group. loading_ keeps the filling of
 * the controls from coming back as edits.
 */
#include "Korvessa/GraphicsEditor/PlateInspector.hpp"

#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/GraphicsEditor/InspectorKit.hpp"
#include "Korvessa/GraphicsEditor/LayerTextInspector.hpp"
#include "KorvessaCore/GraphicsRender/ShowRasterBasics.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/People/PeopleModel.hpp"
#include "KorvessaCore/People/SceneNameplates.hpp"
#include "KorvessaCore/Scene/RawEnum.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvessa::graphicseditor {
namespace {
QString text(const char* key) { return QString::fromStdString(L10n::t(key)); }
} // namespace

PlateInspector::PlateInspector(GraphicsDesk& desk, QWidget* parent) : QWidget(parent), desk_(desk) {
    setObjectName(QStringLiteral("plateSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    heading = new QLabel(this);
    QFont bold = heading->font();
    bold.setPointSize(11);
    bold.setWeight(QFont::DemiBold);
    heading->setFont(bold);
    ownerLabel = new QLabel(this);
    ownerLabel->setMinimumWidth(240);
    editButton = new QPushButton(this);
    styleReset = new QPushButton(this);
    layoutReset = new QPushButton(this);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    for (QPushButton* b : {editButton, styleReset, layoutReset}) buttons->addWidget(b);
    buttons->addStretch(1);
    templates = new QComboBox(this);
    fonts = new QComboBox(this);
    align = new QComboBox(this);
    for (QComboBox* popup : {templates, fonts, align}) popup->setMinimumWidth(240);
    // Row 0 of this list is the system font: applyLanguage retitles that row, and the handler
    // below reads it as an empty name.
    LayerTextInspector::fillFonts(fonts);
    textColor = new ColorWell(this);
    accent = new ColorWell(this);
    size = new ValueSlider(0.6, 1.8, this);
    opacity = new ValueSlider(0.05, 1, this);
    qr = new QCheckBox(this);
    hint = new QLabel(this);
    hint->setWordWrap(true);
    QFont small = hint->font();
    small.setPointSize(10);
    hint->setFont(small);
    hint->setEnabled(false);

    column->addWidget(heading);
    column->addWidget(ownerLabel);
    column->addLayout(buttons);
    column->addWidget(caption("nameplate.template", this));
    column->addWidget(templates);
    column->addWidget(caption("graphics.font", this));
    column->addWidget(fonts);
    auto* colours = new QHBoxLayout;
    colours->setSpacing(6);
    colours->addWidget(labelled("graphics.textColor", textColor, this));
    colours->addWidget(labelled("nameplate.accent", accent, this));
    colours->addStretch(1);
    column->addLayout(colours);
    column->addWidget(labelled("nameplate.size", size, this));
    column->addWidget(labelled("graphics.opacity", opacity, this));
    column->addWidget(caption("nameplate.align", this));
    column->addWidget(align);
    column->addWidget(qr);
    column->addWidget(hint);
    fillTitles();

    connect(editButton, &QPushButton::clicked, this, [this] {
        if (const auto t = target()) desk_.editPlatePerson(t->container, t->stream);
    });
    connect(styleReset, &QPushButton::clicked, this, [this] {
        // Does by hand what edit does, with the target checked first so that nothing is announced
        // when no plate is selected.
        const auto t = target();
        if (!t) return;
        desk_.onWillChange(false);
        desk_.resetPlate(t->container, t->stream);
        desk_.flushPeople(true);
    });
    connect(layoutReset, &QPushButton::clicked, this, [this] { desk_.resetPlateLayout(); });
    connect(templates, &QComboBox::activated, this, [this](int index) {
        const auto t = target();
        if (!t) return;
        // The rows have no data of their own. The index is valid only because load filled the
        // popup from the same ordered list for the same group.
        const auto list = NameplateTemplates::ordered(desk_.plateGroup(t->container, t->stream));
        if (index < 0 || index >= static_cast<int>(list.size())) return;
        const NameplateTemplate chosen = list[static_cast<std::size_t>(index)];
        edit(false, true, [&](const Target& at) {
            const NameplateGroup group = desk_.plateGroup(at.container, at.stream);
            // The new design shows with its own look.
            desk_.changePerson(at.container, at.stream, [&](Person& p) {
                p.setTemplate(chosen, group);
                // Only the look stored for this group is dropped; looks kept for other groups
                // stay.
                p.plateLooks.erase(std::string(rawValue(group)));
            });
        });
    });
    connect(fonts, &QComboBox::activated, this, [this](int index) {
        // Row 0, or no row, becomes an empty name; load likewise selects with an empty name when
        // the person has no font for the group.
        const std::string name = index >= 1 ? fonts->itemText(index).toStdString() : std::string();
        edit(true, true, [&](const Target& at) { desk_.setPlateFont(name, at.container, at.stream); });
    });
    controlLinks_ += textColor->onChange.connect([this] {
        const std::string hex = textColor->hex();
        edit(true, true, [&](const Target& at) { desk_.setPlateText(hex, at.container, at.stream); });
    });
    controlLinks_ += accent->onChange.connect([this] {
        const std::string hex = accent->hex();
        edit(true, true, [&](const Target& at) { desk_.changePerson(at.container, at.stream, [&](Person& p) { p.accentHex = hex; }); });
    });
    connect(qr, &QCheckBox::toggled, this, [this](bool on) {
        // A checkbox sends toggled for setChecked too, which is why load silences it before
        // setting the state.
        edit(false, true, [&](const Target& at) { desk_.changePerson(at.container, at.stream, [&](Person& p) { p.showQR = on; }); });
    });
    controlLinks_ += size->onChange.connect([this] {
        // The size and opacity sliders ask for no reload, unlike the other controls that go
        // through edit.
        const double value = std::clamp(size->value(), 0.6, 1.8);
        edit(true, false, [&](const Target& at) { desk_.changePerson(at.container, at.stream, [&](Person& p) { p.scale = value; }); });
    });
    controlLinks_ += opacity->onChange.connect([this] {
        const double value = opacity->value();
        edit(true, false, [&](const Target& at) { desk_.setPlateOpacity(value, at.container, at.stream); });
    });
    connect(align, &QComboBox::activated, this, [this](int index) {
        // The row number is the enum value, so the order of rows built in load (left, center,
        // right) has to follow the order of NameplateAlign.
        const auto chosen = static_cast<NameplateAlign>(std::clamp(index, 0, 2));
        edit(false, true, [&](const Target& at) { desk_.changePerson(at.container, at.stream, [&](Person& p) { p.align = chosen; }); });
    });
    // The section stays out of sight until load finds a person for the selection.
    hide();
}

// Worked out from the desk's selection at each call and not kept, so an edit goes to the plate
// selected at that moment. Empty when the selection is not a nameplate.
std::optional<PlateInspector::Target> PlateInspector::target() const {
    const auto owner = SceneNameplates::plateOwner(desk_.selectedID);
    if (!owner) return std::nullopt;
    return Target {owner->container, owner->stream};
}

// The order matters: the announcement comes before the person changes, the flush after. An empty
// announce skips the announcement, and reload is handed on to the flush. During load, or without a
// selected plate, nothing happens at all.
void PlateInspector::edit(std::optional<bool> announce, bool reload, const std::function<void(const Target&)>& change) {
    if (loading_) return;
    const auto t = target();
    if (!t) return;
    if (announce) desk_.onWillChange(*announce);
    change(*t);
    desk_.flushPeople(reload);
}

void PlateInspector::fillTitles() {
    heading->setText(text("plate.heading").toUpper());
    editButton->setText(text("plate.edit"));
    styleReset->setText(text("plate.style.reset"));
    layoutReset->setText(text("nameplate.layout.reset"));
    hint->setText(text("plate.hint"));
    qr->setText(text("nameplate.qr"));
}

// Template and alignment names and the owner line are not renewed here; load builds them and gives
// them the new language when it next runs.
void PlateInspector::applyLanguage() {
    fillTitles();
    fonts->setItemText(0, text("graphics.systemFont"));
    relabel(this);
}

void PlateInspector::load() {
    const auto t = target();
    const auto person = t ? desk_.platePerson(t->container, t->stream) : std::nullopt;
    // Leaves before loading_ is set, so a selection without a person hides the section and cannot
    // leave the controls locked against edits.
    setVisible(person.has_value());
    if (!person) return;
    loading_ = true;
    const NameplateGroup group = desk_.plateGroup(t->container, t->stream);
    // The raw name of the group is the key into the person's maps of fonts, text colours and
    // opacities.
    const std::string key(rawValue(group));
    ownerLabel->setText(QString::fromStdString(person->displayName() + "  \u00B7  " + groupTitle(group)));
    {
        // The list is rebuilt on each load because the designs and their order are asked for by
        // group.
        const QSignalBlocker quiet(templates);
        templates->clear();
        const auto list = NameplateTemplates::ordered(group);
        for (const NameplateTemplate design : list)
            templates->addItem(QString::fromStdString(L10n::t("nameplate.tpl." + std::string(rawValue(design)))));
        const auto at = std::find(list.begin(), list.end(), person->templateFor(group));
        // A design that is not in the group's list shows as the first row; the person is not
        // changed by that.
        templates->setCurrentIndex(at == list.end() ? 0 : static_cast<int>(at - list.begin()));
    }
    const auto font = person->plateFontNames.find(key);
    LayerTextInspector::selectFont(fonts, font == person->plateFontNames.end() ? std::string() : font->second);
    std::string hex;
    // The person's own colour for the group comes first, then the colour resolved for the group
    // and the desk's tall state, and white if that is empty too.
    if (const auto own = person->plateTextHexes.find(key); own != person->plateTextHexes.end()) hex = own->second;
    else hex = person->resolved(group, desk_.tall()).plateTextHex;
    textColor->setHex(hex.empty() ? "FFFFFF" : hex);
    accent->setHex(person->accentHex);
    // Held to the slider's range: a stored 2.5 shows as 1.8 and stays 2.5 until the slider is
    // moved.
    size->setValue(std::clamp(person->scale, 0.6, 1.8));
    const auto alpha = person->plateOpacities.find(key);
    // No entry for the group means fully opaque.
    opacity->setValue(alpha == person->plateOpacities.end() ? 1.0 : alpha->second);
    {
        const QSignalBlocker quiet(align);
        align->clear();
        for (const char* k : {"nameplate.align.left", "nameplate.align.center", "nameplate.align.right"}) align->addItem(text(k));
        align->setCurrentIndex(static_cast<int>(person->align));
    }
    {
        const QSignalBlocker quiet(qr);
        qr->setText(text("nameplate.qr"));
        qr->setChecked(person->showQR);
    }
    // Enabled only when the person has overrides for this group, so there is something to reset.
    styleReset->setEnabled(person->hasPlateOverrides(group));
    // The button clears the scene's own layout of this nameplate: enabled when there is one.
    layoutReset->setEnabled(desk_.hasPlateLayout(t->container, t->stream));
    // Has to come after the last control is filled; a slider or colour that reports while being
    // set is ignored by edit up to here.
    loading_ = false;
}

} // namespace korvessa::graphicseditor
