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
// Takes the first non-null of the three, so the popup still has something to hang on when the call
// has no sender and the section has no button.
QWidget* anchorFor(QWidget* sender, QWidget* fallback, QWidget* canvas) {
    if (sender) return sender;
    return fallback ? fallback : canvas;
}
} // namespace

// Hands the view out only while it sits inside a parent widget; a view without a parent counts as
// no gallery, the same as an empty pointer.
QWidget* GraphicsDesk::gallery() const { return gallery_ ? gallery_->parentWidget() ? gallery_.data() : nullptr : nullptr; }
QWidget* GraphicsDesk::transitionGallery() const { return transitionGallery_; }

// Works as a toggle: a call while the gallery is visible closes its window and builds nothing.
// Otherwise a new view is made from the scene's current background, wired, put in a popover and
// shown.
void GraphicsDesk::openGallery(QWidget* sender) {
    if (gallery_ && gallery_->isVisible()) {
        gallery_->window()->close();
        return;
    }
    BackgroundInspector& section = *inspector().background;
    auto* view = new BackgroundGalleryView(current().background);
    // The gallery shown before is closed, and goes with its window.
    galleryLinks_.clear();
    // A palette takes precedence and carries the preset along, which may be empty. A preset alone
    // sets just the motion and then reloads the desk. A pick with neither changes nothing. The
    // section is looked up again through inspector() at each pick instead of being captured.
    galleryLinks_ += view->onPick.connect([this](std::optional<ShowMotionPreset> preset, std::optional<ShowPalette> palette) {
        if (palette) inspector().background->applyPalette(*palette, preset);
        else if (preset) {
            inspector().background->setBackgroundMotion(*preset);
            reload();
        }
    });
    galleryLinks_ += view->onCustom.connect([this](const std::string& file) { inspector().background->setBackgroundCustom(file); });
    galleryLinks_ += view->onImport.connect([this] {
        // The new shader's tile shows at the next opening.
        if (gallery_) gallery_->window()->close();
        inspector().background->importShader();
    });
    galleryLinks_ += view->onPrompt.connect([this] { inspector().background->copyShaderPrompt(); });
    // The removal asks first; the store's change notice then takes the tile away.
    galleryLinks_ += view->onRemove.connect([this](const std::string& file) { inspector().background->removeShader(file); });
    auto* popover = new GalleryPopover(view, anchorFor(sender, section.galleryButton, canvas_));
    // Stored before the popover shows, because both the toggle test above and the import handler
    // find the open window through this pointer.
    gallery_ = view;
    popover->show();
}

// The same toggle for the transition pictures, with its own view pointer and its own links, so
// opening one gallery leaves the other's wiring alone.
void GraphicsDesk::openTransitionGallery(QWidget* sender) {
    if (transitionGallery_ && transitionGallery_->isVisible()) {
        transitionGallery_->window()->close();
        return;
    }
    TransitionInspector& section = *inspector().transition;
    // A scene without a transition opens the gallery on the inspector's defaults, so the view has
    // a style to start from.
    auto* view = new TransitionGalleryView(current().transition.value_or(TransitionInspector::defaults()));
    // Cleared before the new view is wired, so the collection holds the links of one view at a
    // time.
    transitionGalleryLinks_.clear();
    transitionGalleryLinks_ +=
        view->onPick.connect([this](const ShowTransitionStyle& style) { inspector().transition->setTransitionStyle(style); });
    transitionGalleryLinks_ += view->onImport.connect([this] {
        if (transitionGallery_) transitionGallery_->window()->close();
        inspector().transition->importTransition();
    });
    transitionGalleryLinks_ += view->onPrompt.connect([this] { inspector().transition->copyTransitionPrompt(); });
    transitionGalleryLinks_ +=
        view->onRemove.connect([this](const std::string& file) { inspector().transition->removeTransitionShader(file); });
    auto* popover = new GalleryPopover(view, anchorFor(sender, section.transitionGallery, canvas_));
    transitionGallery_ = view;
    popover->show();
}

void GraphicsDesk::playSting() { store_.replayStinger(setID, onAir); }

} // namespace korvessa::graphicseditor
