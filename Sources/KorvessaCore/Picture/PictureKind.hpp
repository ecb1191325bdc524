#pragma once
// What the program asks of a kind of picture besides its pixels: the crop a piece shows when
// it keeps none of its own, the picture's shape, and the work a frame needs while pieces of
// the kind are on air. Each kind registers its description with the picture sources, so the
// program's job asks the description and never switches on the kind itself. A kind the studio
// is not built with also answers the scene model (its title) through the same description.
//
// The windows ask a kind what they show of it (symbols, colours, where a new piece goes, its
// name to the remote) through `PictureKind::of`, so no window switches on the kind either.

#include <cstdint>
#include "KorvessaCore/Picture/PictureKind.hpp"
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QColor>

#include "KorvessaCore/Scene/Geometry.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"

namespace korvessa {

struct ShowJob;

class PictureKind : public StageFill::OpenKind {
public:
    // The crop (unit, origin bottom-left) a piece of `fill` shows unless it keeps its own.
    virtual Rect look(const StageFill& /*fill*/) const { return {0, 0, 1, 1}; }
    // The source's picture shape, width over height, before any crop.
    virtual double aspect(const StageFill& /*fill*/) const { return 16.0 / 9.0; }
    // Whether a piece of `other` shows the same source as one of `fill`, so that a presenter aid
    // put on the one is drawn on the other as well.
    virtual bool sameSource(const StageFill& fill, const StageFill& other) const { return fill == other; }
    // Whether the frame diagnostics record the pictures of this kind's pieces.
    virtual bool diagnosed() const { return false; }
    // The program frame being gathered (main thread).
    struct Frame {
        const std::vector<LayoutPiece>& air;   // on air now, page elements resolved
        const std::vector<StageFill>& wanted;  // the fills the scene puts on air
        ShowJob& job;
    };
    // The kind's own work for the frame; every described kind is asked for every frame.
    virtual void gather(Frame& /*frame*/) {}

    // ---- What the windows show of the kind ----
    // The symbol of the kind's source tab.
    virtual std::string tabSymbol() const { return "globe"; }
    // The main window's pane that a tab of the kind shows ("camera", "slide", "media", "web",
    // "screen", "conference", "guest"); none for a kind without a pane of its own.
    virtual std::string pane() const { return {}; }
    // How a layout's mark shows a piece of the kind: a symbol, or a badge of its own.
    enum class Mark : std::uint8_t { symbol, deckBadge, playBadge };
    virtual Mark mark() const { return Mark::symbol; }
    virtual std::string markSymbol() const { return "globe"; }
    // The colour a card shows for a source of the kind while it has no picture, and whether the
    // ink on that colour is dark.
    virtual QColor cardColour() const { return Qt::gray; }
    virtual bool darkInk() const { return false; }
    // Where a piece of the kind goes when the layout editor adds one (unit, origin bottom-left).
    virtual Rect addedPlace() const { return {0, 0, 1, 1}; }
    // The kind's name in the remote's and the Stream Deck's scene tiles.
    virtual std::string tileKind(const StageFill& fill) const { return fill.kindName(); }
    // The name of the nameplate group a person on a piece of the kind belongs to.
    virtual std::string nameplateGroup() const { return "person"; }
    // The title of the kind's source tab.
    virtual std::string tabTitle(const StageFill& fill) const { return fill.localizedTitle(); }
    // The tip of the kind's source tab.
    virtual std::string tabTip(const StageFill& fill) const { return fill.localizedTitle(); }
    // Whether a source of the kind has content whenever it exists; otherwise its pane's family
    // knows whether it has any.
    virtual bool showsWhatItHas() const { return true; }
    // What is known of a source's picture when the studio proposes its size.
    struct SizeFacts {
        std::optional<Size> capture;  // the device's or the guest's picture
        std::optional<Size> frame;    // the newest frame (a screen's buffer, a page)
        std::optional<Size> element;  // the picked element's picture
        double aspect = 16.0 / 9.0;   // the source's aspect as the program reads it
    };
    // The pixel size proposed for a source of the kind.
    virtual Size proposedSize(const SizeFacts& /*facts*/) const { return {1920, 1080}; }
    // What a layout well or card shows live of a piece of the kind: nothing but its colour, the
    // device's preview, the screen's picture, or the source's picture mirrored (its last one
    // kept, or cleared when the source has none).
    enum class LiveView : std::uint8_t { none, device, screen, lastPicture, currentPicture };
    virtual LiveView liveView() const { return LiveView::none; }
    // Whether a layout chip marks the kind's boxes with a dot.
    virtual bool chipDot() const { return false; }
    // Whether a piece's look frames the source's own device (its id names it; the look panel
    // speaks of the device and its aspect comes from it).
    virtual bool framesDevice() const { return false; }
    // Whether scene thumbnails always take the kind's live picture, even while other sources
    // show their last one.
    virtual bool alwaysPreviewed() const { return false; }
    // What draws the kind's picture in the studio: its own source, the browser's page, a picked
    // element cut from that page, the browser's meeting, or the document viewer's slide.
    enum class DrawnBy : std::uint8_t { itself, page, pageElement, meeting, document };
    virtual DrawnBy drawnBy() const { return DrawnBy::itself; }
    // Whether an isolated recording keeps a file of each source of the kind, and its pieces on
    // air can be the recording's main source.
    virtual bool isolated() const { return false; }

    // The description the windows ask for `fill`: an added kind's own, a built-in kind's
    // built-in one, a plain one for an added kind that was taken back.
    static std::shared_ptr<const PictureKind> of(const StageFill& fill);
    // A built-in kind's description; a plain one for `Kind::open`, whose kinds go by their fills.
    static std::shared_ptr<const PictureKind> of(StageFill::Kind kind);
};

} // namespace korvessa
