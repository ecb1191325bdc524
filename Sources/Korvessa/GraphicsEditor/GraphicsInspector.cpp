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

#include <QVBoxLayout>

namespace korvessa::graphicseditor {

GraphicsInspector::GraphicsInspector(GraphicsDesk& desk, ShowGraphicsStore& store, QWidget* parent) : QWidget(parent), desk_(desk) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(10);
    plate = new PlateInspector(desk, this);
    stack->addWidget(plate);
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
    background = new BackgroundInspector(desk, store, this);
    stack->addWidget(background);
    transition = new TransitionInspector(desk, store, this);
    stack->addWidget(transition);
    package = new PackagePanel(store, this);
    stack->addWidget(package);
    stack->addStretch(1);
    load();
}

void GraphicsInspector::load() {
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

void GraphicsInspector::applyLanguage() {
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

} // namespace korvessa::graphicseditor
