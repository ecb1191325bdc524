/*
 * Answers what the windows ask about a kind of picture from a table with one row for each built-in
 * kind. A row is a Shown, wrapped once in a BuiltInKind whose overrides hand its fields back; the
 * proposed size, the tab's title and its tip are worked out at each call. PictureKind::of is the
 * way in: it takes the row at the kind's own position, or for an open kind the description its
 * fill carries, or else a plain PictureKind with the base answers. The descriptions held by
 * PictureSources are not consulted here.
 */
#include "KorvessaCore/Picture/PictureKind.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"

#include <algorithm>
#include <array>

namespace korvessa {

namespace {

// How a kind's proposed size is found: the first fact it takes that is known, else its rest.
struct Sizing {
    // The three flags are tried in the order capture, element, frame, whatever order a row names
    // them in.
    bool capture = false;
    bool element = false;
    bool frame = false;  // taken when both sides are above 2
    // Used when no fact was taken: `fixed` gives the size below, `wide` keeps a width of 1920,
    // `byAspect` keeps a height of 1080.
    enum class Rest : std::uint8_t { fixed, wide, byAspect } rest = Rest::fixed;
    Size fixed {1920, 1080};
};

// What the windows show of a kind the studio is built with.
struct Shown {
    // Rows fill these fields by position, so a field added or moved here shifts the values of
    // every row. Only the pointers are kept, which is enough because the rows pass string
    // literals.
    const char* pane;
    const char* tabSymbol;
    PictureKind::Mark mark;
    const char* markSymbol;
    QColor cardColour;
    bool darkInk;
    // Unit rectangle with its origin at the bottom left: {0.64, 0.05, 0.3, 0.3} puts a piece in
    // the lower right, from 0.64 to 0.94 across.
    Rect addedPlace;
    const char* tileKind;
    const char* nameplateGroup;
    const char* tipKey;
    // From here on a row may stop early and take the defaults. This one is false, while the base
    // class answers true, so a plain description and a built-in one differ.
    bool showsWhatItHas = false;
    Sizing sizing {};
    PictureKind::LiveView liveView = PictureKind::LiveView::none;
    bool chipDot = false;
    bool framesDevice = false;
    bool alwaysPreviewed = false;
    const char* tabTitleKey = nullptr;  // none: the source's own title
    PictureKind::DrawnBy drawnBy = PictureKind::DrawnBy::itself;
    bool isolated = false;
};

// Leaves `look`, `aspect`, `sameSource`, `diagnosed` and `gather` alone, so a built-in description
// from `of` gives the base answers to those.
class BuiltInKind final : public PictureKind {
public:
    explicit BuiltInKind(const Shown& shown) : shown_(shown) {}
    std::string pane() const override { return shown_.pane; }
    std::string tabSymbol() const override { return shown_.tabSymbol; }
    Mark mark() const override { return shown_.mark; }
    std::string markSymbol() const override { return shown_.markSymbol; }
    QColor cardColour() const override { return shown_.cardColour; }
    bool darkInk() const override { return shown_.darkInk; }
    Rect addedPlace() const override { return shown_.addedPlace; }
    std::string tileKind(const StageFill&) const override { return shown_.tileKind; }
    std::string nameplateGroup() const override { return shown_.nameplateGroup; }
    std::string tabTitle(const StageFill& fill) const override {
        // The row keeps the key and not the text, so the words are looked up anew at each call.
        return shown_.tabTitleKey ? L10n::t(shown_.tabTitleKey) : fill.localizedTitle();
    }
    std::string tabTip(const StageFill&) const override { return L10n::t(shown_.tipKey); }
    bool showsWhatItHas() const override { return shown_.showsWhatItHas; }
    // A known fact wins over the aspect. With `element` and `frame` set, a picked element of 640
    // by 360 is proposed as it is; without one, a frame of 2 by 2 is passed over and `rest`
    // decides.
    Size proposedSize(const SizeFacts& f) const override {
        const Sizing& s = shown_.sizing;
        if (s.capture && f.capture) return *f.capture;
        if (s.element && f.element) return *f.element;
        if (s.frame && f.frame && f.frame->width > 2 && f.frame->height > 2) return *f.frame;
        switch (s.rest) {
        // An aspect of 16/9 gives 1920 by 1080. The floor of 0.05 keeps a zero or negative aspect
        // from dividing by zero or turning the height negative; the height then stops at 38400.
        case Sizing::Rest::wide: return {1920, 1920 / std::max(f.aspect, 0.05)};
        // An aspect of 4/3 gives 1440 by 1080.
        case Sizing::Rest::byAspect: return {f.aspect * 1080, 1080};
        case Sizing::Rest::fixed: break;
        }
        return s.fixed;
    }
    LiveView liveView() const override { return shown_.liveView; }
    bool chipDot() const override { return shown_.chipDot; }
    bool framesDevice() const override { return shown_.framesDevice; }
    bool alwaysPreviewed() const override { return shown_.alwaysPreviewed; }
    DrawnBy drawnBy() const override { return shown_.drawnBy; }
    bool isolated() const override { return shown_.isolated; }

private:
    Shown shown_;
};

using Mark = PictureKind::Mark;
using Live = PictureKind::LiveView;
using Rest = Sizing::Rest;
using Drawn = PictureKind::DrawnBy;
// For rows whose new piece fills the whole area.
constexpr Rect whole {0, 0, 1, 1};

// In the order of `StageFill::Kind`.
const std::array<std::shared_ptr<const PictureKind>, 8>& builtIn() {
    // Built once, on the first call, and shared by all callers afterwards. A row is found by its
    // position alone, so a new kind needs its row at the matching place and the array's size
    // raised; with too few rows the last entries would be null pointers.
    static const std::array<std::shared_ptr<const PictureKind>, 8> kinds {
        std::make_shared<BuiltInKind>(Shown {"web", "globe", Mark::symbol, "globe", QColor::fromRgbF(0.27f, 0.5f, 0.95f), false,
                                             {0.05, 0.05, 0.9, 0.9}, "web", "web", "source.tip.web", false,
                                             Sizing {.element = true, .frame = true, .rest = Rest::wide}, Live::lastPicture,
                                             false, false, false, nullptr, Drawn::page}),
        std::make_shared<BuiltInKind>(Shown {"slide", "doc.richtext", Mark::deckBadge, "globe", QColor::fromRgbF(0.95f, 0.95f, 0.95f), true,
                                             {0.1, 0.1, 0.8, 0.8}, "slide", "slide", "source.tip.slide", false,
                                             Sizing {.rest = Rest::byAspect}, Live::currentPicture,
                                             false, false, false, nullptr, Drawn::document}),
        std::make_shared<BuiltInKind>(Shown {"camera", "video.fill", Mark::symbol, "video.fill", QColor::fromRgbF(0.16f, 0.58f, 0.42f), false,
                                             {0.64, 0.05, 0.3, 0.3}, "camera", "person", "source.tip.camera", false,
                                             Sizing {.capture = true}, Live::device, true, true, true, nullptr, Drawn::itself, true}),
        std::make_shared<BuiltInKind>(Shown {"screen", "display", Mark::symbol, "display", QColor::fromRgbF(0.85f, 0.45f, 0.12f), false, whole,
                                             "screen", "slide", "source.tip.screen", false, Sizing {.frame = true, .rest = Rest::wide},
                                             Live::screen, false, false, false, "source.screen", Drawn::itself, true}),
        std::make_shared<BuiltInKind>(Shown {"media", "play.rectangle.fill", Mark::playBadge, "globe", QColor::fromRgbF(0.55f, 0.32f, 0.78f),
                                             false, whole, "media", "media", "source.tip.media", false, Sizing {.rest = Rest::byAspect},
                                             Live::lastPicture}),
        std::make_shared<BuiltInKind>(Shown {"conference", "person.3.fill", Mark::symbol, "person.2.fill", QColor::fromRgbF(0.15f, 0.45f, 0.72f),
                                             false, whole, "conference", "person", "source.tip.conference", false,
                                             Sizing {.fixed = {1280, 720}}, Live::lastPicture, false, false, false, nullptr,
                                             Drawn::meeting}),
        std::make_shared<BuiltInKind>(Shown {"web", "pip.fill", Mark::symbol, "play.rectangle.fill", QColor::fromRgbF(0.2f, 0.62f, 0.95f),
                                             false, whole, "element", "web", "source.tip.web.video", true,
                                             Sizing {.element = true, .rest = Rest::wide}, Live::none, false, false, false, nullptr,
                                             Drawn::pageElement}),
        std::make_shared<BuiltInKind>(Shown {"guest", "person.crop.square.fill", Mark::symbol, "person.crop.square.fill",
                                             QColor::fromRgbF(0.88f, 0.36f, 0.56f), false, whole, "guest", "person", "source.tip.guest", false,
                                             Sizing {.capture = true, .fixed = {1280, 720}}, Live::none, false, false, true, nullptr,
                                             Drawn::itself, true}),
    };
    return kinds;
}

} // namespace

// Built-in rows and the plain description are shared objects that last as long as the program, so
// asking again costs no new description.
std::shared_ptr<const PictureKind> PictureKind::of(StageFill::Kind kind) {
    static const auto plain = std::make_shared<const PictureKind>();
    // `open` has no row in the table, so it must be caught before its value is used as an index.
    return kind == StageFill::Kind::open ? plain : builtIn()[static_cast<std::size_t>(kind)];
}

// The description carried by an open fill comes first. When the fill carries none, or one that is
// not a PictureKind, the cast gives null and the call below ends at the plain description.
std::shared_ptr<const PictureKind> PictureKind::of(const StageFill& fill) {
    if (fill.kind() == StageFill::Kind::open)
        if (auto added = std::dynamic_pointer_cast<const PictureKind>(fill.openKind())) return added;
    return of(fill.kind());
}

} // namespace korvessa
