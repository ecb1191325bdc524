#pragma once
// The graphics editor's desk: it edits one scene's on-air graphics through the graphics store
// (select, insert, remove, reorder, rename, change, pictures, title designs, text presets,
// backgrounds, stingers), owns the editing canvas and keeps it loaded from the store, and runs a
// 30 Hz pulse while the editor is open so that moving layers stay live there. Every change is
// announced before it is made. One desk lives for the whole process. Main thread.

#include "Korvessa/GraphicsEditor/GraphicsCanvasView.hpp"
#include "Korvessa/SceneEditor/GraphicsDesk.hpp"

#include "Platform/NotificationCenter.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QPoint>
#include <QPointer>

#include <memory>

class QMenu;
class QScrollArea;
class QTimer;

namespace korvessa {
class PeopleStore;
class SceneNameplates;
class Soundboard;
class ShowGraphicsStore;
struct Person;
enum class NameplateGroup : std::uint8_t;
}

namespace korvessa::graphicseditor {

class GraphicsInspector;
class PackagePanel;

// Whether the pulse's tick `tick` refreshes the canvas: ten times a second with a countdown
// showing, once a second for other timed layers over a still background, fifteen times a second
// over an animated background picture.
bool pulseRefreshes(int tick, bool refreshWanted, bool countdownVisible, bool animatedBackground);

class GraphicsDesk final : public korvessa::GraphicsDesk {
public:
    explicit GraphicsDesk(ShowGraphicsStore& store);
    ~GraphicsDesk() override;

    // `picture`: stills and movies for a picture layer; `logo`: the stills a logo bug takes;
    // `shader`: a background shader; `transition`: a transition shader.
    enum class FileKind { picture, movie, sound, shader, transition, logo };
    // Asks the operator for a file; shared, as the desk may outlive who answers.
    class Files {
    public:
        virtual ~Files() = default;
        // None when cancelled.
        virtual std::optional<std::filesystem::path> pickFile(FileKind kind) = 0;
    };
    std::shared_ptr<Files> files;
    // The operator's file; none when cancelled or without `files` (nothing is asked).
    std::optional<std::filesystem::path> pickFile(FileKind kind) const { return files ? files->pickFile(kind) : std::nullopt; }
    // The people window, asked for a source's person; shared, as the desk may outlive who answers.
    class PeopleWindow {
    public:
        virtual ~PeopleWindow() = default;
        // Opens it for a source (caption, who is there now, its group, portrait picture); it
        // answers `onAssign` with the person chosen, or none when the person was removed.
        virtual void editPerson(const std::string& caption, const std::optional<std::string>& personID, NameplateGroup group, bool tall,
                                std::function<void(std::optional<std::string>)> onAssign) = 0;
    };
    std::shared_ptr<PeopleWindow> peopleWindow;
    // The transition's and package's sound pads are the soundboard's.
    void useSoundboard(Soundboard& board);
    // The scene's nameplates come from the people directory.
    void usePeople(SceneNameplates& nameplates, PeopleStore& people);
    // The directory goes away before the desk (at quit): the canvas shows no nameplates.
    void forgetPeople();

    // Relabels the inspector in the current language and reloads.
    void applyLanguage();

    bool isActive() const override { return active_; }
    void setActive(bool active) override;
    korvessa::GraphicsCanvasView* canvas() override { return &view(); }
    GraphicsCanvasView& view();
    QWidget* inspectorView() override;
    GraphicsInspector& inspector();

    void select(const std::string& id) override;
    void duplicate(const std::string& id) override;
    void restore(const ShowSetGraphics& graphics) override;
    void commitEditing() override;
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
    void openGallery(QWidget* sender) override;
    void openTransitionGallery(QWidget* sender) override;
    QWidget* gallery() const;
    QWidget* transitionGallery() const;
    void playSting();
    void pickSting(bool enter) override;
    void copyBackgroundToAll() override;
    void applyPreset(const std::string& preset) override;
    void setAlign(ShowTextAlign align) override;
    void setMainColor(const std::string& hex) override;
    void setPlateText(const std::string& hex, const std::string& container, const std::string& stream) override;

    // Nameplates: the scene's layout of each one, and the assigned person's design.
    PartTweak plateTweak(const std::string& container, const std::string& stream, const std::string& part) const;
    void resetPlatePart(const std::string& container, const std::string& stream, const std::string& part);
    void resetPlateLayout();
    // Whether the scene holds its own layout of that nameplate (what the reset button clears).
    bool hasPlateLayout(const std::string& container, const std::string& stream) const;
    std::optional<Person> platePerson(const std::string& container, const std::string& stream) const;
    NameplateGroup plateGroup(const std::string& container, const std::string& stream) const;
    bool tall() const;
    // A change of the person assigned there, stored at once; false when there is none.
    bool changePerson(const std::string& container, const std::string& stream, const std::function<void(Person&)>& change);
    void setPlateFont(const std::string& name, const std::string& container, const std::string& stream);
    void setPlateOpacity(std::optional<double> value, const std::string& container, const std::string& stream);
    void setPlateLook(const std::optional<ShowTextLook>& look, const std::string& container, const std::string& stream);
    void resetPlate(const std::string& container, const std::string& stream);
    void assignPlate(const std::optional<std::string>& personID, const std::string& container, const std::string& stream);
    void editPlatePerson(const std::string& container, const std::string& stream);
    void showPlateMenu(const std::string& container, const std::string& stream, const std::string& part, QPoint globalPos);
    QMenu* plateMenu() const;
    // Writes the people directory and reloads (the plate section's edits end here).
    void flushPeople(bool reload);
    PackagePanel& packagePanel();

    // Starts or stops the pulse to match `isActive`.
    void syncPulse();
    bool pulsing() const { return pulse_ != nullptr; }
    int pulseTick() const { return pulseTick_; }
    // Moving text on the canvas: a visible layer that flows or a ticker.
    bool needsLivePreview() const;
    // One tick of the pulse (the timer's; tests drive it directly).
    void tick();

private:
    void wireCanvas();
    void wirePlates();
    void plateMoved(const std::string& container, const std::string& stream, const std::string& part, Point centre, double factor);
    void plateScaled(const std::string& id, double factor);
    void platesChanged();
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
    // The selected box when it is one of `boxes`, and the pixels of it (of the picture without it).
    const ShowContainer* referenceBox() const;
    Size referenceSize() const;
    // Moves a layer placed in picture fractions into the selected box, where it stays on screen.
    bool attachToSelectedBox(ShowGraphic& layer) const;
    // Imports one picture or video and adds it centred at `center` (picture fractions), `width`
    // wide and as high as its own shape makes it (at most 0.8).
    void addPicture(const std::filesystem::path& file, Point center, double width);
    // Width over height of a picture layer's file (a video's first picture); 1 when unreadable.
    double pictureAspect(const ShowGraphic& layer);

    ShowGraphicsStore& store_;
    QPointer<GraphicsCanvasView> canvas_;
    QPointer<GraphicsInspector> inspector_;
    QPointer<QScrollArea> inspectorScroll_;
    QTimer* pulse_ = nullptr;
    int pulseTick_ = 0;
    bool active_ = false;
    bool reloading_ = false;
    std::optional<ShowGraphic> clipboard_;
    SceneNameplates* nameplates_ = nullptr;
    PeopleStore* people_ = nullptr;
    bool plateDragging_ = false;
    QPointer<QMenu> plateMenu_;
    QPointer<QWidget> gallery_, transitionGallery_;
    QPointer<PackagePanel> package_;
    class PackageAnswers;
    std::unique_ptr<PackageAnswers> packageAnswers_;
    // The package panel's edits; an inspector the editor keeps outlives the desk.
    Connections packageLinks_;
    class PlateAnswers;
    std::unique_ptr<PlateAnswers> plateAnswers_;
    class OwnClipboard;
    std::unique_ptr<OwnClipboard> ownClipboard_;
    // The canvas's reports; a canvas its host keeps outlives the desk.
    Connections canvasLinks_;
    Soundboard* soundboard_ = nullptr;
    NotificationObserver shadersChanged_, transitionsChanged_;
    LifetimeGuard lifetime_;
    // The open galleries' picks; a gallery's popup may outlive the desk.
    Connections galleryLinks_, transitionGalleryLinks_;
};

} // namespace korvessa::graphicseditor
