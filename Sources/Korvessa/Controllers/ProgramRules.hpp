#pragma once
// The program's decision rules, kept apart from the objects they steer so each can be checked
// on its own: how hard the compositor runs, which presenter spot a selected tab admits, how a
// piece is cropped and what shape its source has, the layout label, the format notes and where
// the large program windows open.

#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Scene/Geometry.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"

#include <QRect>
#include <QString>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvessa::ProgramRules {

// What the main compositor's demand follows.
struct DemandInputs {
    bool mainCameraInUse = false;
    int mainCameraFPS = 0;  // the fastest reader's rate, 0 unknown
    bool recording = false;  // any phase but idle
    bool streaming = false;
    bool replayRunning = false;
    bool phoneWatchesLandscape = false;
    bool programWindowOpen = false;  // the large program window or its preview
    // The vertical program records, streams, previews, has camera clients or guests watching.
    bool verticalNeedsFrames = false;
    bool guestMembers = false;
    bool previewHidden = false;
    // The main window, and with it the docked preview, is shown and not minimised.
    bool windowShown = true;
    bool phoneConnected = false;
    bool directPhoneLink = false;
    bool verticalDrawing = false;
};
ShowCompositor::Demand demand(const DemandInputs& in);
// The rate the program is taken at in full when only readers of the main camera take it, and
// they all run slower than `programFPS`; else 0 (drawn at the program's own rate).
int takenFPS(const DemandInputs& in, int programFPS);

// The longest side a screen capture may have for an output: 1.5 times its longest side, kept
// within 1280 ... 3840.
int captureLimit(int width, int height);

// A presenter spot on `spot` shows only while the selected tab shows a source of its kind
// (a page element and the web page count as one kind; ids are not compared).
bool admitsSpot(const StageFill& spot, const std::optional<StageFill>& selected);
bool sameKind(const StageFill& a, const StageFill& b);

// "<width>x<height>" and back; none unless two decimal integers.
std::string sizeText(int width, int height);
std::optional<std::pair<int, int>> parseSize(const std::string& text);

// A client of the landscape camera asking for `width` x `height` changes the output only when
// nothing records or streams, the size differs and its shape lies within 0.03 of the ratio of the
// layout aspect nearest the current one, and never beyond 3840 by 2160.
bool clientSizeApplies(int width, int height, int outputWidth, int outputHeight, double layoutAspect, bool busy);

// The current layout's title, its aspect suffix replaced by the one nearest the output's shape.
std::string layoutLabel(const std::string& title, int width, int height);

// The picture-format note of the settings and the layout library.
QString shapeNote(int width, int height, int fps, bool busy);

// The aspect of a camera picture with its crop; 16:9 before the camera measured a picture.
double croppedAspect(double videoAspect, const Rect& crop);
// Width over height of a measured size; 16:9 when the height is not above 1.
double sizeAspect(double width, double height);
// The part of its picture (aspect `pictureAspect`, crop `look`) that a piece shows on a program
// of `programAspect`, as the compositor frames it.
Rect shownPart(const LayoutPiece& piece, const Rect& look, double pictureAspect, double programAspect);
// What every part holds in common; the whole picture for none, and the first part when they
// share nothing.
Rect common(const std::vector<Rect>& parts);
// The slide's shape: 4:3 for a page view; else from the slide size.
double slideAspect(bool usingKit, double slideWidth, double slideHeight);

// For each box of `after` that holds more sources than the box of `before` with its id, the
// first source the old box did not hold, by box id.
std::map<std::string, StageFill> addedSources(const std::vector<ShowContainer>& before,
                                              const std::vector<ShowContainer>& after);

// The large program window: the biggest other screen's available area; else the output size
// fitted into the main window's screen less 48 points, centred. `screens` are available areas in
// the system's order; the indexes are -1 when there is no such screen.
QRect programWindowFrame(const std::vector<QRect>& screens, int windowScreen, int primaryScreen, int outputWidth,
                         int outputHeight);
// The vertical window: 9:16, at most 900 points high, centred on the chosen screen.
QRect verticalWindowFrame(const std::vector<QRect>& screens, int windowScreen, int primaryScreen);

} // namespace korvessa::ProgramRules
