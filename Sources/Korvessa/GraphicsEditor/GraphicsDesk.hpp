#pragma once
// The graphics editor's desk: it edits one scene's on-air graphics through the graphics store
// (select, insert, remove, reorder, rename, change, pictures, title designs, text presets,
// backgrounds, stingers), owns the editing canvas and keeps it loaded from the store, and runs a
// 30 Hz pulse while the editor is open so that moving layers stay live there. Every change is
// announced before it is made. One desk lives for the whole process. Main thread.

#include "Korvessa/GraphicsEditor/GraphicsCanvasView.hpp"
#include "Korvessa/SceneEditor/GraphicsDesk.hpp"

#include <QPointer>

#include <memory>

class QTimer;

namespace korvessa {
class ShowGraphicsStore;
}

namespace korvessa::graphicseditor {

class GraphicsInspector;

// Whether the pulse's tick `tick` refreshes the canvas: ten times a second with a countdown
// showing, once a second for other timed layers over a still background, fifteen times a second
// over an animated background picture.
bool pulseRefreshes(int tick, bool refreshWanted, bool countdownVisible, bool animatedBackground);

class GraphicsDesk final : public korvessa::GraphicsDesk {
public:
    explicit GraphicsDesk(ShowGraphicsStore& store);
    ~GraphicsDesk() override;

    enum class FileKind { picture, movie, sound, shader };
    // Asks the operator for a file; none when cancelled (unset: nothing is asked).
    std::function<std::optional<std::filesystem::path>(FileKind)> pickFile;
    // Says that a part of the editor is not in this build (the galleries).
    std::function<void(const std::string& featureKey)> unavailable;

    bool isActive() const override { return active_; }
    void setActive(bool active) override;
    korvessa::GraphicsCanvasView* canvas() override { return &view(); }
    GraphicsCanvasView& view();
    QWidget* inspectorView() override;
    GraphicsInspector& inspector();

    void select(const std::string& id) override;
    void duplicate(const std::string& id) override;
    void restore(const ShowSetGraphics& graphics) override;
    void commitEditing() override {}
    std::vector<ShowGraphic> graphics(const std::string& boxID) override;
    void remove(const std::string& id) override;
    void remove(const std::vector<std::string>& ids);
    // Adds one layer on top of the others and selects it.
    void append(const ShowGraphic& layer);
    // The desk's own copy of one layer (never the system clipboard), pasted as a new layer.
    void copySelection();
    void paste();
    bool holdsCopy() const { return clipboard_.has_value(); }
    void toggleVisible(const std::string& id);
    void toggleLock(const std::string& id);
    // One edit of the selected layer, merged with the one before it in the undo history.
    void mutate(const std::function<void(ShowGraphic&)>& edit);
    void insert(const std::vector<ShowGraphic>& layers, bool select) override;
    void dropPictures(const std::vector<std::filesystem::path>& files, Point at) override;
    void addText() override;
    void addImageOverlay() override;
    void addTemplate(const std::string& design) override;
    void addWidget(ShowWidgetKind kind) override;
    void toggleHideAll() override;
    std::vector<std::string> stackOrder() override;
    void reorder(const std::vector<std::string>& ids) override;
    void arrange(const std::string& id, int step) override;
    void rename(const std::string& id, const std::string& name) override;
    void reload() override;
    void change(const std::string& id, const std::function<void(ShowGraphic&)>& edit) override;
    void setBackground(ShowBackgroundKind kind) override;
    void openGallery(QWidget*) override { galleryUnavailable(); }
    void openTransitionGallery(QWidget*) override { galleryUnavailable(); }
    void pickSting(bool enter) override;
    void copyBackgroundToAll() override;
    void applyPreset(const std::string& preset) override;
    void setAlign(ShowTextAlign align) override;
    void setMainColor(const std::string& hex) override;
    void setPlateText(const std::string&, const std::string&, const std::string&) override {}

    // Starts or stops the pulse to match `isActive`.
    void syncPulse();
    bool pulsing() const { return pulse_ != nullptr; }
    int pulseTick() const { return pulseTick_; }
    // Moving text on the canvas: a visible layer that flows or a ticker.
    bool needsLivePreview() const;
    // One tick of the pulse (the timer's; tests drive it directly).
    void tick();

private:
    void galleryUnavailable() const {
        if (unavailable) unavailable("feature.graphicsGalleries");
    }
    void wireCanvas();
    void refreshCanvas();
    // A layer's new place from the canvas: part of a gesture whose step was announced at its start.
    void place(const std::string& id, const std::optional<std::string>& boxID, const Rect& norm);
    ShowSetGraphics current() const;
    bool hasLayer(const std::string& id) const;
    void willChange(bool coalesce);
    void edited();
    void structuralFinish();
    void afterChange();
    void selectionChanged();
    std::optional<std::string> importPicked(FileKind kind);
    // `box` (fractions of the stage or of the container `boxID`), moved up clear of the layers
    // already there; `box` itself when no free place is found above them.
    Rect freePlace(Rect box, const std::string& boxID) const;
    // The selected box when it is one of `boxes`, and the pixels of it (of the picture without it).
    const ShowContainer* referenceBox() const;
    Size referenceSize() const;
    // Moves a layer placed in picture fractions into the selected box, where it stays on screen.
    bool attachToSelectedBox(ShowGraphic& layer) const;

    ShowGraphicsStore& store_;
    QPointer<GraphicsCanvasView> canvas_;
    QPointer<GraphicsInspector> inspector_;
    QTimer* pulse_ = nullptr;
    int pulseTick_ = 0;
    bool active_ = false;
    bool reloading_ = false;
    std::optional<ShowGraphic> clipboard_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace korvessa::graphicseditor
