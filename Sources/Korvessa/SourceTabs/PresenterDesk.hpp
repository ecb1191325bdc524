#pragma once
// The presenter's controls around the source panes: the pointer and lens switches (the window's
// pair and the settings' pair kept in step, tinted while on), the web page's frame zoom with the
// web bar's zoom buttons, and the window's keys for graphics, slides and the media deck.
// Main thread.

#include "KorvessaCore/Scene/Geometry.hpp"
#include "Platform/Signal.hpp"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QKeyEvent;
class QPushButton;

namespace korvessa {

class CommandSlides;
class DeckDocuments;
class FrameZoom;
class MainView;
class MediaWiring;
class ProgramState;
class SourceTabsView;
class StudioCommands;
struct WebSources;

class PresenterDesk : public QObject {
public:
    struct Parts {
        ProgramState& state;
        MainView& window;
        SourceTabsView& tabs;
        WebSources& web;
        DeckDocuments& decks;
        MediaWiring& media;
        StudioCommands& commands;
        // The arrow keys step the active document's slides through it.
        std::shared_ptr<CommandSlides> slides;
    };

    explicit PresenterDesk(Parts parts);
    ~PresenterDesk() override;

    void install();

    // Stores the switch, puts every switch in step and takes the pointer or the lens off.
    void setPointer(bool on);
    void setLens(bool on);

    // The web bar's frame buttons ("source.zoom.in", "source.zoom.out", "web.frame.reset") act
    // on the page's frame zoom; false for the page's own buttons.
    bool frameCommand(const char* key);

    // "korvessa.web.crop": the part of the page that goes on air.
    FrameZoom& webZoom();
    void zoomWebFrame(double factor);
    void resetWebFrame();

    // The custom layout page or the layout library is shown (the lens then stays away).
    bool layoutsShown();

    // The window's keys, in the order they are tried; true when the key is used.
    bool handleEscape(const QKeyEvent& event);
    bool handleGraphicsKey(const QKeyEvent& event);
    bool handleSlideKey(const QKeyEvent& event);
    bool handleMediaKey(QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void switchesFollowState();
    void cropWebStage(const Rect& crop);
    void tint(QPushButton* button, const char* symbol, bool on);
    bool inMainWindow(QObject* watched) const;
    bool usesKey(QKeyEvent& event, bool act);
    void findLayoutViews();

    Parts parts_;
    std::unique_ptr<FrameZoom> webZoom_;
    Connection zoomLink_;  // the web zoom's crop
    QPointer<QWidget> webHost_;
    QPointer<QWidget> layoutPage_, layoutLibrary_;
    Connection presenterWatch_;
};

} // namespace korvessa
