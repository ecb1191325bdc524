#pragma once
// The soundboard window's pad tiles and their grid. A tile draws one pad (colour, title, pad
// key and shortcut, mode mark, progress while it plays) and reports presses, releases and
// menu requests; the grid places tiles 74 high in as many 112-wide columns as fit, 8 apart,
// and hands dropped files to its owner. Neither knows the soundboard. Main thread.

#include "KorvessaCore/Soundboard/SoundPad.hpp"
#include "Platform/Signal.hpp"

#include <QColor>
#include <QWidget>

#include <optional>
#include <vector>

class QMenu;

namespace korvessa {

// The colour of a pad's colour text ("E5484D"); the system blue for anything that is not
// plain hexadecimal.
QColor padColor(const QString& hex);

class PadView : public QWidget {
public:
    explicit PadView(SoundPad pad, QWidget* parent = nullptr);

    SoundPad pad;
    std::optional<QString> key;
    bool playing = false;
    double progress = 0;
    bool pressed() const { return pressed_; }

    // A left press and its release on the tile.
    Signal<const SoundPad&> onPress;
    Signal<const SoundPad&> onRelease;
    // What the tile asks for its context menu: one owned by the caller's parent, or none.
    struct Menus {
        virtual ~Menus() = default;
        virtual QMenu* padMenu(const SoundPad& pad) = 0;
    };
    // Borrowed; the owner outlives its tiles.
    void setMenus(Menus* menus) { menus_ = menus; }

    // The text of the key line: the key, two spaces and the shortcut's label.
    QString keyLine() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void showMenu(const QPoint& at);
    Menus* menus_ = nullptr;
    bool pressed_ = false;
};

class PadGridView : public QWidget {
public:
    explicit PadGridView(QWidget* parent = nullptr);

    std::vector<PadView*> views;
    // Files dropped on the grid.
    Signal<const std::vector<QString>&> onDrop;

    static int columns(double width);
    static double cellWidth(double width);
    static double neededHeight(double width, std::size_t count);
    double neededHeight(double width) const { return neededHeight(width, views.size()); }
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

} // namespace korvessa
