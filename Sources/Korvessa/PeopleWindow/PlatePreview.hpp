#pragma once
// The large nameplate preview of the people window (and the graphics editor's): draws the
// person's nameplate for one group and orientation and lets the operator move and scale its
// parts directly. A click selects a part, a drag moves it (snapping to the frame and the other
// parts, with pink guides; Ctrl drags freely), a corner handle scales it, the arrow keys nudge
// it (Shift: 10 canvas pixels) and Delete puts it back where the design places it. Every change
// becomes the part's tweak in the person, handed whole to `onChange`; the preview keeps only
// what it drew and the gesture in progress. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QWidget>

class QPainter;

#include "KorvessaCore/People/PeopleModel.hpp"
#include "KorvessaCore/People/PlatePaint.hpp"
#include "Platform/Signal.hpp"

namespace korvessa {

class PlatePreview : public QWidget {
    Q_OBJECT
public:
    struct Guide {
        bool vertical = false;
        double position = 0;  // x of a vertical line, y of a horizontal one
        double start = 0, end = 0;
        bool operator==(const Guide&) const = default;
    };
    struct Move {
        QPointF down;
        QRectF rect;
        PartTweak tweak;
    };
    struct Scale {
        QPointF anchor;  // the corner opposite the grabbed handle
        QRectF rect;
        PartTweak tweak;
    };
    using Drag = std::variant<Move, Scale>;

    explicit PlatePreview(QWidget* parent = nullptr);

    // Owner-set state. A different `tall` clears the selection and the drag; a different group
    // clears the selection.
    const Person& person() const { return person_; }
    void setPerson(const Person& person);
    bool tall() const { return tall_; }
    void setTall(bool tall);
    NameplateGroup group() const { return group_; }
    void setGroup(NameplateGroup group);
    // The whole changed person after every edit (each drag step too).
    Signal<const Person&> onChange;
    // The person before a finished gesture (a drag at release, a nudge, a Delete) that changed it.
    Signal<const Person&> onGestureEnd;  // before

    // What the last drawing left.
    const QRectF& frameRect() const { return frameRect_; }
    const PlatePaint::PartMap& parts() const { return parts_; }
    const std::optional<std::string>& selected() const { return selected_; }
    const std::optional<Drag>& drag() const { return drag_; }
    const std::vector<Guide>& guideLines() const { return guideLines_; }
    const std::vector<QPointF>& guideMarks() const { return guideMarks_; }
    void clearSelection();

    static constexpr double handle = 9;
    static constexpr double snapReach = 6;

    std::optional<std::string> partAt(const QPointF& point) const;
    std::vector<QRectF> references(const std::string& excluding) const;
    QRectF snapped(const QRectF& rect, const std::string& excluding) const;
    void updateGuides(const QRectF& rect, const std::string& excluding);
    void nudge(double dx, double dy);  // canvas pixels, x right, y up

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::string idPrefix() const;
    std::string tweakKey() const;
    PartTweak storedTweak() const;
    QRectF keepInside(QRectF rect) const;
    void commit(const QRectF& rect, double scale);
    void drawGuides(QPainter& painter) const;

    Person person_;
    bool tall_ = false;
    NameplateGroup group_ = NameplateGroup::person;
    QRectF frameRect_;
    PlatePaint::PartMap parts_;
    std::optional<std::string> selected_;
    std::optional<Drag> drag_;
    std::optional<Person> gestureStart_;
    std::vector<Guide> guideLines_;
    std::vector<QPointF> guideMarks_;
};

} // namespace korvessa
