/*
 * Builds the inspector's column of sections and keeps it in step with the desk's selection. The
 * constructor creates the sections once and ends with a load; later loads refill the same widgets
 * and switch the headings and the package panel on or off. The selection is read from the desk and
 * the layer from the store on every load, so no copy of either is kept here apart from the layer's
 * title. That title is held in full because the label shows a shortened form that depends on the
 * width.
 */
#include "Korvessa/GraphicsEditor/GraphicsInspector.hpp"

#include "Korvessa/GraphicsEditor/BackgroundInspector.hpp"
#include "Korvessa/GraphicsEditor/CountdownInspector.hpp"
#include "Korvessa/GraphicsEditor/LayerTextInspector.hpp"
#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/GraphicsEditor/MotionImageInspector.hpp"
#include "Korvessa/GraphicsEditor/PackagePanel.hpp"
#include "Korvessa/GraphicsEditor/PlateInspector.hpp"
#include "Korvessa/GraphicsEditor/RotationInspector.hpp"
#include "Korvessa/GraphicsEditor/TextStyleInspector.hpp"
#include "Korvessa/GraphicsEditor/TransitionInspector.hpp"

#include "Korvessa/GraphicsEditor/InspectorKit.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Graphics/ShowTextFitting.hpp"
#include "KorvessaCore/People/SceneNameplates.hpp"

#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace korvessa::graphicseditor {

// The order of the addWidget calls is the order on screen. Each widget has this one as its parent
// and is destroyed with it.
GraphicsInspector::GraphicsInspector(GraphicsDesk& desk, ShowGraphicsStore& store, QWidget* parent)
    : QWidget(parent), desk_(desk), store_(store) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(10);
    plate = new PlateInspector(desk, this);
    stack->addWidget(plate);
    layerHeading = heading("graphics.layer", this);
    stack->addWidget(layerHeading);
    layerKind = new QLabel(this);
    QFont kindFont = layerKind->font();
    kindFont.setPointSize(15);
    kindFont.setWeight(QFont::DemiBold);
    layerKind->setFont(kindFont);
    // The label's width hint is ignored, so a long layer title is shortened instead of forcing the
    // inspector wider.
    layerKind->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stack->addWidget(layerKind);
    rotation = new RotationInspector(desk, store, this);
    stack->addWidget(rotation);
    motion = new MotionImageInspector(desk, store, this);
    stack->addWidget(motion);
    layerText = new LayerTextInspector(desk, store, this);
    stack->addWidget(layerText);
    textStyle = new TextStyleInspector(desk, store, this);
    stack->addWidget(textStyle);
    countdown = new CountdownInspector(desk, store, this);
    stack->addWidget(countdown);
    backgroundHeading = heading("graphics.background", this);
    stack->addWidget(backgroundHeading);
    background = new BackgroundInspector(desk, store, this);
    stack->addWidget(background);
    transition = new TransitionInspector(desk, store, this);
    stack->addWidget(transition);
    package = new PackagePanel(store, this);
    stack->addWidget(package);
    // Takes up the spare height, so the sections stay together at the top.
    stack->addStretch(1);
    // Has to come last, since load uses every section and label made above.
    load();
}

void GraphicsInspector::load() {
    // The layer's own section starts with its heading and its kind; with nothing selected the
    // background's section shows under its heading.
    std::optional<ShowGraphic> layer;
    // An empty selection matches nothing, even a layer whose id is empty. The layer is copied out
    // of the store's list, so it stays usable after the loop.
    for (const ShowGraphic& g : store_.graphics(desk_.setID).overlays)
        if (!desk_.selectedID.empty() && g.id == desk_.selectedID) layer = g;
    layerHeading->setVisible(layer.has_value());
    layerKind->setVisible(layer.has_value());
    layerKindText_ = layer ? QString::fromStdString(ShowTextFitting::layerTitle(*layer)) : QString();
    // The width can still be tiny before the first layout, so the title is fitted to at least 40
    // pixels.
    layerKind->setText(layerKind->fontMetrics().elidedText(layerKindText_, Qt::ElideRight, std::max(layerKind->width(), 40)));
    // Shown with nothing selected, and also when the selected id belongs to neither a layer of
    // this set nor a nameplate, such as the id of a layer that has been removed.
    backgroundHeading->setVisible(desk_.selectedID.empty() || (!layer && !SceneNameplates::plateOwner(desk_.selectedID)));
    // All sections are loaded whatever is selected; showing or hiding them is not done here.
    plate->load();
    rotation->load();
    motion->load();
    layerText->load();
    textStyle->load();
    countdown->load();
    background->load();
    transition->load();
    // The package shows with the background, for the scene itself; it follows the store either way.
    package->setID = desk_.setID;
    package->refresh();
    package->setVisible(desk_.selectedID.empty());
}

// relabel reaches every keyed label below this widget, including those inside the sections. The
// sections then renew the texts that carry no key. The layer's title has no key either and is
// written by load.
void GraphicsInspector::applyLanguage() {
    relabel(this);
    plate->applyLanguage();
    package->applyLanguage();
    rotation->applyLanguage();
    motion->applyLanguage();
    layerText->applyLanguage();
    textStyle->applyLanguage();
    countdown->applyLanguage();
    background->applyLanguage();
    transition->applyLanguage();
}

// Shortens the title again from the full text, so letters cut off at a narrow width come back when
// the inspector grows. The store is not read.
void GraphicsInspector::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layerKind->setText(layerKind->fontMetrics().elidedText(layerKindText_, Qt::ElideRight, std::max(layerKind->width(), 40)));
}

} // namespace korvessa::graphicseditor
