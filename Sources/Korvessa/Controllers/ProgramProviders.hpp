#pragma once
// What the program needs of the subsystems it does not own, one small interface per concern,
// handed to the program wiring at construction. A concern whose subsystem is not in this build
// keeps its `missing` provider: neutral answers, `available()` false, and one line in the log at
// launch naming it (ProgramProviders::reportMissing) instead of an empty hook at every call.
// Main thread, except where a member says otherwise.

#include "Korvessa/Controllers/OutputFlags.hpp"
#include "Korvessa/Controllers/Provider.hpp"
#include "Korvessa/StudioKit/StatusLine.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Compositor/ShowJob.hpp"
#include "KorvessaCore/Scene/WebElementScene.hpp"
#include "KorvessaCore/Graphics/ShowGfxFrame.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"

#include "Platform/PixelBuffer.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QString;
class QWidget;

namespace korvessa {

class FrameZoom;
class CameraController;
class ScreenFeed;

// The graphics of one program frame, as the graphics playout hands them over.
using ProgramGraphics = ShowGfxFrame;
// Into the job; a motion background leaves the still one out.
void applyGraphics(const ProgramGraphics& graphics, ShowJob& job);

// Presentation decks and documents.
class ProgramDecks : public ProgramProvider {
public:
    // The deck session in use.
    struct DeckState {
        bool isOpen = false;
        bool usingKit = false;  // rendered by the deck renderer, not a document page
        bool pageMode = false;  // its feed shows the document page
        Size slideSize;
    };
    virtual std::optional<DeckState> deck() { return std::nullopt; }
    // The deck's own lens while the mouse is on a slide; it goes before the source tabs' spot.
    virtual std::optional<ProgramLens> lensSpot() { return std::nullopt; }
};

// The media player's tab on air.
class ProgramMedia : public ProgramProvider {
public:
    // The media deck's own zoom, which stands for the piece's crop.
    virtual std::optional<Rect> zoom() { return std::nullopt; }
    virtual std::optional<double> aspect() { return std::nullopt; }
    // Whether anyone takes the movies' pictures (the program, a preview, the shown window).
    virtual void setPicturesWanted(bool /*wanted*/) {}
    // The part of the media picture the program's boxes show (a unit rectangle; the whole
    // picture while media is off air). Main thread, once per program frame.
    virtual void setShownPart(const Rect& /*part*/) {}
};

// Web pages and the page elements picked from them.
class ProgramWeb : public ProgramProvider {
public:
    // Keep the on-air page rendering (a job shows it).
    virtual void track() {}
    virtual std::string host() { return {}; }
    // The element the site's pieces become, when the site has one cached.
    virtual std::optional<std::string> cachedElement(const std::string& /*host*/) { return std::nullopt; }
    virtual std::vector<WebElementScene> elementScenes(const std::string& /*id*/) { return {}; }
    virtual std::optional<Size> elementSize(const std::string& /*id*/) { return std::nullopt; }
    // Where an element lies in the page picture's crop, for its thumbnails; none without the element.
    virtual std::optional<Rect> elementCrop(const std::string& /*id*/) { return std::nullopt; }
    // An element's live view for the stage of live sources; null without the element.
    virtual QWidget* elementStage(const std::string& /*id*/) { return nullptr; }
    virtual std::optional<double> frameAspect() { return std::nullopt; }
    virtual void refreshPreviews() {}
    virtual void refreshPaint() {}
    // No page is on air: its picture may go.
    virtual void dropBuffer() {}
    // The presenter's pointer and lens where the operator points at a page, if they show.
    virtual std::optional<ProgramPointer> pointerSpot() { return std::nullopt; }
    virtual std::optional<ProgramLens> lensSpot() { return std::nullopt; }
    // The meeting page: whether a meeting is joined, and keeping its page rendering while the
    // conference is on air.
    virtual bool meetingJoined() { return false; }
    virtual void trackMeeting() {}
    // The meeting's picture for the stage of live sources; null without a meeting tab.
    virtual QWidget* meetingStage() { return nullptr; }
};

// On-air graphics playout.
class ProgramGraphicsPlayout : public ProgramProvider {
public:
    // The graphics of one frame of scene `setID`; `channel` 1 is the vertical program.
    virtual std::optional<ProgramGraphics> graphics(const std::string& /*setID*/, const std::vector<ShowContainer>& /*boxes*/,
                                                    Size /*canvas*/, const Rect& /*content*/, int /*channel*/) {
        return std::nullopt;
    }
    virtual std::optional<ShowTransitionDraw> transitionDraw(bool /*arm*/) { return std::nullopt; }
    // The running transition between jobs, asked on the render queues.
    virtual std::shared_ptr<LiveTransition> liveTransition() { return nullptr; }
    virtual void showOnStage(const ProgramGraphics& /*graphics*/) {}
    virtual bool has(const std::string& /*setID*/) { return false; }
    virtual void copy(const std::string& /*from*/, const std::string& /*to*/) {}
    virtual void discard(const std::string& /*setID*/) {}
    virtual void syncPlayback(const std::string& /*setID*/, bool /*onAir*/) {}
    virtual void setProgramFPS(int /*fps*/) {}

    // The show's opening: the scene among `sceneIDs` a recording opens with, the hold that keeps
    // the first frames out of the files, and that scene's package (a playing one stops first).
    virtual std::optional<std::string> openingScene(const std::vector<std::string>& /*sceneIDs*/) { return std::nullopt; }
    virtual void holdFiles(double /*seconds*/) {}
    virtual void releaseFiles() {}
    // Frame completion thread; the frame's program time when it has one.
    virtual bool filesHeld(std::optional<double> /*frameTime*/) { return false; }
    virtual void playPackage(const std::string& /*setID*/) {}
};

// The scene list as the outputs and the show tools see it.
class ProgramScenes : public ProgramProvider {
public:
    virtual std::vector<std::string> sceneIDs() { return {}; }
    virtual std::string activeScene() { return {}; }
    virtual std::optional<std::string> sceneTitle() { return std::nullopt; }
    virtual void useScene(const std::string& /*setID*/) {}
    // The Scenes menu, after the list or a lock changed.
    virtual void rebuildLayoutMenu() {}
};

// The source tabs: what each tab's source has to show, and what follows a change of the air.
class ProgramSourceTabs : public ProgramProvider {
public:
    // The source has something to show (a chosen device, an open document, a loaded page...);
    // without tabs every source counts as showing.
    virtual bool sourceHasContent(const StageFill& /*fill*/) { return true; }
    // Some box of some scene keeps a source of this kind (its air button shows it waiting).
    virtual bool isWaiting(const StageFill& /*fill*/) { return false; }
    // The scene changed: what left the air pauses.
    virtual void pauseSourcesOffAir() {}
    virtual void refreshConferencePause() {}
    // Media sound follows the air.
    virtual void refreshMediaAudibility() {}
    // Marks the document and media sessions on air while slides or media are on air.
    virtual void markAirSessions(bool /*slides*/, bool /*media*/) {}
};

// One guest, copied under its feed's lock.
struct ProgramGuest {
    std::string id;    // "guest1" ... "guest4"
    std::string name;  // the guest's own name
    bool videoHidden = false;
    bool stillPinned = false;
    bool live = false;
    PixelBuffer still;
    PixelBuffer picture;
    Size size;
    bool muted = false;  // in the studio's mix
    // The picture the guest's source shows: a pinned still wins over the live picture; a hidden
    // guest shows nothing.
    PixelBuffer shown() const;
};

// Remote guests: their pictures, and the program they are sent.
class ProgramGuests : public ProgramProvider {
public:
    virtual std::vector<ProgramGuest> guests() { return {}; }
    // Main thread: a program frame being gathered shows the slots named.
    virtual void showing(const std::vector<std::string>& /*names*/) {}
    // Someone is in the room and watches the program.
    virtual bool members() { return false; }
    // A finished program picture (frame completion thread); `vertical` for the vertical program.
    virtual void sendProgram(const PixelBuffer& /*picture*/, bool /*vertical*/) {}
    virtual void setOutputFPS(int /*fps*/) {}
    // The guest quality settings changed: a running session takes them at once.
    virtual void applyQuality() {}

    // The guest deck as the remote drives it: its members in the deck's order, the room and its
    // join link, the slots whose guest is live, and the switches.
    struct Member {
        std::string slot, name;
        bool live = false, muted = false;
        std::optional<bool> micOn, speakersOn;  // as the guest reported them
    };
    virtual std::vector<Member> roster() { return {}; }
    virtual bool roomOpen() { return false; }
    virtual std::string roomLink() { return {}; }
    virtual std::vector<std::string> liveSlots() { return {}; }
    virtual void setRoomOpen(bool /*open*/) {}
    virtual void setMuted(const std::string& /*slot*/, bool /*muted*/) {}
    virtual void setMicOff(const std::string& /*slot*/, bool /*off*/) {}
    virtual void setSpeakersOff(const std::string& /*slot*/, bool /*off*/) {}
};

// The phone remote and its picture.
class ProgramPhone : public ProgramProvider {
public:
    virtual bool watchesLandscape() { return false; }
    virtual bool connected() { return false; }
    virtual bool directLink() { return false; }

    // The studio's name the pairing holds, and whether the phone's preview can be HEVC here.
    virtual std::string studioName() { return {}; }
    virtual bool hevcWorks() { return false; }
};

// Live captions, their translations, playback subtitles and the transcript beside a movie.
class ProgramCaptions : public ProgramProvider {
public:
    struct Line {
        std::optional<std::string> original;
        std::vector<std::string> translations;
    };
    virtual std::optional<Line> line() { return std::nullopt; }
    virtual double scale() { return 1.0; }
    // The playback subtitle line while subtitles show in the camera picture.
    virtual std::optional<std::string> subtitleLine() { return std::nullopt; }
    // The card drawn for a line; none draws no card.
    virtual std::optional<CaptionPicture> card(Size /*size*/, const Line& /*line*/, double /*scale*/) { return std::nullopt; }
    // The transcript's clock (none clears it), a fresh transcript, the recognition rolled over,
    // and the finished transcript written beside `movie`; `done` gets the number of files.
    virtual void setTranscriptClock(std::function<double()> /*clock*/) {}
    virtual void freshTranscript() {}
    virtual void rollOver() {}
    virtual void finishTranscript(std::optional<std::filesystem::path> /*movie*/, std::function<void(int written)> /*done*/) {}
    virtual bool translationRunning() { return false; }

    // Live captions on or off (the hot key).
    virtual void toggle() {}
    // The Scenes menu's caption items: whether captions are on, the spoken language picked, a
    // line on screen ("" is the spoken line) turned on when it is off and off when it is on.
    virtual bool captionsOn() { return false; }
    virtual void pickLanguage(const std::string& /*identifier*/) {}
    virtual void flipScreen(const std::string& /*entry*/) {}
};

// The stage board in the hidden program output window, the crop frames that breathe while seen,
// and the scene list's commit.
class ProgramStage : public ProgramProvider {
public:
    // The stage board shows these pieces in a content of `aspect`.
    virtual void configureStage(const std::vector<LayoutPiece>& /*pieces*/, double /*aspect*/, bool /*showsSlide*/) {}
    // The hidden window that hosts the stage board, at the output's size.
    virtual void placeHost(int /*width*/, int /*height*/) {}
    virtual bool hostVisible() { return false; }
    // The web, slide and media zooms with their host views, and each screen slot pane's.
    virtual std::vector<std::pair<FrameZoom*, QWidget*>> breathingFrames() { return {}; }
    // The scene list exists (made from the stored layout at first).
    virtual void ensureSets() {}
    // The live boxes go into the active scene; `save` stores the list.
    virtual void commitContainers(bool /*save*/) {}
};

// The studio window around the program: its status line, lights and activity.
class ProgramShell : public ProgramProvider, public StatusLine {
public:
    void showStatus(const QString& /*text*/) override {}
    virtual void refreshDeviceLights() {}
    virtual void refreshActivity() {}
    virtual QWidget* mainWindow() { return nullptr; }
    // The main window is shown and not minimised: its docked preview can be seen.
    virtual bool windowShown() { return true; }
};

// The camera and screen slots.
class ProgramSlots : public ProgramProvider {
public:
    virtual std::vector<std::string> cameraOrder() { return {}; }
    virtual CameraController* camera(const std::string& /*slotID*/) { return nullptr; }
    virtual std::vector<std::string> screenOrder() { return {}; }
    virtual ScreenFeed* screen(const std::string& /*slotID*/) { return nullptr; }
    // The screen's newest picture (from `screen`).
    virtual PixelBuffer screenPicture(const std::string& slotID);
    // The crop of the screen slot's pane.
    virtual std::optional<Rect> screenZoom(const std::string& /*slotID*/) { return std::nullopt; }
    // A camera slot's crop and picture shape; none reads them from `camera`.
    struct CameraLook {
        Rect crop {0, 0, 1, 1};
        double videoAspect = 16.0 / 9.0;
    };
    virtual std::optional<CameraLook> cameraLook(const std::string& /*slotID*/) { return std::nullopt; }
    // A screen's picture shape; none reads it from `screen`.
    virtual std::optional<double> screenAspect(const std::string& /*slotID*/) { return std::nullopt; }
    // Which slots capture follows what is on air and seen.
    virtual void updateCameraNeed() {}
    virtual void updateScreenNeed() {}
};

// The recording, stream, replay and isolated files the program feeds.
class ProgramOutputs : public ProgramProvider {
public:
    // A recording in any phase but idle.
    virtual bool recording() { return false; }
    virtual bool streaming() { return false; }
    virtual bool isAway() { return false; }
    // A finished program frame for the movie, the stream and the replay (frame completion thread).
    virtual void recordFrame(const PixelBuffer& /*frame*/) {}
    virtual bool isolatedOpen() { return false; }
    virtual void noteIsolated() {}
    virtual bool replayRunning() { return false; }
    virtual void syncReplay() {}
    // The recording's size after `seconds` and bit rate at a quality tier (none: the chosen one).
    virtual std::string recordSize(double /*seconds*/, const std::optional<std::string>& /*tier*/) { return {}; }
    virtual int fileBitrate(const std::optional<std::string>& /*tier*/) { return 0; }
    virtual bool recordHEVC() { return false; }
    virtual void refreshStreamRate() {}
    virtual void reloadRecordings(const std::optional<std::filesystem::path>& /*select*/) {}

    // What the remote, the Stream Deck and the hot keys drive: the recording and the stream with
    // their clocks (whole seconds are the caller's), the countdown's seconds left (0 when none
    // runs), the replay, marks, away screen and teleprompter, and the vertical program.
    virtual RecordPhase recordPhase() { return RecordPhase::idle; }
    virtual double recordSeconds() { return 0; }
    virtual int countdown() { return 0; }
    virtual void beginRecording() {}
    virtual void stopRecording() {}
    virtual void beginPause() {}
    virtual void beginResume() {}
    virtual double streamSeconds() { return 0; }
    virtual void beginStream() {}
    virtual void stopStream() {}
    virtual void saveReplay() {}
    virtual void addRecordMark() {}
    virtual void toggleAway() {}
    virtual void toggleTeleprompter() {}
    virtual bool teleprompterVisible() { return false; }
    // Plays a stopped teleprompter, stops a playing one.
    virtual void teleprompterPlayPause() {}
    // The vertical program is switched on, and its recording is open.
    virtual bool dualEnabled() { return false; }
    virtual bool dualRecording() { return false; }
};

// The scene editing side: the boards, editors and libraries that follow the program's box
// selection and lock what must not change while an output runs.
class ProgramEditor : public ProgramProvider {
public:
    // The program chose another box of the active scene (switching orientation, resetting the
    // vertical scene); the board and the editor show it selected.
    virtual void selectContainer(const std::string& /*boxID*/) {}
    // A recording or stream started (`busy`) or the last one ended: the output's size, rate and
    // quality menus, the layout library's shapes and edits and the shape notes lock or unlock,
    // and the Scenes menu is built again.
    virtual void outputsBusy(bool /*busy*/) {}
};

struct ProgramProviders {
    std::shared_ptr<ProgramDecks> decks = missing<ProgramDecks>();
    std::shared_ptr<ProgramMedia> media = missing<ProgramMedia>();
    std::shared_ptr<ProgramWeb> web = missing<ProgramWeb>();
    std::shared_ptr<ProgramGraphicsPlayout> graphics = missing<ProgramGraphicsPlayout>();
    std::shared_ptr<ProgramScenes> scenes = missing<ProgramScenes>();
    std::shared_ptr<ProgramGuests> guests = missing<ProgramGuests>();
    std::shared_ptr<ProgramPhone> phone = missing<ProgramPhone>();
    std::shared_ptr<ProgramCaptions> captions = missing<ProgramCaptions>();
    std::shared_ptr<ProgramSourceTabs> sourceTabs = missing<ProgramSourceTabs>();
    std::shared_ptr<ProgramStage> stage = missing<ProgramStage>();
    std::shared_ptr<ProgramShell> shell = missing<ProgramShell>();
    std::shared_ptr<ProgramSlots> captureSlots = missing<ProgramSlots>();
    std::shared_ptr<ProgramOutputs> outputs = missing<ProgramOutputs>();
    std::shared_ptr<ProgramEditor> editor = missing<ProgramEditor>();

    // The concerns whose subsystem is not in this build ("decks", "media", "web", "graphics",
    // "scenes", "guests", "phone", "captions", "tabs", "stage", "shell", "slots", "outputs",
    // "editor").
    std::vector<std::string> missingConcerns() const;
    // Logs one line naming them with the `others` a launch adds (the outputs' own concerns).
    void reportMissing(const std::vector<std::string>& others = {}) const;
    // The presenter's lens: a deck's own lens over its slide first, else the source tabs' spot.
    std::optional<ProgramLens> lensSpot() const;

    // The stand-in of a concern not in this build.
    template <typename Provider>
    static std::shared_ptr<Provider> missing() {
        return missingProvider<Provider>();
    }
};

} // namespace korvessa
