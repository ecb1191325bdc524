#pragma once
// What the scene editor needs of the graphics editor: the desk that edits one scene's on-air
// graphics and the canvas it draws them on. The graphics editor implements both; the editor
// works without a desk (boxes only) and with any desk that keeps these contracts. Main thread.

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"
#include "Platform/Signal.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QMouseEvent;
class QWidget;

namespace korvessa {

class GraphicsCanvasView {
public:
    virtual ~GraphicsCanvasView() = default;

    std::string selectedID;
    std::string editingID;
    bool isDragging = false;
    double chromeScale = 1;
    // What the scene editor's mini bar follows moved or changed size.
    Signal<> onGeometry;
    Signal<const std::string&, QMouseEvent*> onContextMenu;  // layer id, the click
    // Who takes the copy, cut and paste keys: the desk's own until the scene editor puts its
    // clipboard in their place; none, and the keys do nothing.
    class Clipboard {
    public:
        virtual ~Clipboard() = default;
        virtual void copy() = 0;
        virtual void cut() = 0;
        virtual void paste() = 0;
    };
    Clipboard* clipboard = nullptr;

    virtual QWidget* view() = 0;
    virtual QWidget* backLayer() = 0;
    // True while a text layer is edited in place.
    virtual bool isEditing() const = 0;
    virtual void updateFront() = 0;
    // Writes the typed text into the layer; the editor stays open.
    virtual void commitEditor(bool live) = 0;
    virtual void endEditing() = 0;
    virtual void reloadEditorKeepingSelection() = 0;
    virtual std::optional<ShowGraphic> plateLayer(const std::string& id) = 0;
    struct PlateRow {
        std::string layerID, title, container;
    };
    virtual std::vector<PlateRow> plateRows() = 0;
    virtual std::optional<ShowGraphic> graphic(const std::string& id) = 0;
    virtual std::optional<Rect> worldBox(const std::string& id) = 0;
    virtual Rect stageRect() = 0;
    virtual Rect mapped(const Rect& world, const Rect& stage) = 0;
    virtual void bumpFont(double factor) = 0;
};

class GraphicsDesk {
public:
    virtual ~GraphicsDesk() = default;

    // Set by the owner before the editor opens.
    std::string setID;
    std::vector<ShowContainer> boxes;
    std::string selectedBoxID;
    Size canvasSize {1920, 1080};
    double contentAspect = 16.0 / 9.0;
    bool onAir = false;
    // The set's graphics changed (a package or loop video among them).
    Signal<> onChanged;

    // What the desk asks of the studio's scenes; shared, as the desk may outlive who answers.
    class Scenes {
    public:
        virtual ~Scenes() = default;
        virtual std::vector<std::string> allSetIDs() const = 0;
        // Each scene's id and shown title, in order.
        virtual std::vector<std::pair<std::string, std::string>> sceneTitles() const = 0;
    };
    std::shared_ptr<const Scenes> scenes;
    // Their answers; none without `scenes`.
    std::vector<std::string> allSetIDs() const { return scenes ? scenes->allSetIDs() : std::vector<std::string> {}; }
    std::vector<std::pair<std::string, std::string>> sceneTitles() const {
        return scenes ? scenes->sceneTitles() : std::vector<std::pair<std::string, std::string>> {};
    }

    // The selected layer; empty when none.
    std::string selectedID;
    // Sent just before each change of the set's graphics: true for continuous adjustments.
    Signal<bool> onWillChange;
    Signal<> onSelectionChange, onEdited;
    // A person given to (or taken from) a box's source: container id, source token, person id.
    Signal<const std::string&, const std::string&, std::optional<std::string>> onPlateAssign;
    // Sent as the desk goes; its canvas may live on in its host.
    Signal<> onEnded;

    virtual bool isActive() const = 0;
    virtual void setActive(bool active) = 0;
    virtual GraphicsCanvasView* canvas() = 0;
    virtual QWidget* inspectorView() = 0;

    virtual void select(const std::string& id) = 0;
    virtual void duplicate(const std::string& id) = 0;
    // Replaces the set's graphics without announcing a change (history applies it).
    virtual void restore(const ShowSetGraphics& graphics) = 0;
    virtual void commitEditing() = 0;
    virtual std::vector<ShowGraphic> graphics(const std::string& boxID) = 0;
    virtual void remove(const std::string& id) = 0;
    virtual void insert(const std::vector<ShowGraphic>& layers, bool select) = 0;
    // Up to eight picture files become picture layers around `at` (canvas units), one undo
    // step each.
    virtual void dropPictures(const std::vector<std::filesystem::path>& files, Point at) = 0;
    virtual void addText() = 0;
    virtual void addImageOverlay() = 0;
    virtual void addTemplate(const std::string& design) = 0;
    virtual void addWidget(ShowWidgetKind kind) = 0;
    virtual void toggleHideAll() = 0;
    virtual std::vector<std::string> stackOrder() = 0;
    virtual void reorder(const std::vector<std::string>& ids) = 0;
    virtual void arrange(const std::string& id, int step) = 0;
    virtual void rename(const std::string& id, const std::string& name) = 0;
    virtual void reload() = 0;
    // One change to one layer as one undo step.
    virtual void change(const std::string& id, const std::function<void(ShowGraphic&)>& edit) = 0;
    virtual void setBackground(ShowBackgroundKind kind) = 0;
    virtual void openGallery(QWidget* sender) = 0;
    virtual void openTransitionGallery(QWidget* sender) = 0;
    virtual void pickSting(bool enter) = 0;
    virtual void copyBackgroundToAll() = 0;
    virtual void applyPreset(const std::string& preset) = 0;
    virtual void setAlign(ShowTextAlign align) = 0;
    virtual void setMainColor(const std::string& hex) = 0;
    virtual void setPlateText(const std::string& hex, const std::string& container, const std::string& stream) = 0;

    // The desk's picture types: png, jpg, jpeg, heic, tif, tiff, gif, webp, mov, mp4, m4v.
    static bool isPicture(const std::filesystem::path& file);
};

} // namespace korvessa
