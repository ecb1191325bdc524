/*
 * Shows and edits how the selected overlay enters, leaves, is emphasised and blends, and for
 * pictures also the mask, border, shadow, crop and key. Lists are filled from the enums' own name
 * tables, so a row number doubles as an enum value, except in the exit list, which is shifted by
 * one. Motion and picture edits each save their whole group through write(), which then updates
 * the visible rows from the stored layer. loading_ keeps the savers quiet while load() fills the
 * controls.
 */
#include "Korvessa/GraphicsEditor/MotionImageInspector.hpp"

#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/GraphicsEditor/InspectorKit.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsMotion.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvessa::graphicseditor {
namespace {

// Taken from the name table, so a new enum case reaches the lists and the range checks together.
template <typename Enum> constexpr int caseCount() { return static_cast<int>(EnumNames<Enum>::names.size()); }

template <typename Enum> Enum caseAt(const QComboBox* popup, int offset = 0) {
    // The clamp turns an empty choice, row -1, into the first case and keeps any other row within
    // the enum.
    return static_cast<Enum>(std::clamp(popup->currentIndex() - offset, 0, caseCount<Enum>() - 1));
}

// Replaces the items with "<prefix><case>" texts, keeping the chosen index.
template <typename Enum> void fillCases(QComboBox* popup, const char* prefix, std::optional<const char*> first = std::nullopt) {
    const QSignalBlocker quiet(popup);
    // An empty list gives -1 here, which the clamp at the end turns into row 0, so the first fill
    // selects the first row and a later one keeps the user's choice.
    const int was = popup->currentIndex();
    popup->clear();
    if (first) popup->addItem(qs(L10n::t(*first)));
    // The key is the prefix plus the case's name, so each case needs a translation under that key.
    for (std::string_view name : EnumNames<Enum>::names) popup->addItem(qs(L10n::t(std::string(prefix) + std::string(name))));
    popup->setCurrentIndex(std::clamp(was, 0, popup->count() - 1));
}

} // namespace

// Turns the amounts cut from the four edges into the visible rectangle, as fractions of the
// picture with y counted from the bottom. Cutting 0.1 left, 0.2 right, 0.3 top and 0.1 bottom
// gives x 0.1, y 0.1, width 0.7 and height 0.6.
Rect MotionImageInspector::crop(double left, double right, double top, double bottom) {
    // The floor of 0.05 keeps the rectangle from becoming empty or negative. Two opposite sliders
    // at their end of 0.45 still leave 0.1, so it matters only for larger cuts.
    return {left, bottom, std::max(0.05, 1 - left - right), std::max(0.05, 1 - bottom - top)};
}

// Creates the controls, arranges them in rows and connects them last, so that filling the lists
// and setting first values saves nothing. Rows that come and go with the layer are kept as members
// for refreshMotionAndImage.
MotionImageInspector::MotionImageInspector(GraphicsDesk& desk, ShowGraphicsStore& store, QWidget* parent)
    : QWidget(parent), desk_(desk), store_(store) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    motionPopup = smallPopup(this);
    exitPopup = smallPopup(this);
    easePopup = smallPopup(this);
    emphasisPopup = smallPopup(this);
    blendPopup = smallPopup(this);
    maskPopup = smallPopup(this);
    keyPopup = smallPopup(this);
    motionTime = new ValueSlider(0.2, 1.5, this);
    motionDelay = new ValueSlider(0, 1.5, this);
    emphasisEvery = new ValueSlider(3, 30, this);
    imageCorner = new ValueSlider(0, 200, this);
    imageBorder = new ValueSlider(0, 24, this);
    imageShadow = new ValueSlider(0, 1, this);
    cropLeft = new ValueSlider(0, 0.45, this);
    cropRight = new ValueSlider(0, 0.45, this);
    cropTop = new ValueSlider(0, 0.45, this);
    cropBottom = new ValueSlider(0, 0.45, this);
    keyStrength = new ValueSlider(0, 1, this);
    layerOpacity = new ValueSlider(0, 1, this);
    layerOpacity->setValue(1);
    imageBorderColor = new ColorWell(this);
    imageBorderColor->setFixedWidth(44);
    textLagCheck = new QCheckBox(this);
    QFont small = textLagCheck->font();
    small.setPointSize(11);
    textLagCheck->setFont(small);
    rehearse = new QPushButton(this);

    layerOpacityRow_ = labelled("graphics.opacity", layerOpacity, this);
    stack->addWidget(layerOpacityRow_);
    stack->addWidget(caption("graphics.motionHead", this));
    stack->addWidget(sideBySide(this, {motionPopup, rehearse}));
    motionTimeRow_ = labelled("graphics.motionTime", motionTime, this);
    exitRow_ = sideBySide(this, {caption("graphics.exitMotion", this), exitPopup});
    easeRow_ = sideBySide(this, {caption("graphics.ease", this), easePopup});
    delayRow_ = labelled("graphics.motionDelay", motionDelay, this);
    everyRow_ = labelled("graphics.emphasisEvery", emphasisEvery, this);
    for (QWidget* w : {motionTimeRow_, exitRow_, easeRow_, delayRow_}) stack->addWidget(w);
    stack->addWidget(textLagCheck);
    stack->addWidget(caption("graphics.emphasisHead", this));
    stack->addWidget(emphasisPopup);
    stack->addWidget(everyRow_);
    stack->addWidget(sideBySide(this, {caption("graphics.blend", this), blendPopup}));

    // The picture controls share one panel, so a single call hides them all for other kinds of
    // layer.
    imageStylePanel = new QWidget(this);
    auto* panel = new QVBoxLayout(imageStylePanel);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(6);
    panel->addWidget(caption("graphics.imageStyle", imageStylePanel));
    // The list was created as a child of the inspector; it moves into the panel so that it is
    // hidden along with it.
    maskPopup->setParent(imageStylePanel);
    panel->addWidget(maskPopup);
    cornerRow_ = labelled("graphics.corner", imageCorner, imageStylePanel);
    borderRow_ = sideBySide(imageStylePanel, {labelled("graphics.border", imageBorder, imageStylePanel), imageBorderColor});
    shadowRow_ = labelled("graphics.shadow", imageShadow, imageStylePanel);
    cropCaption_ = caption("graphics.crop", imageStylePanel);
    cropRow1_ = sideBySide(imageStylePanel, {labelled("crop.left", cropLeft, imageStylePanel), labelled("crop.right", cropRight, imageStylePanel)});
    cropRow2_ = sideBySide(imageStylePanel, {labelled("crop.top", cropTop, imageStylePanel), labelled("crop.bottom", cropBottom, imageStylePanel)});
    keyStrengthRow_ = labelled("graphics.keyStrength", keyStrength, imageStylePanel);
    for (QWidget* w : {cornerRow_, borderRow_, shadowRow_, cropCaption_, cropRow1_, cropRow2_}) panel->addWidget(w);
    panel->addWidget(caption("graphics.key", imageStylePanel));
    keyPopup->setParent(imageStylePanel);
    panel->addWidget(keyPopup);
    panel->addWidget(keyStrengthRow_);
    stack->addWidget(imageStylePanel);
    fillTitles();

    // These four lists save and then play the result, while the blend list, the sliders and the
    // text lag box below only save.
    for (QComboBox* popup : {motionPopup, exitPopup, easePopup, emphasisPopup})
        connect(popup, &QComboBox::activated, this, [this] { pickMotion(); });
    connect(blendPopup, &QComboBox::activated, this, [this] { changeMotion(); });
    for (ValueSlider* slider : {motionTime, motionDelay, emphasisEvery})
        controlLinks_ += slider->onChange.connect([this] { changeMotion(); });
    // clicked comes from the user and not from setChecked, so load() can set the box without a
    // save.
    connect(textLagCheck, &QCheckBox::clicked, this, [this] { changeMotion(); });
    connect(rehearse, &QPushButton::clicked, this, [this] { rehearseMotion(); });
    for (QComboBox* popup : {maskPopup, keyPopup}) connect(popup, &QComboBox::activated, this, [this] { changeImageLook(); });
    for (ValueSlider* slider : {imageCorner, imageBorder, imageShadow, cropLeft, cropRight, cropTop, cropBottom, keyStrength})
        controlLinks_ += slider->onChange.connect([this] { changeImageLook(); });
    controlLinks_ += imageBorderColor->onChange.connect([this] { changeImageLook(); });
    controlLinks_ += layerOpacity->onChange.connect([this] { changeLayerOpacity(); });
}

void MotionImageInspector::fillTitles() {
    fillCases<ShowGraphicMotion>(motionPopup, "motion.");
    // The extra first row stands for a layer with no exit motion of its own and pushes each motion
    // down by one row. load() adds that 1 and changeMotion takes it off again.
    fillCases<ShowGraphicMotion>(exitPopup, "motion.", "graphics.exitSame");
    fillCases<ShowEase>(easePopup, "ease.");
    fillCases<ShowEmphasis>(emphasisPopup, "emphasis.");
    fillCases<ShowBlendMode>(blendPopup, "blend.");
    fillCases<ShowImageMask>(maskPopup, "mask.");
    fillCases<ShowKeyMode>(keyPopup, "key.");
    textLagCheck->setText(qs(L10n::t("graphics.textLag")));
    rehearse->setText(qs(L10n::t("graphics.rehearse")));
}

// No reload is needed: refilling keeps each list's chosen row, and no other value here depends on
// the language.
void MotionImageInspector::applyLanguage() {
    fillTitles();
    relabel(this);
}

// Reads the store anew on each call, so after an edit it returns the layer as it was saved. The
// result is a copy, or nullopt without a matching selection.
std::optional<ShowGraphic> MotionImageInspector::target() const {
    if (desk_.selectedID.empty()) return std::nullopt;
    for (const ShowGraphic& g : store_.graphics(desk_.setID).overlays)
        if (g.id == desk_.selectedID) return g;
    return std::nullopt;
}

// Fills the controls from the selected layer, or hides the inspector if there is none.
void MotionImageInspector::load() {
    const auto layer = target();
    setVisible(layer.has_value());
    if (!layer) return;
    loading_ = true;
    motionPopup->setCurrentIndex(static_cast<int>(layer->animation));
    // No exit motion gives row 0; the motion with value 3 gives row 4.
    exitPopup->setCurrentIndex(layer->exitAnimation ? 1 + static_cast<int>(*layer->exitAnimation) : 0);
    easePopup->setCurrentIndex(static_cast<int>(layer->ease));
    emphasisPopup->setCurrentIndex(static_cast<int>(layer->emphasis));
    blendPopup->setCurrentIndex(static_cast<int>(layer->blend));
    maskPopup->setCurrentIndex(static_cast<int>(layer->mask));
    keyPopup->setCurrentIndex(static_cast<int>(layer->key));
    motionTime->setValue(layer->motionSeconds);
    motionDelay->setValue(layer->motionDelay);
    emphasisEvery->setValue(layer->emphasisEvery);
    imageCorner->setValue(layer->corner);
    imageBorder->setValue(layer->border);
    imageShadow->setValue(layer->dropShadow);
    keyStrength->setValue(layer->keyStrength);
    cropLeft->setValue(layer->crop.x);
    // The reverse of crop(): with x 0.1 and width 0.7 the right cut is 0.2. The top follows the
    // same way from y and height, as y itself is the bottom cut.
    cropRight->setValue(1 - (layer->crop.x + layer->crop.width));
    cropBottom->setValue(layer->crop.y);
    cropTop->setValue(1 - (layer->crop.y + layer->crop.height));
    textLagCheck->setChecked(layer->textLag);
    imageBorderColor->setHex(layer->borderHex);
    layerOpacity->setValue(layer->opacity);
    // The opacity of pictures and logo bugs; text has its own in its style.
    layerOpacityRow_->setVisible(layer->kind == ShowGraphicKind::image ||
                                 (layer->kind == ShowGraphicKind::widget && layer->widget == ShowWidgetKind::logoBug));
    // Lowered before the refresh, which only shows, hides and enables controls and changes none of
    // their values.
    loading_ = false;
    refreshMotionAndImage(*layer);
}

// Shows the rows that have an effect on the given layer. It must run after each load and each
// saved edit, because one choice can bring in or remove other rows, as picking a motion brings in
// its time, exit, ease and delay.
void MotionImageInspector::refreshMotionAndImage(const ShowGraphic& layer) {
    const bool enters = layer.animation != ShowGraphicMotion::none;
    for (QWidget* w : {motionTimeRow_, exitRow_, easeRow_, delayRow_}) w->setVisible(enters);
    // The interval matters only for an emphasis that repeats with pauses; a continuous one has
    // none.
    everyRow_->setVisible(layer.emphasis != ShowEmphasis::none && !isContinuous(layer.emphasis));
    // The same condition that rehearseMotion checks, so the button is enabled just when there is
    // something to play.
    rehearse->setEnabled(enters || layer.emphasis != ShowEmphasis::none);
    // The text lag needs an entry motion and a text layer with a box behind it, so it is hidden if
    // any of these is absent.
    textLagCheck->setVisible(enters && layer.kind == ShowGraphicKind::text && layer.textLook.box != ShowTextBox::none);
    const bool video = layer.isVideo();
    // A video keeps only the key controls of the picture panel. The corner row needs a rounded
    // mask as well.
    for (QWidget* w : {static_cast<QWidget*>(maskPopup), borderRow_, shadowRow_, cropCaption_, cropRow1_, cropRow2_}) w->setVisible(!video);
    cornerRow_->setVisible(!video && layer.mask == ShowImageMask::rounded);
    // A border of practically zero width has no colour to choose, so the well is disabled but
    // stays in view.
    imageBorderColor->setEnabled(layer.border > 0.01);
    keyStrengthRow_->setVisible(layer.key != ShowKeyMode::none);
    imageStylePanel->setVisible(layer.kind == ShowGraphicKind::image);
}

// The common path for motion and picture edits. If mutateSelected reports failure, neither the
// desk nor the rows are updated.
void MotionImageInspector::write(const std::function<void(ShowGraphic&)>& edit) {
    if (mutateSelected(desk_, store_, edit)) {
        if (desk_.isActive()) desk_.syncPulse();
        // The layer is fetched again because the edit changed the store and not any copy held
        // here; the rows must follow the new values.
        if (const auto layer = target()) refreshMotionAndImage(*layer);
    }
}

// Saves the nine motion, emphasis and blend values together. Hidden controls are written too,
// which is harmless to the layer because load() filled them from it.
void MotionImageInspector::changeMotion() {
    if (loading_) return;
    const auto enter = caseAt<ShowGraphicMotion>(motionPopup);
    const auto blend = caseAt<ShowBlendMode>(blendPopup);
    const auto ease = caseAt<ShowEase>(easePopup);
    const auto emphasis = caseAt<ShowEmphasis>(emphasisPopup);
    const int exitIndex = exitPopup->currentIndex();
    std::optional<ShowGraphicMotion> exit;
    // Row 0 and an empty list leave the exit unset; row 1 is the first motion, value 0.
    if (exitIndex >= 1 && exitIndex <= caseCount<ShowGraphicMotion>()) exit = static_cast<ShowGraphicMotion>(exitIndex - 1);
    const double seconds = motionTime->value(), delay = motionDelay->value(), every = emphasisEvery->value();
    const bool lag = textLagCheck->isChecked();
    write([&](ShowGraphic& g) {
        g.animation = enter;
        g.motionSeconds = seconds;
        g.exitAnimation = exit;
        g.ease = ease;
        g.motionDelay = delay;
        g.emphasis = emphasis;
        g.emphasisEvery = every;
        g.textLag = lag;
        g.blend = blend;
    });
}

// Saving has to come first: the rehearsal reads the layer from the store and would otherwise play
// the former motion.
void MotionImageInspector::pickMotion() {
    changeMotion();
    rehearseMotion();
}

// Plays the stored motion or emphasis of the selected layer, and does nothing when it has neither.
// The preview is captured only after the rehearsal has begun, and only on an active desk.
void MotionImageInspector::rehearseMotion() {
    const auto layer = target();
    if (!layer || (layer->animation == ShowGraphicMotion::none && layer->emphasis == ShowEmphasis::none)) return;
    store_.rehearse(layer->id);
    if (desk_.isActive()) desk_.view().capturePreview();
}

// Saves the whole picture look in one edit. The four crop sliders become one rectangle through
// crop(), so moving one of them also rewrites the other three cuts from their sliders.
void MotionImageInspector::changeImageLook() {
    if (loading_) return;
    const auto mask = caseAt<ShowImageMask>(maskPopup);
    const auto key = caseAt<ShowKeyMode>(keyPopup);
    const Rect visible = crop(cropLeft->value(), cropRight->value(), cropTop->value(), cropBottom->value());
    const double corner = imageCorner->value(), border = imageBorder->value(), shadow = imageShadow->value(), tolerance = keyStrength->value();
    const std::string borderHex = imageBorderColor->hex();
    write([&](ShowGraphic& g) {
        g.mask = mask;
        g.corner = corner;
        g.border = border;
        g.dropShadow = shadow;
        g.keyStrength = tolerance;
        g.borderHex = borderHex;
        g.key = key;
        g.crop = visible;
    });
}

// Opacity skips write() because no row's visibility depends on it, so there is nothing to refresh
// after the edit.
void MotionImageInspector::changeLayerOpacity() {
    if (loading_) return;
    const double opacity = layerOpacity->value();
    mutateSelected(desk_, store_, [opacity](ShowGraphic& g) { g.opacity = opacity; });
}

} // namespace korvessa::graphicseditor
