/*
 * Runs the operator's browser tabs and reproduces the selected one for the stage. wire sends a
 * page's messages to pageChanged, which drops those of unselected tabs and turns the rest into
 * pointer, selection and scroll updates. The canvas draws the pointer and highlights, while
 * selection and scroll scripts go to a separate mirror page loaded from queued HTML. outputBusy_
 * is the shared gate: these scripts are held off while the mirror loads, and the end of a good
 * load applies the stored state. Tab pages and the mirror are made on first use, and closeAll ends
 * the tabs' reports before destroying their pages.
 */
#include "Korvessa/Web/EmbeddedBrowser.hpp"

#include "Korvessa/Web/PointerOverlay.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaWeb/TabPage.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>
#include <cstdio>

namespace korvessa {
namespace {

// A message field read as a number; booleans count (a page may post true for 1).
std::optional<double> embeddedNumber(const nlohmann::json& body, const char* key) {
    // A missing key, a string or a null gives no value rather than 0, so callers can tell an
    // absent coordinate from one that lies at 0.
    const auto found = body.find(key);
    if (found == body.end()) return std::nullopt;
    if (found->is_number()) return found->get<double>();
    if (found->is_boolean()) return found->get<bool>() ? 1.0 : 0.0;
    return std::nullopt;
}

bool embeddedFlag(const nlohmann::json& body, const char* key) {
    const auto value = embeddedNumber(body, key);
    return value && *value != 0;
}

// Sets the mirror's selection: marks the range between two node paths (script children not counted
// by the operator page, so the mirror's copy carries none).
constexpr const char* embeddedSelectionScript = R"JS((function(sel) {
  if (!document.getElementById('stage-sel-style')) {
    var style = document.createElement('style');
    style.id = 'stage-sel-style';
    style.textContent = 'mark.stage-selection{background:rgba(90,170,255,.55);color:inherit;padding:0;border-radius:2px}';
    (document.head || document.documentElement).appendChild(style);
  }
  var marks = document.querySelectorAll('mark.stage-selection');
  for (var i = 0; i < marks.length; i++) {
    var m = marks[i], parent = m.parentNode;
    while (m.firstChild) parent.insertBefore(m.firstChild, m);
    parent.removeChild(m);
    parent.normalize();
  }
  if (!sel || sel.collapsed || !sel.s || !sel.e) return;
  function resolve(path) {
    var node = document.documentElement;
    for (var i = 0; i < path.length; i++) {
      if (!node || path[i] >= node.childNodes.length) return null;
      node = node.childNodes[path[i]];
    }
    return node;
  }
  function clamp(node, offset) {
    var size = node.nodeType === 3 ? node.length : node.childNodes.length;
    return Math.max(0, Math.min(offset || 0, size));
  }
  var start = resolve(sel.s), end = resolve(sel.e);
  if (!start || !end) return;
  try {
    var range = document.createRange();
    range.setStart(start, clamp(start, sel.so));
    range.setEnd(end, clamp(end, sel.eo));
    if (range.collapsed) return;
    var mark = document.createElement('mark');
    mark.className = 'stage-selection';
    try { range.surroundContents(mark); }
    catch (e) { mark.appendChild(range.extractContents()); range.insertNode(mark); }
  } catch (e) {}
}))JS";

} // namespace

// ---- Selection overlay ---------------------------------------------------------------------------

SelectionOverlay::SelectionOverlay(QWidget* parent) : QWidget(parent) {
    // The overlay covers the canvas, so it lets the mouse through and paints no background of its
    // own; otherwise it would hide what lies below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

// Maps page rectangles from viewport units into the content frame by proportion. With a 1000 by
// 500 viewport and a 500 by 250 content frame at the origin, a box at (100, 50) sized 200 by 20
// becomes (50, 25) sized 100 by 10. A viewport or content frame too small to divide by or draw in
// gives an empty list.
std::vector<QRectF> SelectionOverlay::highlights(const std::vector<QRectF>& rects, QSizeF viewport, QRectF content) {
    std::vector<QRectF> out;
    if (viewport.width() <= 1 || viewport.height() <= 1 || content.width() <= 1) return out;
    for (const QRectF& r : rects) {
        // Slivers of half a unit or less are dropped, such as the empty boxes a selection can
        // report at line ends.
        if (r.width() <= 0.5 || r.height() <= 0.5) continue;
        out.emplace_back(content.left() + r.left() / viewport.width() * content.width(),
                         content.top() + r.top() / viewport.height() * content.height(),
                         r.width() / viewport.width() * content.width(), r.height() / viewport.height() * content.height());
    }
    return out;
}

void SelectionOverlay::paintEvent(QPaintEvent*) {
    // The boxes are worked out anew at each paint, so a changed content frame needs only an
    // update, not a new message from the page.
    const auto boxes = highlights(cssRects, cssViewport, contentFrame);
    if (boxes.empty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor blue(10, 132, 255);
    blue.setAlphaF(0.38F);
    painter.setPen(Qt::NoPen);
    painter.setBrush(blue);
    for (const QRectF& box : boxes) painter.drawRoundedRect(box, 2, 2);
}

// ---- Mirror canvas -------------------------------------------------------------------------------

OutputCanvas::OutputCanvas(QWidget* parent)
    : QWidget(parent), viewport_(new QWidget(this)), selection_(new SelectionOverlay(this)),
      pointer_(new PointerOverlay(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    viewport_->setAutoFillBackground(true);
    viewport_->setPalette(black);
    viewport_->hide();
    resize(1440, 1080);
    // The widget is not visible yet, so Qt holds its resize event back until it is shown; the
    // first layout has to be called here.
    layoutCanvas();
}

QRectF OutputCanvas::targetFrame(const Rect& crop, QSizeF bounds) {
    // The tolerance lets a crop that is full but for rounding take the exact bounds, with no
    // stretch and no flip.
    const bool whole = std::abs(crop.x) < 1e-4 && std::abs(crop.y) < 1e-4 && std::abs(crop.width - 1) < 1e-4 &&
                       std::abs(crop.height - 1) < 1e-4;
    if (whole) return QRectF(QPointF(0, 0), bounds);
    // The crop's origin is bottom-left: stretch in y-up bounds, then flip.
    const Rect up = CameraFraming::stretch(crop, Rect {0, 0, bounds.width(), bounds.height()});
    // The flip measures from the other edge: in bounds 500 high, a rectangle at y 100 with height
    // 50 lands at 500 - 150 = 350.
    return QRectF(up.x, bounds.height() - (up.y + up.height), up.width, up.height);
}

void OutputCanvas::setCrop(const Rect& crop) {
    crop_ = crop;
    layoutCanvas();
}

void OutputCanvas::setContentSize(QSizeF size) {
    // A change of half a unit or less is stored but does not cause a new layout.
    const bool changed =
        std::abs(size.width() - contentSize_.width()) > 0.5 || std::abs(size.height() - contentSize_.height()) > 0.5;
    contentSize_ = size;
    if (changed) layoutCanvas();
}

// Brings the overlays, viewport and content frame in line with the canvas size, crop and content
// size. The viewport and selection are placed from the same contentFrame_, so a change to one path
// must be made for both.
void OutputCanvas::layoutCanvas() {
    const QRect bounds = rect();
    selection_->setGeometry(bounds);
    pointer_->setGeometry(bounds);
    if (contentSize_.width() > 2 && contentSize_.height() > 2) {
        contentFrame_ = targetFrame(crop_, QSizeF(bounds.size()));
        // The widget needs whole pixels and is rounded outwards, while contentFrame_ keeps its
        // fractions for the pointer and the highlights.
        viewport_->setGeometry(contentFrame_.toAlignedRect());
        viewport_->show();
        viewportShown_ = true;
    } else {
        // An empty frame also switches the overlays off: highlights returns nothing for it and
        // placePointer finds it unusable.
        contentFrame_ = QRectF();
        viewport_->hide();
        viewportShown_ = false;
    }
    selection_->contentFrame = contentFrame_;
    selection_->update();
}

// Places the pointer by its share of the slide. With a slide from x 100, 200 wide, and a content
// frame from 0, 800 wide, x 150 is a quarter of the way and lands at 200.
void OutputCanvas::placePointer(double x, double y, const QRectF& slide) {
    // The layout comes first because the hot spot is computed from contentFrame_, which must match
    // the present size and crop.
    layoutCanvas();
    const QRectF content = contentFrame_;
    const bool usable = content.width() > 2 && content.height() > 2 && slide.width() > 2 && slide.height() > 2;
    // Edges included: a pointer on the slide's right or bottom edge still shows.
    const bool inside = x >= slide.left() && x <= slide.right() && y >= slide.top() && y <= slide.bottom();
    if (usable && inside) {
        pointer_->hotSpot = QPointF(content.left() + (x - slide.left()) / slide.width() * content.width(),
                                    content.top() + (y - slide.top()) / slide.height() * content.height());
        pointer_->showsPointer = true;
    } else {
        pointer_->showsPointer = false;
    }
    pointer_->update();
}

void OutputCanvas::hidePointer() {
    pointer_->showsPointer = false;
    pointer_->update();
}

void OutputCanvas::showSelection(std::vector<QRectF> rects, QSizeF viewport) {
    selection_->cssViewport = viewport;
    selection_->cssRects = std::move(rects);
    selection_->contentFrame = contentFrame_;
    selection_->update();
}

void OutputCanvas::resizeEvent(QResizeEvent*) { layoutCanvas(); }

void OutputCanvas::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Qt::black); }

// ---- Page host -------------------------------------------------------------------------------------

PageHost::PageHost(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
}

// The browser listens to this signal: it resizes the selected page first, then passes the host's
// size to the canvas.
void PageHost::resizeEvent(QResizeEvent*) { onLayout(); }

// ---- Browser -------------------------------------------------------------------------------------

struct EmbeddedBrowser::Tab {
    // Null until tab() is asked for this tab, so code that only wants to look must go through
    // madePage and accept null.
    std::unique_ptr<TabPage> page;
    std::string title;
    // Members are destroyed in reverse order, so this handle is released after the links but
    // before the page it was attached to.
    std::shared_ptr<void> sound;
    // The page's reports; they end before the page goes.
    Connections links;
};

EmbeddedBrowser::EmbeddedBrowser(const PageSound* sound) : sound_(sound), pageHost_(new PageHost) {
    resetMirror();
    stageView_ = new OutputCanvas;
    // The first tab's page is made when someone needs it, not at launch.
    tabs_.push_back(makeTab(nullptr));
    hostLink_ = pageHost_->onLayout.connect([this] {
        fitSelectedTab();
        syncStageSize();
    });
}

EmbeddedBrowser::~EmbeddedBrowser() {
    // The tabs go before the views, since their page reports end in calls on the stage view.
    closeAll();
    delete stageView_.data();
    delete pageHost_.data();
}

// Makes the mirror page on first use and returns the same one afterwards. Its load end drives the
// queue: it frees the gate, starts a waiting document, or brings the loaded one up to date.
TabPage& EmbeddedBrowser::mirror() {
    if (!output_) {
        output_ = std::make_unique<TabPage>(TabPage::Role::mirror);
        mirrorLink_ = output_->onLoadEnd.connect([this](bool ok) {
            // This must precede pushOutput, which returns at once while the gate is closed.
            outputBusy_ = false;
            pushOutput();
            // If pushOutput has just started another document, the gate is closed again and the
            // scripts wait for that load to end, as this page is being replaced.
            if (ok && !outputBusy_) {
                applySelection();
                // resetMirror sets both coordinates to -1, which means that no scroll has been
                // sent since the reset.
                if (lastScroll_.x() >= 0 || lastScroll_.y() >= 0)
                    output_->run(scrollScript(lastScroll_.x(), lastScroll_.y(), lastScrollPath_.empty() ? "[]" : lastScrollPath_));
            }
        });
    }
    return *output_;
}

// Without a page the tab holds only a title, and tab() wires it later; a popup brings its page
// along and is wired here.
std::unique_ptr<EmbeddedBrowser::Tab> EmbeddedBrowser::makeTab(std::unique_ptr<TabPage> page) {
    auto tab = std::make_unique<Tab>();
    tab->page = std::move(page);
    tab->title = L10n::t("web.tab.new");
    if (tab->page) wire(*tab);
    return tab;
}

void EmbeddedBrowser::wire(Tab& tab) {
    // The handlers capture this bare pointer, which is sound only because the tab's links end
    // before its page is destroyed.
    TabPage* raw = tab.page.get();
    tab.links += raw->onMessage.connect([this, raw](const std::string& name, const nlohmann::json& body) {
        // Page sound goes to the translation tap, never to the mirror.
        if (name == "appAudio") {
            if (sound_) sound_->heard(body);
            return;
        }
        pageChanged(raw, name, body);
    });
    tab.links += raw->onCommit.connect([this, raw] { noteNavigation(*raw); });
    tab.links += raw->onLoadEnd.connect([this, raw](bool ok) {
        // A failed navigation is not reported.
        if (ok) noteNavigation(*raw);
    });
    tab.links += raw->onTitleChange.connect([this, raw] { noteNavigation(*raw); });
    // A popup past the last tab is refused: it closes.
    tab.links += raw->onPopup.connect([this](std::unique_ptr<TabPage>& popup) {
        if (popup && tabCount() < maxTabs) adopt(makeTab(std::move(popup)));
    });
    if (sound_) tab.sound = sound_->attach(*raw);
}

int EmbeddedBrowser::enginePages() const {
    // Only pages that exist count: three tabs of which one has its page, plus a made mirror, give
    // 2.
    int made = output_ ? 1 : 0;
    for (const auto& tab : tabs_) made += tab->page ? 1 : 0;
    return made;
}

void EmbeddedBrowser::adopt(std::unique_ptr<Tab> tab) {
    tabs_.push_back(std::move(tab));
    // Forcing makes select do its full work even if the new index happens to equal selected_.
    select(tabCount() - 1, true);
}

std::string EmbeddedBrowser::tabTitle(int index) const {
    return index >= 0 && index < tabCount() ? tabs_[std::size_t(index)]->title : std::string();
}

TabPage* EmbeddedBrowser::madePage(int index) const {
    return index >= 0 && index < tabCount() ? tabs_[std::size_t(index)]->page.get() : nullptr;
}

// Returns the tab's page and makes it if needed, which is the difference from madePage. An index
// out of range gives null and makes nothing.
TabPage* EmbeddedBrowser::tab(int index) {
    if (index < 0 || index >= tabCount()) return nullptr;
    Tab& held = *tabs_[std::size_t(index)];
    if (!held.page) {
        held.page = std::make_unique<TabPage>(TabPage::Role::tab);
        wire(held);
        // Earlier fits found no page to resize, so a page made for the selected tab has to take
        // the host's size now.
        if (index == selected_) fitSelectedTab();
    }
    return held.page.get();
}

// Selecting does not make a page: a tab without one is selected all the same and publishes an
// empty address.
void EmbeddedBrowser::select(int index, bool force) {
    if (index < 0 || index >= tabCount()) return;
    const bool changed = force || index != selected_;
    selected_ = index;
    fitSelectedTab();
    // Selecting the current tab again refits it and notifies listeners, but leaves the mirror's
    // state, the pointer and the address alone.
    if (!changed) {
        onTabsChange();
        return;
    }
    // The stored selection, scroll and queued document belong to the former tab and must not reach
    // the mirror on behalf of the new one.
    resetMirror();
    if (stageView_) stageView_->hidePointer();
    onTabsChange();
    publishAddress(madePage(index));
}

void EmbeddedBrowser::publishAddress(const TabPage* page) {
    std::string address = page ? page->currentURL() : std::string();
    if (address == "about:blank") address.clear();
    onAddressChange(address);
}

// Finds the tab by its page and renews its title. The page's own title comes first, then the
// default for a blank page, then the host; an address without a host leaves the former title in
// place.
void EmbeddedBrowser::noteNavigation(const TabPage& page) {
    int index = -1;
    for (int i = 0; i < tabCount(); ++i)
        if (tabs_[std::size_t(i)]->page.get() == &page) index = i;
    if (index < 0) return;
    Tab& tab = *tabs_[std::size_t(index)];
    const QString title = QString::fromStdString(page.title()).trimmed();
    const QString address = QString::fromStdString(page.currentURL());
    const QString host = QUrl(address).host();
    // The engine titles an untitled page by its address (without the scheme); that is no title.
    const QString bare = QUrl(address).toString(QUrl::RemoveScheme).remove(QRegularExpression("^//"));
    if (!title.isEmpty() && title != address && title != bare) tab.title = title.toStdString();
    else if (address.isEmpty() || address == "about:blank") tab.title = L10n::t("web.tab.new");
    else if (!host.isEmpty()) tab.title = host.toStdString();
    onTabsChange();
    // A background tab may change its title, but the address shown belongs to the selected one.
    if (index == selected_) publishAddress(&page);
}

void EmbeddedBrowser::closeAll() {
    for (auto& tab : tabs_) {
        // Links are cut first so that a page being torn down cannot call back into the browser.
        tab->links.clear();
        tab->sound.reset();
    }
    // The pages go now: none may outlive the engine's profile.
    tabs_.clear();
    mirrorLink_.disconnect();
}

void EmbeddedBrowser::pageChanged(const TabPage* from, const std::string& name, const nlohmann::json& body) {
    // Keeps background tabs from moving the stage. A null sender skips this check.
    if (from && from != madePage(selected_)) return;
    if (name == "pointer") {
        // A scroll-only message must not go to movePointer, which would hide the pointer if the
        // message has no x and y.
        if (body.is_object() && embeddedFlag(body, "scrollOnly")) syncElementScroll(body);
        else movePointer(body);
    } else if (name == "selection") {
        storeSelection(body);
    }
}

void EmbeddedBrowser::fitSelectedTab() {
    TabPage* page = madePage(selected_);
    if (!page || !pageHost_) return;
    // A host not yet laid out can be tiny; the page then keeps its size instead of reflowing to
    // almost nothing.
    const QSize size = pageHost_->size();
    // The selected tab's page takes the host's size, as a view filling it would.
    if (size.width() > 2 && size.height() > 2) page->resize(size.width(), size.height());
}

void EmbeddedBrowser::syncStageSize() {
    if (!pageHost_ || !stageView_) return;
    const QSize size = pageHost_->size();
    if (size.width() > 2 && size.height() > 2) stageView_->setContentSize(QSizeF(size));
}

void EmbeddedBrowser::movePointer(const nlohmann::json& body) {
    if (!stageView_) return;
    const auto x = body.is_object() ? embeddedNumber(body, "x") : std::nullopt;
    const auto y = body.is_object() ? embeddedNumber(body, "y") : std::nullopt;
    // A message that is no object, asks to hide, or lacks a coordinate takes the pointer off the
    // stage, as does pointerEnabled being off.
    if (!pointerEnabled || !body.is_object() || embeddedFlag(body, "hide") || !x || !y) {
        stageView_->hidePointer();
        return;
    }
    // sl, st, sw and sh give the slide's box in the page. Without a usable size the whole content
    // area stands in for it, so x and y are then measured from the page's corner.
    const double sw = embeddedNumber(body, "sw").value_or(0), sh = embeddedNumber(body, "sh").value_or(0);
    const QSizeF content = stageView_->contentSize();
    const QRectF slide = sw > 2 && sh > 2
                             ? QRectF(embeddedNumber(body, "sl").value_or(0), embeddedNumber(body, "st").value_or(0), sw, sh)
                             : QRectF(QPointF(0, 0), content);
    stageView_->placePointer(*x, *y, slide);
    syncElementScroll(body);
}

// Keeps the selection in two forms: rectangles for the canvas overlay, and JSON with the node
// paths for the mirror's script. Both have to be cleared together, or one would still show the old
// selection.
void EmbeddedBrowser::storeSelection(const nlohmann::json& body) {
    if (!stageView_) return;
    if (!body.is_object()) {
        lastSelectionJSON_ = "null";
        stageView_->showSelection({}, QSizeF());
        applySelection();
        return;
    }
    // This runs before the collapsed test so that the scroll is followed even when the selection
    // has just been emptied.
    syncElementScroll(body);
    const bool collapsed = embeddedFlag(body, "collapsed");
    std::vector<QRectF> rects;
    if (const auto list = body.find("rects"); !collapsed && list != body.end() && list->is_array()) {
        for (const auto& entry : *list) {
            if (!entry.is_object()) continue;
            const auto x = embeddedNumber(entry, "x"), y = embeddedNumber(entry, "y");
            const auto w = embeddedNumber(entry, "w"), h = embeddedNumber(entry, "h");
            // A rectangle lacking any of its four numbers is left out, and the others still show.
            if (x && y && w && h) rects.emplace_back(*x, *y, *w, *h);
        }
    }
    // The script reads the node paths and offsets from the whole message; for null it removes its
    // old marks and stops.
    lastSelectionJSON_ = collapsed ? "null" : body.dump();
    stageView_->showSelection(std::move(rects),
                              QSizeF(embeddedNumber(body, "w").value_or(0), embeddedNumber(body, "h").value_or(0)));
    applySelection();
}

void EmbeddedBrowser::syncElementScroll(const nlohmann::json& body) {
    // Returning here leaves lastScroll_ untouched, so it holds the last position passed to the
    // mirror, not the last one reported.
    if (!outputShown_ || outputBusy_ || !body.is_object()) return;
    const auto x = embeddedNumber(body, "sx"), y = embeddedNumber(body, "sy");
    if (!x || !y) return;
    const auto path = body.find("sp");
    // A missing path becomes an empty list, which the scroll script takes to mean the window
    // itself.
    const std::string pathJSON = path != body.end() && path->is_array() ? path->dump() : "[]";
    // The comparison is with the last position sent, so small steps add up: after 100, a report of
    // 100.4 is dropped, but 100.8 is sent.
    if (std::abs(*x - lastScroll_.x()) <= 0.5 && std::abs(*y - lastScroll_.y()) <= 0.5 && pathJSON == lastScrollPath_) return;
    lastScroll_ = QPointF(*x, *y);
    lastScrollPath_ = pathJSON;
    mirror().run(scrollScript(*x, *y, pathJSON));
}

void EmbeddedBrowser::applySelection() {
    // Nothing is lost by skipping a loading mirror: lastSelectionJSON_ stays stored, and the load
    // end calls this again.
    if (!outputShown_ || outputBusy_) return;
    // The constant is a function expression, so the stored JSON is appended as its argument.
    // Running it again is harmless because it unwraps its earlier marks first.
    mirror().run(std::string(embeddedSelectionScript) + "(" + lastSelectionJSON_ + ");");
}

// Starts the queued document if the mirror is free. One load runs at a time, and the load end
// calls here again for what was queued meanwhile.
void EmbeddedBrowser::pushOutput() {
    if (outputBusy_ || !queuedHTML_ || !queuedBase_) return;
    lastHTML_ = *queuedHTML_;
    const std::string base = *queuedBase_;
    // The HTML is taken out of the queue, or each load end would load the same document again
    // without end; the base stays.
    queuedHTML_.reset();
    outputBusy_ = true;
    mirror().loadHTML(lastHTML_, base);
}

void EmbeddedBrowser::resetMirror() {
    lastHTML_.clear();
    queuedHTML_.reset();
    queuedBase_.reset();
    outputBusy_ = false;
    lastSelectionJSON_ = "null";
    lastScroll_ = QPointF(-1, -1);
    // A path sent to the mirror is at least a pair of brackets, so the cleared value matches none
    // and the first scroll after a reset is not taken for a repeat.
    lastScrollPath_.clear();
}

// Builds the script that scrolls the window for an empty path, or else the element reached by
// child indexes from the document's root. If the mirror's tree has no such node, the script ends
// without scrolling.
std::string EmbeddedBrowser::scrollScript(double x, double y, const std::string& pathJSON) {
    // Decimal text with at least one fractional digit.
    auto decimal = [](double value) {
        char text[40];
        // Infinity and NaN would print as words that are not valid numbers in the script, so they
        // become 0.
        std::snprintf(text, sizeof text, "%.15g", std::isfinite(value) ? value : 0.0);
        std::string out = text;
        // 120 becomes 120.0, while 120.5 and a number with an exponent stay as printed.
        if (out.find_first_of(".e") == std::string::npos) out += ".0";
        return out;
    };
    return "(function() {\n  const path = " + pathJSON + ";\n  const x = " + decimal(x) + ";\n  const y = " + decimal(y) + ";\n" +
           "  if (!path.length) {\n"
           "    window.scrollTo(x, y);\n"
           "    const s = document.scrollingElement || document.documentElement;\n"
           "    s.scrollLeft = x; s.scrollTop = y;\n"
           "    return;\n"
           "  }\n"
           "  let node = document.documentElement;\n"
           "  for (const i of path) {\n"
           "    if (!node || i >= node.childNodes.length) return;\n"
           "    node = node.childNodes[i];\n"
           "  }\n"
           "  if (node.scrollTo) node.scrollTo(x, y);\n"
           "  node.scrollLeft = x; node.scrollTop = y;\n"
           "})();";
}

} // namespace korvessa
