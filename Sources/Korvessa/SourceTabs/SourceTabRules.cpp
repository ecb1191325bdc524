/*
 * Turns facts gathered by the caller into answers about the source tabs and keeps nothing between
 * calls; the two static tables are constant once built. Content and family questions go from a
 * StageFill through its PictureKind to a pane name, which is then looked up in a table. The tab
 * helpers work on plain indexes, so the caller applies the result to its own list. The geometry
 * helpers turn a mouse position into a fraction of one rectangle and spread that fraction over
 * another, and return an empty result where no sensible fraction exists. Two further groups build
 * text for web pages: the find calls with the reader for their answer, and a script that holds
 * media back.
 */
#include "Korvessa/SourceTabs/SourceTabRules.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Picture/PictureKind.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"

#include <nlohmann/json.hpp>

#include <QString>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace korvessa::SourceTabRules {

namespace {

// The tolerance lets a crop that has been through floating-point arithmetic, such as a width of
// 0.99999, still count as uncropped.
bool isFull(const Rect& crop) {
    return std::abs(crop.x) < 0.0001 && std::abs(crop.y) < 0.0001 && std::abs(crop.width - 1) < 0.0001 &&
           std::abs(crop.height - 1) < 0.0001;
}

} // namespace

// Trimming comes first, so blanks alone or " about:blank " show no page. The comparison is exact:
// "about:blank#x" counts as a page.
bool showsPage(const std::string& address) {
    const QString trimmed = QString::fromStdString(address).trimmed();
    return !trimmed.isEmpty() && trimmed != "about:blank";
}

// The slide rule prefers the on-air document: with slideOnAir set and airDocumentOpen holding
// false, the answer is no even if the active document is open. Without a marked on-air document
// the active one decides.
bool paneHasContent(const std::string& pane, const ContentFacts& f) {
    using Rule = bool (*)(const ContentFacts&);
    static const std::unordered_map<std::string, Rule> rules {
        {"camera", [](const ContentFacts& c) { return c.cameraChosen; }},
        {"screen", [](const ContentFacts& c) { return c.screenChosen; }},
        {"guest", [](const ContentFacts& c) { return c.guestsLive; }},
        {"slide", [](const ContentFacts& c) { return c.slideOnAir && c.airDocumentOpen ? *c.airDocumentOpen : c.activeDocumentOpen; }},
        {"web", [](const ContentFacts& c) { return c.webStarted && showsPage(c.webAddress); }},
        {"media", [](const ContentFacts& c) { return c.mediaItem; }},
        {"conference", [](const ContentFacts& c) { return c.meetingJoined; }},
    };
    const auto rule = rules.find(pane);
    return rule != rules.end() && rule->second(f);
}

bool sourceHasContent(const StageFill& fill, const ContentFacts& f) {
    const auto kind = PictureKind::of(fill);
    return kind->showsWhatItHas() || paneHasContent(kind->pane(), f);
}

Size sourceSize(const StageFill& fill, const SizeFacts& f) { return PictureKind::of(fill)->proposedSize(f); }

// The result keeps a fixed order: cameras, slide, media, web, screens, conference, guests. A
// camera of unknown size counts as 1920 by 1080. Kit slides and media are sized from their aspect
// at a height of 1080, so a slide aspect of 4:3 gives 1440 by 1080. A kit document with no count
// or no slides falls through to the documentOpen test and its 1024 by 768.
std::vector<std::pair<StageFill, Size>> openSourceProfiles(const ProfileFacts& f) {
    std::vector<std::pair<StageFill, Size>> out;
    for (const auto& [id, size] : f.chosenCameras) out.emplace_back(StageFill::camera(id), size.value_or(Size {1920, 1080}));
    if (f.documentUsesKit && f.kitSlideCount && *f.kitSlideCount >= 1)
        out.emplace_back(StageFill::slide(), Size {f.slideAspect * 1080, 1080});
    else if (f.documentOpen)
        out.emplace_back(StageFill::slide(), Size {1024, 768});
    if (f.mediaItem) out.emplace_back(StageFill::media(), Size {f.mediaAspect * 1080, 1080});
    if (showsPage(f.webAddress)) out.emplace_back(StageFill::web(), f.webSize);
    // A screen needs a usable aspect and a reason to be listed: its tab is shown, or it is on air
    // itself.
    for (const auto& screen : f.screens)
        if (screen.contentAspect > 0.05 && (f.screenTabShown || screen.onAir))
            out.emplace_back(StageFill::screen(screen.id), screen.size);
    if (f.meetingJoined) out.emplace_back(StageFill::conference(), Size {1280, 720});
    for (const auto& [slot, size] : f.liveGuests) out.emplace_back(StageFill::guest(slot), size);
    return out;
}

// The zoom is relative to the base, so its origin is scaled before it is added. Base (0.5, 0, 0.5,
// 1) with zoom (0.5, 0.5, 0.5, 0.5) gives (0.75, 0.5, 0.25, 0.5).
Rect mapZoom(const Rect& base, const Rect& zoom) {
    return {base.x + zoom.x * base.width, base.y + zoom.y * base.height, zoom.width * base.width, zoom.height * base.height};
}

// The cast keeps the fraction that integer division would drop, and the floor of 1 keeps a zero
// height from dividing by zero. A width of 0 gives aspect 0 and so ends at 16:9.
double boardAspect(int outputWidth, int outputHeight) {
    const double aspect = static_cast<double>(outputWidth) / std::max(outputHeight, 1);
    return aspect > 0.05 ? aspect : 16.0 / 9.0;
}

std::optional<Family> familyOf(const StageFill& fill) {
    static const std::unordered_map<std::string, Family> families {
        {"slide", Family::office}, {"web", Family::web}, {"media", Family::media}};
    const auto found = families.find(PictureKind::of(fill)->pane());
    return found != families.end() ? std::optional(found->second) : std::nullopt;
}

StageFill familyFill(Family family) {
    switch (family) {
    case Family::office: return StageFill::slide();
    case Family::web: return StageFill::web();
    case Family::media: return StageFill::media();
    }
    // Reached only by a value outside the enumerators; the function must still return something
    // then.
    return StageFill::web();
}

std::vector<StageFill> tabFills(const PictureSources& pictures) {
    std::vector<StageFill> fills {StageFill::camera("cam1"), StageFill::slide(),       StageFill::media(),        StageFill::web(),
                                  StageFill::screen("scr1"), StageFill::conference(), StageFill::guest("guest1")};
    const std::vector<std::string> tokens = pictures.tokens();
    // Tokens are searched in the order the sources report them, and the break keeps the first
    // match, so a kind with several sources still gets one tab.
    for (const std::string& name : pictures.addedKinds()) {
        std::optional<StageFill> tab;
        for (const std::string& token : tokens)
            if (const auto fill = StageFill::parse(token); fill && fill->kindName() == name) {  // no built-in kind has its name
                tab = fill;
                break;
            }
        if (!tab) tab = StageFill::open(name);
        if (tab) fills.push_back(*tab);
    }
    return fills;
}

// The early answer for small counts also protects std::clamp, whose upper bound must not be below
// the lower one; a count of 0 would make it -1.
int clampedActive(int index, int count) { return count <= 1 ? 0 : std::clamp(index, 0, count - 1); }

// An air of -1 follows the active tab. With an empty list the result is still 0, so the caller
// must check the count before indexing.
int webAirIndex(int air, int active, int count) {
    return air >= 0 && air < count ? air : clampedActive(active, count);
}

// newCount is the count after the removal. Removing tab 1 of four leaves index 1 on the tab that
// moved into its place, and index 3 becomes 2. Removing the last tab, 3, moves index 3 to 2.
// Closing the sole tab gives 0, not -1.
int afterClose(int index, int removed, int newCount) {
    if (index < 0) return index;
    if (index == removed) return std::max(std::min(newCount - 1, removed), 0);
    return index > removed ? index - 1 : index;
}

// Tapping the tab on air gives {true, true}, another tab while the kind is on air {false, false},
// and any tab while it is off {false, true}.
AirTap airTap(bool wasOnAir, bool isOnAirTab) { return {wasOnAir && isOnAirTab, !(wasOnAir && !isOnAirTab)}; }

TabKey tabKey(const std::string& text, int tabCount) {
    if (text == "t") return {TabKey::Action::add, -1};
    if (text == "w") return {TabKey::Action::close, -1};
    // The length test comes before text[0] is read, so empty text yields no action. "0" is no
    // shortcut, and "5" with three tabs does nothing.
    if (text.size() != 1 || text[0] < '1' || text[0] > '9') return {};
    const int n = text[0] - '0';
    return n <= tabCount ? TabKey {TabKey::Action::select, n - 1} : TabKey {};
}

std::string webTabTitle(const std::string& address) {
    const QString trimmed = QString::fromStdString(address).trimmed();
    if (trimmed.isEmpty() || trimmed == "about:blank") return L10n::t("web.tab.new");
    // Text without a scheme, such as "news/today", parses as a relative path with an empty host
    // and is therefore shown as typed.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty()) return url.host().toStdString();
    return trimmed.toStdString();
}

std::string viewerFindCall(const std::string& query) {
    // A JSON string is a script string literal; with every non-ASCII character escaped, line
    // separators and broken UTF-8 cannot end it early either.
    return "kvFind(" + nlohmann::json(query).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ")";
}

// Only the direction of delta counts: 5 steps by one, and 0 steps forward.
std::string viewerStepCall(int delta) { return "kvFindStep(" + std::to_string(delta < 0 ? -1 : 1) + ")"; }

// Parsing with exceptions off marks bad text as discarded instead of throwing. A missing or
// non-integer field takes its fallback, so an empty object answers (0, 0); an index of -1 also
// becomes 0, while count is passed on unchanged.
std::optional<std::pair<int, int>> viewerFindAnswer(const std::string& text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto integer = [&](const char* key, int fallback) {
        const auto found = json.find(key);
        return found != json.end() && found->is_number_integer() ? found->get<int>() : fallback;
    };
    return std::pair {std::max(integer("index", -1), 0), integer("count", 0)};
}

// The negated comparisons also turn away NaN sizes. An uncropped picture is fitted whole and
// centred: in a view of 1600 by 1200, a 16:9 picture becomes 1600 by 900 with 150 free below and
// above, and a square one 1200 by 1200 with 200 free at each side.
std::optional<Rect> pictureRect(const Rect& b, const Rect& crop, double aspect) {
    if (!(b.width > 2) || !(b.height > 2)) return std::nullopt;
    if (!isFull(crop)) return CameraFraming::placement(crop, aspect, b).picture;
    const double a = std::max(aspect, 0.01);
    if (a > b.width / b.height) return Rect {b.minX(), b.minY() + (b.height - b.width / a) / 2, b.width, b.width / a};
    return Rect {b.minX() + (b.width - a * b.height) / 2, b.minY(), a * b.height, b.height};
}

// Edges count as inside. With the picture at (100, 0) sized 400 by 200 and a crop of (0.5, 0, 0.5,
// 1) that the clamp leaves alone, the mouse at (200, 50) is a quarter across and a quarter up,
// giving (0.625, 0.25).
std::optional<Point> sourcePoint(const Rect& r, const Rect& crop, const Point& p) {
    if (!(r.width > 2) || !(r.height > 2)) return std::nullopt;
    if (p.x < r.minX() || p.x > r.maxX() || p.y < r.minY() || p.y > r.maxY()) return std::nullopt;
    const Rect k = CameraFraming::clamp(crop);
    return Point {k.minX() + (p.x - r.minX()) / r.width * k.width, k.minY() + (p.y - r.minY()) / r.height * k.height};
}

// For a flipped view y grows downwards, so the fraction is turned over: 25 in a height of 100
// gives 0.75.
std::optional<Point> pageUnit(const Point& p, const Rect& b, bool flipped) {
    if (!(b.width > 0) || !(b.height > 0)) return std::nullopt;
    if (p.x < b.minX() || p.x > b.maxX() || p.y < b.minY() || p.y > b.maxY()) return std::nullopt;
    const double v = (p.y - b.minY()) / b.height;
    return Point {(p.x - b.minX()) / b.width, flipped ? 1 - v : v};
}

std::optional<Point> stagePoint(const Point& p, const Rect& f, const Rect& picture) {
    if (!(f.width > 2) || !(f.height > 2) || !(picture.width > 2) || !(picture.height > 2)) return std::nullopt;
    if (p.x < f.minX() || p.x > f.maxX() || p.y < f.minY() || p.y > f.maxY()) return std::nullopt;
    return Point {picture.minX() + (p.x - f.minX()) / f.width * picture.width, picture.minY() + (p.y - f.minY()) / f.height * picture.height};
}

// The clamp comes last because growing about a centre near an edge can leave the unit square:
// centre 0.9 with width 0.4 reaches 1.1.
Rect zoomCrop(const Rect& crop, double factor) {
    const double w = crop.width * factor, h = crop.height * factor;
    return CameraFraming::clamp({crop.midX() - w / 2, crop.midY() - h / 2, w, h});
}

const char* quietStartScript() {
    // The window flag makes a second run in the same page do nothing. Media is caught three ways:
    // elements already present, elements added later through the observer, and play events, which
    // do not bubble and so need the capturing listener. An element is held once, with the autoplay
    // value from before it was cleared; a second entry would record false. On release, elements
    // that left the page or already play are not started. Once allowed is set, quiet returns at
    // once, so the observer can stay attached.
    return R"JS((function () {
  if (window.__korvessaQuietStart) return;
  window.__korvessaQuietStart = true;
  var allowed = false;
  // Media that wanted to play while held back, with their autoplay: they start at the first touch.
  var held = [];
  var release = function () {
    var waiting = held;
    held = [];
    waiting.forEach(function (entry) {
      var media = entry[0];
      try {
        if (entry[1]) media.autoplay = true;
        if (media.isConnected && media.paused) {
          var started = media.play();
          if (started && started.catch) started.catch(function () {});
        }
      } catch (e) {}
    });
  };
  // Once the press has done its own work (a press on a play button starts that media, which must
  // not be toggled again), so the next task.
  var releaseSoon = function () { if (allowed && held.length) setTimeout(release, 0); };
  ['pointerdown', 'keydown', 'touchstart'].forEach(function (name) {
    window.addEventListener(name, function () { allowed = true; }, true);
  });
  ['pointerup', 'click', 'keyup', 'touchend'].forEach(function (name) { window.addEventListener(name, releaseSoon, true); });
  // A press on a media element's own controls is not seen by these listeners; the engine still
  // counts it as the user's gesture.
  var touched = function () {
    if (!allowed && navigator.userActivation && navigator.userActivation.hasBeenActive) {
      allowed = true;
      releaseSoon();
    }
    return allowed;
  };
  var quiet = function (media) {
    if (touched()) return;
    try {
      var wanted = media.autoplay || !media.paused;
      if (wanted && !held.some(function (entry) { return entry[0] === media; })) held.push([media, media.autoplay]);
      media.autoplay = false;
      media.pause();
    } catch (e) {}
  };
  var quietWithin = function (node) {
    if (!node || node.nodeType !== 1) return;
    if (node.matches && node.matches('video, audio')) quiet(node);
    if (node.querySelectorAll) Array.prototype.forEach.call(node.querySelectorAll('video, audio'), quiet);
  };
  var start = function () {
    Array.prototype.forEach.call(document.querySelectorAll('video, audio'), quiet);
    new MutationObserver(function (changes) {
      changes.forEach(function (change) { Array.prototype.forEach.call(change.addedNodes, quietWithin); });
    }).observe(document.documentElement, {childList: true, subtree: true});
    document.addEventListener('play', function (event) { if (event.target) quiet(event.target); }, true);
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, {once: true});
  else start();
})();)JS";
}

namespace {
bool marksAboveTwo(const Rect& r) { return r.width > 2 && r.height > 2; }
bool marksHolds(const Rect& r, const Point& p) { return p.x >= r.minX() && p.x <= r.maxX() && p.y >= r.minY() && p.y <= r.maxY(); }
// Must agree with isFull, so that pictureRect and monitorMarks treat the same crops as uncropped.
bool marksWholePicture(const Rect& crop) {
    return std::abs(crop.x) < 0.0001 && std::abs(crop.y) < 0.0001 && std::abs(crop.width - 1) < 0.0001 && std::abs(crop.height - 1) < 0.0001;
}
} // namespace

MonitorMarks monitorMarks(const Point& mouse, const MonitorView& monitor, const Rect& crop, const Rect& stageBounds,
                          const Rect& stagePicture) {
    const Rect& m = monitor.bounds;
    if (!marksHolds(m, mouse)) return {};
    // Without a crop, the monitor's whole area maps onto the whole stage view by fractions. The
    // stage origin is not added, so the point is measured from the view's own corner.
    if (marksWholePicture(crop)) {
        if (!marksAboveTwo(m)) return {};
        MonitorMarks marks {mouse, std::nullopt};
        if (marksAboveTwo(stageBounds))
            marks.stage = Point {(mouse.x - m.minX()) / m.width * stageBounds.width, (mouse.y - m.minY()) / m.height * stageBounds.height};
        return marks;
    }
    MonitorMarks marks {mouse, std::nullopt};
    const double aspect = monitor.fills && m.height > 0 ? m.width / m.height : monitor.aspect;
    // A filling monitor keeps the whole view as its picture; otherwise the picture is fitted by
    // aspect, and a partial view places just the shown part.
    Rect picture = m;
    if (!monitor.fills && marksAboveTwo(m))
        picture = marksWholePicture(monitor.shown) ? CameraFraming::videoRect(aspect, m)
                                              : CameraFraming::placement(monitor.shown, aspect, m).picture;
    const Rect s = CameraFraming::clamp(monitor.shown), c = CameraFraming::clamp(crop);
    // The on-air crop's frame in monitor coordinates, found relative to the shown part. With
    // everything shown in a 400 by 200 picture at the origin, the crop (0.5, 0, 0.5, 1) gives
    // (200, 0, 200, 200); the mouse at (300, 100) is then at its middle and lands in the middle of
    // stagePicture.
    const Rect k {picture.minX() + (c.minX() - s.minX()) / s.width * picture.width,
                  picture.minY() + (c.minY() - s.minY()) / s.height * picture.height, c.width / s.width * picture.width,
                  c.height / s.height * picture.height};
    // Outside that frame the monitor mark still stands and the stage mark stays empty.
    if (marksAboveTwo(k) && marksAboveTwo(stagePicture) && marksHolds(k, mouse))
        marks.stage = Point {stagePicture.minX() + (mouse.x - k.minX()) / k.width * stagePicture.width,
                             stagePicture.minY() + (mouse.y - k.minY()) / k.height * stagePicture.height};
    return marks;
}

} // namespace korvessa::SourceTabRules
