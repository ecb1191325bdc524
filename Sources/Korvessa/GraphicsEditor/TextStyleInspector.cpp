/*
 * Edits the look of the selected text layer or countdown through one set of controls. load copies
 * the stored look into the controls; a user's change goes the other way through changeTextLook,
 * which gathers all the controls into one look and writes it to the selected layer. A quick style
 * is applied to the layer in the store first, and the controls are then filled from the result.
 * The loading_ flag separates the two directions, so that filling the controls is not taken for an
 * edit. Menu positions carry meaning here: they are translated through boxKinds, directions and
 * the preset numbers, so the order of items and tables must agree.
 */
#include "Korvessa/GraphicsEditor/TextStyleInspector.hpp"

#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/GraphicsEditor/InspectorKit.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Graphics/ShowTextFitting.hpp"
#include "KorvessaCore/Graphics/ShowTextPresets.hpp"
#include "KorvessaCore/GraphicsRender/ShowRasterBasics.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvessa::graphicseditor {
namespace {

// The order is that of the items fillTitles puts into textBox: changeTextLook turns an index into
// a kind with this table, and loadTextStyle turns a kind back into an index.
constexpr std::array<ShowTextBox, 4> boxKinds {ShowTextBox::none, ShowTextBox::solid, ShowTextBox::gradient, ShowTextBox::glass};

// A 30 x 14 picture of a preset's box colours: one colour, two halves for a gradient, or an
// outlined empty box.
QIcon swatch(const std::vector<std::string>& colors) {
    QPixmap picture(30, 14);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel outline on the pixels, so it stays sharp and
    // inside the 30 x 14 picture.
    const QRectF box(0.5, 0.5, 29, 13);
    if (colors.empty()) {
        p.setPen(QColor(160, 160, 160));
        p.drawRoundedRect(box, 3, 3);
    } else {
        // With a single colour, front and back are the same element and the gradient comes out as
        // a flat fill. With more than two, just the first and the last are used.
        QLinearGradient fill(box.topLeft(), box.topRight());
        fill.setColorAt(0, ShowGraphicRaster::color(colors.front()));
        fill.setColorAt(1, ShowGraphicRaster::color(colors.back()));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, 3, 3);
    }
    return QIcon(picture);
}

} // namespace

const std::array<std::pair<const char*, double>, 4>& TextStyleInspector::directions() {
    static const std::array<std::pair<const char*, double>, 4> list {{{"→", 0}, {"↓", 90}, {"↘", 45}, {"↗", -45}}};
    return list;
}

// For 60 degrees the distances are 60, 30, 15 and 105, so index 2, the 45 degree arrow, wins. At
// 67.5 both 90 and 45 are 22.5 away, and the strict comparison keeps 90, which comes first.
int TextStyleInspector::nearestDirection(double angle) {
    int best = 0;
    for (int i = 1; i < static_cast<int>(directions().size()); ++i)
        if (std::abs(directions()[i].second - angle) < std::abs(directions()[best].second - angle)) best = i;
    return best;
}

bool TextStyleInspector::styles(const ShowGraphic& layer) {
    return layer.kind == ShowGraphicKind::text || (layer.kind == ShowGraphicKind::widget && layer.widget == ShowWidgetKind::countdown);
}

TextStyleInspector::TextStyleInspector(GraphicsDesk& desk, ShowGraphicsStore& store, QWidget* parent)
    : QWidget(parent), desk_(desk), store_(store) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    heading_ = new QLabel(this);
    QFont headingFont = heading_->font();
    headingFont.setPointSize(11);
    headingFont.setWeight(QFont::DemiBold);
    heading_->setFont(headingFont);
    heading_->setForegroundRole(QPalette::PlaceholderText);
    textPreset = smallPopup(this);
    textFill = smallPopup(this);
    textDirection = smallPopup(this);
    textBox = smallPopup(this);
    textColor2 = new ColorWell(this);
    boxColor1 = new ColorWell(this);
    boxColor2 = new ColorWell(this);
    boxBorderColor = new ColorWell(this);
    outlineColor = new ColorWell(this);
    boxOpacity = new ValueSlider(0, 1, this);
    boxBlur = new ValueSlider(2, 70, this);
    boxBorder = new ValueSlider(0, 12, this);
    boxShadowSlider = new ValueSlider(0, 1, this);
    boxCorner = new ValueSlider(0, 120, this);
    boxPadding = new ValueSlider(0, 80, this);
    outlineWidth = new ValueSlider(0, 14, this);
    textShadow = new ValueSlider(0, 1, this);

    // The rows are kept as members so that refreshTextStyleControls can hide a control together
    // with its label.
    color2Row_ = labelled("graphics.color2", textColor2, this);
    boxColorRow_ = labelled("graphics.boxColor", boxColor1, this);
    opacityRow_ = labelled("graphics.boxOpacity", boxOpacity, this);
    blurRow_ = labelled("graphics.blur", boxBlur, this);
    borderRow_ = sideBySide(this, {labelled("graphics.border", boxBorder, this), boxBorderColor});
    boxShadowRow_ = labelled("graphics.boxShadow", boxShadowSlider, this);
    cornerRow_ = sideBySide(this, {labelled("graphics.corner", boxCorner, this), labelled("graphics.padding", boxPadding, this)});
    stack->addWidget(heading_);
    stack->addWidget(textPreset);
    stack->addWidget(sideBySide(this, {textFill, color2Row_, textDirection}));
    stack->addWidget(sideBySide(this, {textBox, boxColorRow_, boxColor2}));
    stack->addWidget(opacityRow_);
    stack->addWidget(blurRow_);
    stack->addWidget(borderRow_);
    stack->addWidget(boxShadowRow_);
    stack->addWidget(cornerRow_);
    stack->addWidget(sideBySide(this, {labelled("graphics.outline", outlineWidth, this), outlineColor}));
    stack->addWidget(labelled("graphics.shadow", textShadow, this));

    // The menus are filled before the connections below are made, and need the widgets created
    // above.
    fillTitles();
    // activated is sent for a user's choice and not for setCurrentIndex, so filling the menus from
    // code does not apply anything. Choosing the same item again does send it.
    connect(textPreset, &QComboBox::activated, this, [this] { applyTextPreset(); });
    for (QComboBox* popup : {textFill, textDirection, textBox})
        connect(popup, &QComboBox::activated, this, [this] { changeTextLook(); });
    // The wells and sliders report through their own signals, whose links are held in
    // controlLinks_. Reports made while a look is being loaded are dropped by the loading_ check
    // in changeTextLook.
    for (ColorWell* well : {textColor2, boxColor1, boxColor2, boxBorderColor, outlineColor})
        controlLinks_ += well->onChange.connect([this] { changeTextLook(); });
    for (ValueSlider* slider : {boxOpacity, boxBlur, boxBorder, boxShadowSlider, boxCorner, boxPadding, outlineWidth, textShadow})
        controlLinks_ += slider->onChange.connect([this] { changeTextLook(); });
}

void TextStyleInspector::fillTitles() {
    // Clearing and refilling moves the current index several times; the blockers keep those steps
    // from being signalled.
    const QSignalBlocker quietFill(textFill), quietBox(textBox), quietDirection(textDirection), quietPreset(textPreset);
    heading_->setText(qs(L10n::t("graphics.textStyle")));
    auto refill = [](QComboBox* popup, const std::vector<QString>& items) {
        // The choice survives a change of language by its position. Before the first fill the
        // index is -1, which becomes 0, the first item.
        const int was = std::max(0, popup->currentIndex());
        popup->clear();
        for (const QString& item : items) popup->addItem(item);
        popup->setCurrentIndex(std::min(was, popup->count() - 1));
    };
    refill(textFill, {qs(L10n::t("graphics.fill.solid")), qs(L10n::t("graphics.fill.gradient"))});
    refill(textBox, {qs(L10n::t("graphics.box.none")), qs(L10n::t("graphics.box.solid")), qs(L10n::t("graphics.box.gradient")),
                     qs(L10n::t("graphics.box.glass"))});
    std::vector<QString> arrows;
    for (const auto& [title, angle] : directions()) arrows.push_back(QString::fromUtf8(title));
    refill(textDirection, arrows);
    textDirection->setToolTip(qs(L10n::t("graphics.direction")));
    outlineColor->setToolTip(qs(L10n::t("graphics.outlineColor")));
    boxColor2->setToolTip(qs(L10n::t("graphics.color2")));
    textPreset->clear();
    textPreset->addItem(qs(L10n::t("graphics.preset")));
    textPreset->setIconSize(QSize(30, 14));
    // Item 0 is the menu's own title, so preset 0 sits at item 1, and applyTextPreset subtracts
    // that one again. This holds only while the raw values run from 0 without a gap, since a
    // skipped value would shift each later item.
    for (int i = 0; i < ShowTextPresets::count; ++i)
        if (const auto preset = ShowTextPresets::fromRawValue(i))
            textPreset->addItem(swatch(ShowTextPresets::boxSwatch(*preset)), qs(ShowTextPresets::title(*preset)));
    textPreset->setCurrentIndex(0);
}

void TextStyleInspector::applyLanguage() {
    fillTitles();
    relabel(this);
}

// Returns a copy, so a caller still holds the layer as it was before its own edit; after an edit,
// target has to be called again to see the result.
std::optional<ShowGraphic> TextStyleInspector::target() const {
    if (desk_.selectedID.empty()) return std::nullopt;
    for (const ShowGraphic& g : store_.graphics(desk_.setID).overlays)
        if (g.id == desk_.selectedID) return g;
    return std::nullopt;
}

void TextStyleInspector::load() {
    const auto layer = target();
    setVisible(layer && styles(*layer));
    if (layer && styles(*layer)) loadTextStyle(layer->textLook);
}

void TextStyleInspector::loadTextStyle(const ShowTextLook& look) {
    // The setters below may report changes. Without the flag, such a report would write a look
    // made of some new and some old control values back to the layer.
    loading_ = true;
    textPreset->setCurrentIndex(0);
    textFill->setCurrentIndex(look.fill == ShowTextFill::gradient ? 1 : 0);
    textColor2->setHex(look.fill2Hex);
    // The menu has four directions, so an angle between them is shown as the nearest one.
    textDirection->setCurrentIndex(nearestDirection(look.angle));
    const auto box = std::find(boxKinds.begin(), boxKinds.end(), look.box);
    // A box kind that is not in the table is shown as the first item, no box.
    textBox->setCurrentIndex(box == boxKinds.end() ? 0 : static_cast<int>(box - boxKinds.begin()));
    boxColor1->setHex(look.boxHex);
    boxColor2->setHex(look.box2Hex);
    outlineColor->setHex(look.outlineHex);
    boxBorderColor->setHex(look.borderHex);
    boxOpacity->setValue(look.boxOpacity);
    boxPadding->setValue(look.padding);
    outlineWidth->setValue(look.outline);
    textShadow->setValue(look.shadow);
    boxBlur->setValue(look.blur);
    boxBorder->setValue(look.border);
    boxShadowSlider->setValue(look.boxShadow);
    // A corner radius may be larger than the slider's range: 999 is shown as 120.
    boxCorner->setValue(std::min(look.corner, boxCorner->maximum()));
    refreshTextStyleControls(look);
    loading_ = false;
}

// Works from the look it is given and not from the controls, so it must get the look that was just
// loaded or stored. A solid box, for example, shows one colour, opacity, border, shadow and
// corners, but neither the second colour nor the blur.
void TextStyleInspector::refreshTextStyleControls(const ShowTextLook& look) {
    const bool boxed = look.box != ShowTextBox::none;
    color2Row_->setVisible(look.fill == ShowTextFill::gradient);
    // One direction menu serves both the text's gradient and the box's, so it stays while either
    // is in use.
    textDirection->setVisible(look.fill == ShowTextFill::gradient || look.box == ShowTextBox::gradient);
    boxColorRow_->setVisible(boxed);
    boxColor2->setVisible(look.box == ShowTextBox::gradient);
    for (QWidget* w : {opacityRow_, cornerRow_, borderRow_, boxShadowRow_}) w->setVisible(boxed);
    blurRow_->setVisible(look.box == ShowTextBox::glass);
    // An outline or border of practically no width has no colour to show, so its well is disabled
    // but stays in place.
    outlineColor->setEnabled(look.outline > 0.01);
    boxBorderColor->setEnabled(look.border > 0.01);
}

void TextStyleInspector::changeTextLook() {
    if (loading_) return;
    const auto layer = target();
    if (!layer || !styles(*layer)) return;
    // Starting from the stored look keeps whatever the look holds beyond these controls.
    ShowTextLook look = layer->textLook;
    look.fill = textFill->currentIndex() == 1 ? ShowTextFill::gradient : ShowTextFill::solid;
    // The clamp covers the index -1 of a menu without a current item and keeps the lookup inside
    // the four entries.
    look.angle = directions()[std::clamp(textDirection->currentIndex(), 0, 3)].second;
    look.box = boxKinds[std::clamp(textBox->currentIndex(), 0, 3)];
    look.fill2Hex = textColor2->hex();
    look.boxHex = boxColor1->hex();
    look.box2Hex = boxColor2->hex();
    look.outlineHex = outlineColor->hex();
    look.borderHex = boxBorderColor->hex();
    look.boxOpacity = boxOpacity->value();
    look.corner = boxCorner->value();
    look.padding = boxPadding->value();
    look.outline = outlineWidth->value();
    look.shadow = textShadow->value();
    look.blur = boxBlur->value();
    look.border = boxBorder->value();
    look.boxShadow = boxShadowSlider->value();
    // Frosted glass reads only when the box is see-through and edged.
    const bool toGlass = look.box == ShowTextBox::glass && layer->textLook.box != ShowTextBox::glass;
    // This happens only on the switch to glass, so later edits can choose other values. An opacity
    // of 0.8 with no border becomes 0.18 with a 1.5 border in the light colour; an opacity of 0.3
    // with a border of 2 stays as it is.
    if (toGlass) {
        if (look.boxOpacity > 0.5) look.boxOpacity = 0.18;
        if (look.border < 0.01) {
            look.border = 1.5;
            look.borderHex = "E2E8F0";
        }
    }
    const Size parent = parentSize(desk_, *layer);
    // The new look goes in before the fit, so that the text is fitted with the look it will have.
    // A countdown takes the look without a fit.
    mutateSelected(desk_, store_, [&](ShowGraphic& g) {
        g.textLook = look;
        if (g.kind == ShowGraphicKind::text) ShowTextFitting::fitText(g, parent);
    });
    // The switch to glass may have replaced values the controls still show, so they are all loaded
    // again. Otherwise they already hold the look, and only what is visible or enabled can change.
    if (toGlass)
        loadTextStyle(look);
    else
        refreshTextStyleControls(look);
}

void TextStyleInspector::applyTextPreset() {
    const int item = textPreset->currentIndex();
    const auto preset = ShowTextPresets::fromRawValue(item - 1);
    const auto layer = target();
    // Choosing the menu's title, or having no suitable layer, changes nothing and puts the menu
    // back on its title.
    if (item < 1 || !preset || !layer || !styles(*layer)) {
        textPreset->setCurrentIndex(0);
        return;
    }
    const Size parent = parentSize(desk_, *layer);
    // The order matters: a text layer's spans are synced before the preset changes the layer, and
    // the fit comes last so that it works with the preset's result.
    mutateSelected(desk_, store_, [&](ShowGraphic& g) {
        if (g.kind == ShowGraphicKind::text) g.syncSpans();
        ShowTextPresets::apply(*preset, g);
        if (g.kind == ShowGraphicKind::text) ShowTextFitting::fitText(g, parent);
    });
    // The layer read above is the copy from before the preset, so the look is fetched again.
    // Loading it also returns the preset menu to its title.
    if (const auto now = target()) loadTextStyle(now->textLook);
    desk_.reload();
}

} // namespace korvessa::graphicseditor
