#pragma once
// The camera layout library and the source air strip in the studio: the library takes the place
// of the window's main column while it is open, the strip sits under the source tabs; both get
// the program's live pictures and their operations (use, duplicate, rename, reset, delete, the
// pick from the strip) act on the program's layout and the active scene. Main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "Korvessa/Controllers/TabPlacement.hpp"
#include "KorvessaCore/Layouts/ShowLayouts.hpp"
#include "Platform/Signal.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"

class QWidget;

namespace korvessa {

class CameraController;
class LayoutCanvas;
class LayoutLibrary;
class PictureSources;
class ProgramState;
class ProgramWiring;
class ScreenFeed;
class SourceAirStrip;
class StatusLine;
struct SourceViews;

class LayoutHookup : public QObject {
public:
    // What the layouts ask of the operator.
    class Questions {
    public:
        virtual ~Questions() = default;
        // A text (a title); none when cancelled.
        virtual std::optional<std::string> askText(const QString& title, const QString& body, const QString& text,
                                                   const QString& accept) = 0;
        // Whether to go ahead with a destructive step.
        virtual bool confirm(const QString& title, const QString& body, const QString& accept) = 0;
    };
    struct Shell {
        // The operator's status line; none says nothing.
        StatusLine* status = nullptr;
        // None asks nothing: no layout is named, renamed or deleted.
        std::shared_ptr<Questions> questions;
        Signal<> rebuildLayoutMenu;
        Signal<const StageFill&> showSourceTab;
    };

    // Cameras and screens are found through the program's slot hooks.
    LayoutHookup(ProgramState& state, ProgramWiring& program);
    ~LayoutHookup() override;
    Shell shell;

    // Puts the library over the window below `above` and the strip under `tabBar` in the main
    // column; once, after the window is built.
    void embed(QWidget* mainColumn, QWidget* tabBar, QWidget* above);
    LayoutLibrary* library() const { return library_; }
    LayoutCanvas* editor() const;
    SourceAirStrip* strip() const { return strip_; }

    void showLibrary();
    void closeLibrary();
    void useLayout(const std::string& id);
    void duplicateLayout(const std::string& id);
    void deleteLayout(const std::string& id);
    void resetLayout(const std::string& id);
    void renameLayout(const std::string& id);
    // The custom layout editor in the library's place: a layout's pieces as they are (with its
    // saved edits), or a new named layout of one web piece on the output's nearest shape.
    void editLayout(const std::string& id);
    void newLayout();
    void saveEditor();
    void cancelEditor();
    // Offers the layouts that suit the wanted sources in the strip (the one that suits alone is
    // used at once when asked).
    void offerLayouts(const std::vector<StageFill>& wanted, bool applyWhenSingle);
    void offerOnAir();
    void pickSourceLayout(const std::string& id);
    // The cameras and screens the shown library or strip needs.
    void addViews(SourceViews& views) const;

    // The layouts for the wanted sources, as the strip offers them, and the note that says why.
    using Offer = TabPlacement::StripOffer;
    static Offer offerFor(const std::vector<StageFill>& wanted, double aspect);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class LivePictures;
    double outputAspect() const;
    CameraController* camera(const StageFill& fill) const;
    ScreenFeed* screen(const StageFill& fill) const;
    bool recordingOrStreaming() const;
    bool recordingLocked() const;
    void adopt(const std::vector<LayoutPiece>& pieces);
    void refreshLibrary(const std::optional<std::string>& select = std::nullopt);
    void placeLibrary();
    void sourceNeedChanged();
    void openEditor(double aspect, std::vector<LayoutPiece> pieces);
    void closeEditor();
    void editorLookChanged();

    ProgramState& state_;
    ProgramWiring& program_;
    // What the library's, the strip's and the editor's pictures ask; made with them.
    std::unique_ptr<LivePictures> live_;
    QPointer<LayoutLibrary> library_;
    QPointer<SourceAirStrip> strip_;
    QPointer<LayoutCanvas> editor_;
    // What the editor holds: an existing layout's id, or the name of a new one.
    std::optional<std::string> editingID_;
    std::optional<std::string> newName_;
    QPointer<QWidget> mainColumn_;
    QPointer<QWidget> above_;
    std::vector<StageFill> stripFilter_;
    bool stripAcceptsPartial_ = false;
    // The library's, the editor's and the strip's requests; they end with this.
    Connections libraryLinks_;
};

} // namespace korvessa
