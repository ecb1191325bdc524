#pragma once
// The source tabs' decisions as pure functions over plain facts: whether a source has content,
// the pixel size of its picture and the open sources a scene is fitted to, the crop a
// thumbnail shows, the tab families' indexes and chips, the air dot's toggle, the find calls
// into the document viewer and their answers, and where the mouse lands in a source's picture.

#include "Korvessa/StudioKit/SourceTabStrip.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "KorvessaCore/Scene/Geometry.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvessa::SourceTabRules {

// ---- Content -------------------------------------------------------------------------------------
// What the panes' families know of their sources.
struct ContentFacts {
    bool cameraChosen = false;        // some camera slot has a device
    bool screenChosen = false;        // some screen slot has a display or a window
    bool guestsLive = false;
    bool slideOnAir = false;          // the slide source is on air
    std::optional<bool> airDocumentOpen;  // the on-air document, when one is marked
    bool activeDocumentOpen = false;
    std::string webAddress;           // the deck that would show: on air, else the open tab
    bool webStarted = false;
    bool mediaItem = false;           // the live media session has a current item
    bool meetingJoined = false;
};
// A kind that shows whatever it has has content; another has it when its pane's family says so.
bool sourceHasContent(const StageFill& fill, const ContentFacts& facts);
// Whether the family of a main-window pane ("camera", "web", ...) has content; no for an unknown pane.
bool paneHasContent(const std::string& pane, const ContentFacts& facts);
// An address that shows a page (not empty, not "about:blank").
bool showsPage(const std::string& address);

// ---- Sizes and proposals -------------------------------------------------------------------------
using SizeFacts = PictureKind::SizeFacts;
// The size proposed for a source: its kind's answer.
Size sourceSize(const StageFill& fill, const SizeFacts& facts);

struct ProfileFacts {
    std::vector<std::pair<std::string, std::optional<Size>>> chosenCameras;  // slot id, size facts in order
    // The document: read by the kit with this many slides (none when it throws), or open in the viewer.
    bool documentUsesKit = false;
    std::optional<int> kitSlideCount;
    bool documentOpen = false;
    double slideAspect = 4.0 / 3.0;
    bool mediaItem = false;
    double mediaAspect = 16.0 / 9.0;
    std::string webAddress;  // the on-air deck's address
    Size webSize;
    struct Screen {
        std::string id;
        double contentAspect = 0;
        bool onAir = false;
        Size size;
    };
    std::vector<Screen> screens;
    bool screenTabShown = false;
    bool meetingJoined = false;
    std::vector<std::pair<std::string, Size>> liveGuests;
};
std::vector<std::pair<StageFill, Size>> openSourceProfiles(const ProfileFacts& facts);

// ---- Pictures ------------------------------------------------------------------------------------
// A zoom crop mapped into the crop of a picture.
Rect mapZoom(const Rect& base, const Rect& zoom);
// The board's aspect for an output (16:9 when the output's is 0.05 or less).
double boardAspect(int outputWidth, int outputHeight);

// ---- Tab families --------------------------------------------------------------------------------
enum class Family { office, web, media };
// The family of the kind's pane: documents, pages or media; none for a pane without tabs.
std::optional<Family> familyOf(const StageFill& fill);
StageFill familyFill(Family family);
// The source tabs in their order: the built-in kinds' (camera, slides, media, web, screen,
// meeting, guests), then one for each kind added to `pictures`, standing for its first source
// there (the kind itself while it has none).
std::vector<StageFill> tabFills(const PictureSources& pictures);
// The web family's shown tab: 0 for at most one tab, else clamped.
int clampedActive(int index, int count);
// The web tab on air: `air` when inside the list, else the clamped active one.
int webAirIndex(int air, int active, int count);
// An index after removing `removed`: the removed one goes to the next (or the new last),
// later ones move down; -1 stays -1.
int afterClose(int index, int removed, int newCount);

// The air dot of a chip: the family's new on-air choice and whether the kind toggles in the scene.
// The dot of the tab on air takes the kind off; any other tab's dot puts that tab on, in the
// scene when the kind was off, else in place of the tab on air.
struct AirTap {
    bool clearsChoice = false;  // the family follows no tab (web: -1)
    bool togglesScene = false;  // the kind goes into or out of the active scene
};
AirTap airTap(bool wasOnAir, bool isOnAirTab);

// Command-key shortcuts of a family pane: "t" new, "w" close, "1" to "9" select.
struct TabKey {
    enum class Action { none, add, close, select };
    Action action = Action::none;
    int index = -1;
};
TabKey tabKey(const std::string& lowerText, int tabCount);

// The web tab title rule: "New Tab" for a blank address, the host of an address, else the text.
std::string webTabTitle(const std::string& address);

// ---- Web decks -----------------------------------------------------------------------------------
// Runs at the start of every page of a web tab: page video and sound stay paused until the
// operator first touches the page (pointer, key or touch); then what wanted to play starts, and
// afterwards nothing is held back.
const char* quietStartScript();

// ---- Find in a viewer document -----------------------------------------------------------------
// The page call that runs a query: the text goes in as a JSON literal, never spliced.
std::string viewerFindCall(const std::string& query);
std::string viewerStepCall(int delta);
// The viewer's answer as (index, count) for the counter; none for anything malformed.
std::optional<std::pair<int, int>> viewerFindAnswer(const std::string& json);

// ---- Pointer and lens ----------------------------------------------------------------------------
// Coordinates are y-up (a Qt view's are flipped by the caller), like the crops.
// Where a source's picture is drawn in a view of `bounds`, cropped by `crop`, of aspect `aspect`.
std::optional<Rect> pictureRect(const Rect& bounds, const Rect& crop, double aspect);
// The mouse point in the source's unit coordinates, or none outside the picture.
std::optional<Point> sourcePoint(const Rect& picture, const Rect& crop, const Point& mouse);
// A point of a view as fractions of its bounds, the vertical one from the bottom edge.
std::optional<Point> pageUnit(const Point& mouse, const Rect& bounds, bool flipped);
// A point inside a monitor's crop frame at the same place of a stage view's picture frame;
// none outside the crop or when either frame is not wider and taller than 2 points.
std::optional<Point> stagePoint(const Point& mouse, const Rect& cropFrame, const Rect& pictureFrame);
// A crop zoomed about its centre (0.8 in, 1.25 out) and clamped.
Rect zoomCrop(const Rect& crop, double factor);

// A monitor view (media preview, screen monitor) with the crop that goes on air.
struct MonitorView {
    Rect bounds;                 // the view, origin 0
    Rect shown {0, 0, 1, 1};     // the part of the picture the monitor displays
    double aspect = 16.0 / 9.0;  // the monitor's picture aspect
    bool fills = false;          // the picture fills the view (a media player filling its preview)
};
struct MonitorMarks {
    std::optional<Point> monitor;  // the pointer on the monitor
    std::optional<Point> stage;    // the pointer on the stage view
};
// The monitor pointer follows the mouse over the whole monitor; the stage pointer shows only
// while the mouse is over the part of the picture that goes on air.
MonitorMarks monitorMarks(const Point& mouse, const MonitorView& monitor, const Rect& crop, const Rect& stageBounds,
                          const Rect& stagePicture);

} // namespace korvessa::SourceTabRules
