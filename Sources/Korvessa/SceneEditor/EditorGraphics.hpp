#pragma once
// The scene editor's graphics controls around the desk: the tool bar's text, image, title and
// widget, background and hide buttons, the floating mini bar over the selected layer, picture
// files dropped onto the editor, and the stacking menu of a layer. Everything acts through the
// desk (none: the controls do nothing but move the focus). Main thread.

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"
#include "Platform/Signal.hpp"

#include <QObject>
#include <QPoint>
#include <QRectF>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QMimeData;
class QPushButton;
class QToolButton;
class QWidget;

namespace korvessa {

class GraphicsDesk;
class ShowGraphicsStore;
class StudioMiniBar;

class EditorGraphics : public QObject {
public:
    enum class Focus { box, graphics, background };

    // What the editor lends: its desk and focus, and the geometry of its scene view.
    class Host {
    public:
        virtual ~Host() = default;
        virtual GraphicsDesk* desk() const = 0;
        virtual ShowGraphicsStore* store() const = 0;
        virtual Focus focus() const = 0;
        virtual void focusBackground() = 0;
        // Duplicate and delete by the focus (a box, the selected layer, nothing for the background).
        virtual void duplicateSelected() = 0;
        virtual void deleteSelected() = 0;
        // A layer's rectangle in the editor (y down) when the desk has no canvas of its own; none
        // when the scene does not show it.
        virtual std::optional<QRectF> layerRect(const ShowGraphic& layer) const = 0;
        // The part of the editor the scene is seen through.
        virtual QRectF visibleArea() const = 0;
        // A point of the editor in the scene's canvas units (fractions, y up).
        virtual Point canvasPoint(QPoint at) const = 0;
        // The boxes' stacking, bottom first, and a new one.
        virtual std::vector<std::string> boxOrder() const = 0;
        virtual void restackBoxes(const std::vector<std::string>& order) = 0;
        virtual void applyAll(const std::string& id, bool isBox) = 0;
    };

    EditorGraphics(std::unique_ptr<Host> host, QWidget* editor);
    ~EditorGraphics() override;

    QPushButton* addTextButton() const { return addText_; }
    QPushButton* addImageButton() const { return addImage_; }
    QToolButton* widgetMenu() const { return widgetMenu_; }
    QToolButton* backgroundMenu() const { return backgroundMenu_; }
    QPushButton* hideButton() const { return hide_; }
    StudioMiniBar* miniBar() const { return miniBar_; }

    // Binds the desk's canvas (geometry, context menu) and the mini bar's controls.
    void wireDesk();
    void applyLanguage();
    void rebuildWidgetMenu();
    void rebuildBackgroundMenu();
    void refreshHideButton();
    // Loads, places or hides the mini bar for the selected layer.
    void placeMiniBar();

    // The picture files of a drag, in order (only those the desk takes).
    static std::vector<std::filesystem::path> droppedPictures(const QMimeData* data);
    bool acceptsDrop(const QMimeData* data) const;
    // Adds the dropped pictures at `at` (editor coordinates); true when it did.
    bool drop(const QMimeData* data, QPoint at);

    // The context menu of a layer ("g:") or a box ("b:"): the four stacking moves (enabled when
    // they change the order), apply to all scenes, duplicate and delete.
    std::unique_ptr<QMenu> applyMenu(const std::string& id, bool isBox);

    // The symbol of a layer in menus and the layers list.
    static const char* widgetSymbol(ShowWidgetKind kind);
    static const char* layerSymbol(const ShowGraphic& layer);
    // The selected layer as the bar shows it (a nameplate through the desk's canvas).
    std::optional<ShowGraphic> selectedLayer(bool* isPlate = nullptr) const;

private:
    // A layer added through the desk (none: nothing), the desk's canvas then taking the keys.
    void addLayer(const std::function<void(GraphicsDesk&)>& add);
    void pickBackground(ShowBackgroundKind kind);
    void setColor(const std::string& hex);
    void bumpFont(double factor);

    const std::unique_ptr<Host> host_;
    QWidget* editor_;
    QPushButton* addText_;
    QPushButton* addImage_;
    QToolButton* widgetMenu_;
    QToolButton* backgroundMenu_;
    QPushButton* hide_;
    StudioMiniBar* miniBar_;
    // The bar's requests, made again for each desk the editor takes.
    Connections barLinks_;
    // The desk's canvas: the mini bar follows it, its context clicks open the stacking menu;
    // until the desk ends.
    Connections canvasLinks_;
    Connection deskEnded_;
};

} // namespace korvessa
