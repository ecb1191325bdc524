// The desk's galleries: the background and transition pictures in a popup beside the inspector,
// their picks going through the inspector's own operations.

#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"

#include "Korvessa/GraphicsEditor/BackgroundInspector.hpp"
#include "Korvessa/GraphicsEditor/GalleryTiles.hpp"
#include "Korvessa/GraphicsEditor/GraphicsInspector.hpp"
#include "Korvessa/GraphicsEditor/TransitionInspector.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/GraphicsRender/ShowCustomShaderStore.hpp"

#include <QPushButton>

#include <algorithm>

namespace korvessa::graphicseditor {
namespace {
QWidget* anchorFor(QWidget* sender, QWidget* fallback, QWidget* canvas) {
    if (sender) return sender;
    return fallback ? fallback : canvas;
}
} // namespace

QWidget* GraphicsDesk::gallery() const { return gallery_ ? gallery_->parentWidget() ? gallery_.data() : nullptr : nullptr; }
QWidget* GraphicsDesk::transitionGallery() const { return transitionGallery_; }

void GraphicsDesk::openGallery(QWidget* sender) {
    if (gallery_ && gallery_->isVisible()) {
        gallery_->window()->close();
        return;
    }
    BackgroundInspector& section = *inspector().background;
    auto* view = new BackgroundGalleryView(current().background);
    const LifetimeGuard::Token alive = lifetime_.token();
    view->onPick = [this, alive](std::optional<ShowMotionPreset> preset, std::optional<ShowPalette> palette) {
        if (!alive) return;
        if (palette) inspector().background->applyPalette(*palette, preset);
        else if (preset) {
            inspector().background->setBackgroundMotion(*preset);
            reload();
        }
    };
    view->onCustom = [this, alive](const std::string& file) {
        if (alive) inspector().background->setBackgroundCustom(file);
    };
    view->onImport = [this, alive] {
        if (!alive) return;
        // The new shader's tile shows at the next opening.
        if (gallery_) gallery_->window()->close();
        inspector().background->importShader();
    };
    view->onPrompt = [this, alive] {
        if (alive) inspector().background->copyShaderPrompt();
    };
    // The removal asks first; the store's change notice then takes the tile away.
    view->onRemove = [this, alive](const std::string& file) {
        if (alive) inspector().background->removeShader(file);
    };
    auto* popover = new GalleryPopover(view, anchorFor(sender, section.galleryButton, canvas_));
    gallery_ = view;
    popover->show();
}

void GraphicsDesk::openTransitionGallery(QWidget* sender) {
    if (transitionGallery_ && transitionGallery_->isVisible()) {
        transitionGallery_->window()->close();
        return;
    }
    TransitionInspector& section = *inspector().transition;
    auto* view = new TransitionGalleryView(current().transition.value_or(TransitionInspector::defaults()));
    const LifetimeGuard::Token alive = lifetime_.token();
    view->onPick = [this, alive](const ShowTransitionStyle& style) {
        if (alive) inspector().transition->setTransitionStyle(style);
    };
    view->onImport = [this, alive] {
        if (!alive) return;
        if (transitionGallery_) transitionGallery_->window()->close();
        inspector().transition->importTransition();
    };
    view->onPrompt = [this, alive] {
        if (alive) inspector().transition->copyTransitionPrompt();
    };
    view->onRemove = [this, alive](const std::string& file) {
        if (alive) inspector().transition->removeTransitionShader(file);
    };
    auto* popover = new GalleryPopover(view, anchorFor(sender, section.transitionGallery, canvas_));
    transitionGallery_ = view;
    popover->show();
}

void GraphicsDesk::playSting() { store_.replayStinger(setID, onAir); }

} // namespace korvessa::graphicseditor
