#include "Korvessa/GraphicsEditor/GraphicsInspector.hpp"

#include "Korvessa/GraphicsEditor/BackgroundInspector.hpp"
#include "Korvessa/GraphicsEditor/CountdownInspector.hpp"
#include "Korvessa/GraphicsEditor/LayerTextInspector.hpp"
#include "Korvessa/GraphicsEditor/MotionImageInspector.hpp"
#include "Korvessa/GraphicsEditor/RotationInspector.hpp"
#include "Korvessa/GraphicsEditor/TextStyleInspector.hpp"
#include "Korvessa/GraphicsEditor/TransitionInspector.hpp"

#include <QVBoxLayout>

namespace korvessa::graphicseditor {

GraphicsInspector::GraphicsInspector(GraphicsDesk& desk, ShowGraphicsStore& store, QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(10);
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
    stack->addStretch(1);
    load();
}

void GraphicsInspector::load() {
    rotation->load();
    motion->load();
    layerText->load();
    textStyle->load();
    countdown->load();
    background->load();
    transition->load();
}

void GraphicsInspector::applyLanguage() {
    rotation->applyLanguage();
    motion->applyLanguage();
    layerText->applyLanguage();
    textStyle->applyLanguage();
    countdown->applyLanguage();
    background->applyLanguage();
    transition->applyLanguage();
}

} // namespace korvessa::graphicseditor
