#pragma once
// The album's grid: square thumbnails in runs of sections, each under a header (title and
// count) that stays pinned at the top while its section scrolls, with a selection ring, a
// duration badge on videos and a file-name strip on large cells. Double clicks, Return, Enter,
// Escape and context clicks become signals for the browser; dragging selected entries out
// offers copies of their files. Thumbnails arrive from `AlbumThumbs` without ever waiting.
//
// Main thread only.

#include "KorvessaCore/Album/AlbumQuery.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QPoint>

#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QMenu;

namespace korvessa {

class AlbumThumbs;

struct AlbumIndexPath {
    int section = 0;
    int item = 0;
    auto operator<=>(const AlbumIndexPath&) const = default;
};

// One run of consecutive entries with the same bucket.
struct AlbumSection {
    std::int32_t bucket = 0;
    int start = 0;
    int count = 0;
    bool operator==(const AlbumSection&) const = default;
};

class AlbumGrid : public QAbstractScrollArea {
public:
    static constexpr double kSpacing = 6, kInsetTop = 4, kInsetSide = 10, kInsetBottom = 14;

    AlbumGrid(AlbumThumbs& thumbs, QWidget* parent = nullptr);
    ~AlbumGrid() override;

    // Text of a duration in seconds: "m:ss" below an hour, else "h:mm:ss".
    static std::string clock(double seconds);

    // The shown entries, cut into sections; `headerHeight` 0 shows no headers.
    void setContent(std::vector<AlbumEntry> entries, std::vector<AlbumSection> sections, double headerHeight);
    const std::vector<AlbumEntry>& entries() const { return entries_; }
    const std::vector<AlbumSection>& sections() const { return sections_; }
    void setCellSide(double side, bool showsNames);
    double cellSide() const { return side_; }
    bool showsNames() const { return showsNames_; }
    double headerHeight() const { return headerHeight_; }

    // The entry index of a path, or -1.
    int flatIndex(const AlbumIndexPath& path) const;
    std::optional<AlbumIndexPath> pathOf(int flat) const;

    const std::set<AlbumIndexPath>& selection() const { return selection_; }
    void setSelection(std::set<AlbumIndexPath> selection);

    // Scroll position (top of the visible area in content pixels).
    int scrollOrigin() const;
    void setScrollOrigin(int y);
    // Content geometry, in content coordinates (y down from the top of the grid).
    QRect itemRect(const AlbumIndexPath& path) const;
    std::optional<AlbumIndexPath> itemAt(QPoint contentPoint) const;
    int contentHeight() const;

    // What the grid asks of the browser; without one the headers show only the bare count and a
    // context click shows no menu.
    class Questions {
    public:
        virtual ~Questions() = default;
        virtual QString headerTitle(std::int32_t bucket) = 0;
        virtual QString countText(int count) = 0;
        // The menu for a context click on a path or on none, or no menu.
        virtual QMenu* menuFor(std::optional<AlbumIndexPath> path) = 0;
    };
    Questions* questions = nullptr;

    // Double click, Return or Enter.
    Signal<const AlbumIndexPath&> onActivate;
    Signal<> onEscape;
    // Items newly selected by the operator, with the modifiers held.
    Signal<const std::set<AlbumIndexPath>&, Qt::KeyboardModifiers> onSelect;

    // Test hooks: the keys and clicks as the operator gives them.
    void clickItem(const AlbumIndexPath& path, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int clicks = 1);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Layout {
        double top = 0;      // header top
        double itemsTop = 0;  // first row's top
        int rows = 0;
        double bottom = 0;
    };
    void relayout();
    int columns() const;
    void paintCell(QPainter& painter, const QRect& rect, const AlbumEntry& entry, bool selected);
    void paintHeader(QPainter& painter, const QRect& rect, const AlbumSection& section);
    void press(const std::optional<AlbumIndexPath>& path, Qt::KeyboardModifiers modifiers);
    void moveSelection(int dx, int dy);
    void startDrag();
    void bandTo(QPoint contentPoint);
    void releaseHiddenRequests(const std::set<std::string>& visible);

    AlbumThumbs& thumbs_;
    std::vector<AlbumEntry> entries_;
    std::vector<AlbumSection> sections_;
    std::vector<Layout> layout_;
    double headerHeight_ = 0;
    double side_ = 120;
    bool showsNames_ = false;
    std::set<AlbumIndexPath> selection_;
    std::optional<AlbumIndexPath> anchor_;
    QPoint pressAt_;
    std::optional<AlbumIndexPath> pressed_;
    // A rubber band dragged from empty space: its start in content coordinates, the selection
    // it started from and the modifiers held.
    std::optional<QPoint> bandStart_;
    QRect band_;
    std::set<AlbumIndexPath> bandBase_;
    Qt::KeyboardModifiers bandModifiers_;
    bool dragArmed_ = false;

    struct Pending;
    std::map<std::string, std::shared_ptr<Pending>> requests_;  // by path
    std::set<std::string> noPicture_;
    std::map<std::string, qint64> arrived_;  // path -> time of arrival, for the fade
    QElapsedTimer clock_;
    LifetimeGuard lifetime_;
};

} // namespace korvessa
