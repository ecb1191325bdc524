#pragma once
// A graphics desk over the graphics store without a canvas or an inspector of its own: it edits
// one scene's layers as the scene editor asks (select, insert, remove, reorder, rename, change,
// pictures, title designs, text presets, backgrounds, stingers) and announces every change before
// making it. It stands in for the graphics editor's desk until that desk exists; the galleries of
// motion backgrounds and transitions are the graphics editor's own and are not offered here.

#include "Korvessa/SceneEditor/GraphicsDesk.hpp"

namespace korvessa {

class ShowGraphicsStore;

class StoreGraphicsDesk final : public GraphicsDesk {
public:
    explicit StoreGraphicsDesk(ShowGraphicsStore& store) : store_(store) {}

    enum class FileKind { picture, movie };
    // Asks the operator for a file; none when cancelled (unset: nothing is asked).
    std::function<std::optional<std::filesystem::path>(FileKind)> pickFile;

    bool isActive() const override { return active_; }
    void setActive(bool active) override { active_ = active; }
    GraphicsCanvasView* canvas() override { return nullptr; }
    QWidget* inspectorView() override { return nullptr; }

    void select(const std::string& id) override;
    void duplicate(const std::string& id) override;
    void restore(const ShowSetGraphics& graphics) override;
    void commitEditing() override {}
    std::vector<ShowGraphic> graphics(const std::string& boxID) override;
    void remove(const std::string& id) override;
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
    void reload() override {}
    void change(const std::string& id, const std::function<void(ShowGraphic&)>& edit) override;
    void setBackground(ShowBackgroundKind kind) override;
    // The galleries are the full graphics desk's: this desk says they are not in this build.
    void openGallery(QWidget*) override { galleryUnavailable(); }
    void openTransitionGallery(QWidget*) override { galleryUnavailable(); }
    std::function<void(const std::string& featureKey)> unavailable;
    void pickSting(bool enter) override;
    void copyBackgroundToAll() override;
    void applyPreset(const std::string& preset) override;
    void setAlign(ShowTextAlign align) override;
    void setMainColor(const std::string& hex) override;
    void setPlateText(const std::string&, const std::string&, const std::string&) override {}

private:
    void galleryUnavailable() const {
        if (unavailable) unavailable("feature.graphicsEditor");
    }
    ShowSetGraphics current() const;
    bool hasLayer(const std::string& id) const;
    void willChange(bool coalesce);
    void edited();
    void selectionChanged();
    std::optional<std::string> importPicked(FileKind kind);
    // `box` (fractions of the stage or of the container `boxID`), moved up clear of the layers
    // already there; `box` itself when no free place is found above them.
    Rect freePlace(Rect box, const std::string& boxID) const;

    ShowGraphicsStore& store_;
    bool active_ = false;
};

} // namespace korvessa
