#pragma once
// The hidden tab browser: tabs of never-rendered engine pages that report the presenter's pointer,
// scrolling and text selection, and a mirror canvas that places those reports over where the
// page content lies. It runs beside the web decks and is never put on screen; it loads nothing
// until a page asks for it. Main thread.

#include "KorvessaCore/Scene/Geometry.hpp"
#include "Platform/Signal.hpp"

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class PointerOverlay;
class TabPage;

// The operator page's text selection over the mirror content. Clicks pass through.
class SelectionOverlay : public QWidget {
public:
    explicit SelectionOverlay(QWidget* parent = nullptr);

    std::vector<QRectF> cssRects;  // CSS pixels of the page's viewport, y down
    QSizeF cssViewport;
    QRectF contentFrame;           // this view's coordinates

    // Where each highlight is drawn (this view's coordinates); none without a usable viewport.
    static std::vector<QRectF> highlights(const std::vector<QRectF>& rects, QSizeF viewport, QRectF content);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The mirror canvas: the content at its natural size scaled into the canvas through the crop,
// the selection over it and the pointer on top.
class OutputCanvas : public QWidget {
public:
    explicit OutputCanvas(QWidget* parent = nullptr);

    PointerOverlay* pointer() const { return pointer_; }
    SelectionOverlay* selection() const { return selection_; }

    // Unit rectangle of the content that fills the canvas (origin bottom-left).
    Rect crop() const { return crop_; }
    void setCrop(const Rect& crop);
    QSizeF contentSize() const { return contentSize_; }
    void setContentSize(QSizeF size);
    // Where the content lies (empty while there is no content size).
    QRectF contentFrame() const { return contentFrame_; }
    bool viewportShown() const { return viewportShown_; }

    // Places the pointer at a page point, mapping `slide` (page pixels) onto the content.
    void placePointer(double x, double y, const QRectF& slide);
    void hidePointer();
    void showSelection(std::vector<QRectF> rects, QSizeF viewport);
    void layoutCanvas();

    // The whole content's frame for a crop in canvas bounds (y down); the bounds for no crop.
    static QRectF targetFrame(const Rect& crop, QSizeF bounds);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* viewport_;
    SelectionOverlay* selection_;
    PointerOverlay* pointer_;
    Rect crop_ {0, 0, 1, 1};
    QSizeF contentSize_;
    QRectF contentFrame_;
    bool viewportShown_ = false;
};

// The view that would host the selected tab; it tells its owner after every layout.
class PageHost : public QWidget {
public:
    explicit PageHost(QWidget* parent = nullptr);
    Signal<> onLayout;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class EmbeddedBrowser {
public:
    // Page sound for live translation: every tab's mute switch (the handle lives with the tab),
    // and the sound blocks its page posts while translation takes it.
    class PageSound {
    public:
        virtual ~PageSound() = default;
        virtual std::shared_ptr<void> attach(TabPage& page) const = 0;
        virtual void heard(const nlohmann::json& body) const = 0;
    };

    // One blank tab, selected; nothing is loaded, and no engine page exists until one is needed.
    // Without page sound the tabs' sound is left alone; it must outlive the browser.
    explicit EmbeddedBrowser(const PageSound* sound = nullptr);
    ~EmbeddedBrowser();
    EmbeddedBrowser(const EmbeddedBrowser&) = delete;
    EmbeddedBrowser& operator=(const EmbeddedBrowser&) = delete;

    // Most tabs pages may open; further popups are refused.
    static constexpr int maxTabs = 8;

    PageHost* pageHost() const { return pageHost_; }
    OutputCanvas* stageView() const { return stageView_; }

    Signal<const std::string&> onAddressChange;
    Signal<> onTabsChange;
    // Off: pointer messages hide the mirror pointer.
    bool pointerEnabled = true;

    int tabCount() const { return static_cast<int>(tabs_.size()); }
    int selectedIndex() const { return selected_; }
    std::string tabTitle(int index) const;
    // The tab's page, made when first asked for; null outside the list.
    TabPage* tab(int index);
    // Engine pages made so far (tabs and the mirror); each costs a renderer process.
    int enginePages() const;
    // Shows the tab at `index`; a new index, or `force`, also resets the mirror and publishes
    // the tab's address. An index outside the list does nothing.
    void select(int index, bool force = false);
    // Detaches every tab (quit, before the engine goes).
    void closeAll();

    // A message of `from`'s page; only the selected tab's count.
    void pageChanged(const TabPage* from, const std::string& name, const nlohmann::json& body);
    void syncStageSize();

    // The mirror's scroll script for a node path (JSON list text).
    static std::string scrollScript(double x, double y, const std::string& pathJSON);

private:
    struct Tab;
    std::unique_ptr<Tab> makeTab(std::unique_ptr<TabPage> page);
    void wire(Tab& tab);
    TabPage* madePage(int index) const;
    TabPage& mirror();
    void adopt(std::unique_ptr<Tab> tab);
    void publishAddress(const TabPage* page);
    void noteNavigation(const TabPage& page);
    void movePointer(const nlohmann::json& body);
    void storeSelection(const nlohmann::json& body);
    void syncElementScroll(const nlohmann::json& body);
    void applySelection();
    void pushOutput();
    void resetMirror();
    void fitSelectedTab();

    const PageSound* sound_;
    std::vector<std::unique_ptr<Tab>> tabs_;
    int selected_ = 0;
    std::unique_ptr<TabPage> output_;
    QPointer<PageHost> pageHost_;
    QPointer<OutputCanvas> stageView_;

    // The mirror's page and its step with the operator's page (nothing shows the mirror yet).
    std::optional<std::string> queuedHTML_, queuedBase_;
    std::string lastHTML_;
    bool outputBusy_ = false;
    bool outputShown_ = false;
    std::string lastSelectionJSON_ = "null";
    QPointF lastScroll_ {-1, -1};
    std::string lastScrollPath_;
    // The page host's layouts and the mirror's loads; they end first.
    Connection hostLink_;
    Connection mirrorLink_;
};

} // namespace korvessa
