#pragma once
// A length of time entered unit by unit (hours : minutes : seconds...): one small box per unit
// with the unit's name under it. Boxes stay within their unit's range, arrows move between boxes
// and step values, and the owner hears of a change after a box is committed or stepped.
// Main thread.

#include "KorvessaCore/Graphics/ShowGraphicsEnums.hpp"
#include "Platform/Signal.hpp"

#include <QWidget>

#include <cstdint>
#include <vector>

class QLabel;
class QLineEdit;

namespace korvessa::graphicseditor {

class DurationInput final : public QWidget {
public:
    explicit DurationInput(QWidget* parent = nullptr);

    // Largest allowed value of the box at `index` among `count` units: a whole year of 366 days
    // in the first box's unit, then 23 hours or 59 of anything else.
    static std::int64_t limit(ShowCountdownUnit unit, bool first);
    static int digits(ShowCountdownUnit unit, bool first);

    const std::vector<ShowCountdownUnit>& units() const { return units_; }
    const std::vector<QLineEdit*>& boxes() const { return boxes_; }
    const std::vector<QLabel*>& unitLabels() const { return unitLabels_; }
    // Each box read as a decimal integer; 0 when empty or not one.
    std::vector<std::int64_t> values() const;
    // Shows `seconds` in `units` (largest first); the boxes are rebuilt only for other units or
    // when forced. Reports nothing.
    void configure(const std::vector<ShowCountdownUnit>& units, double seconds, bool force = false);
    void refreshTitles();
    // Ends the typing in a box, which commits it.
    void commitEditing();

    Signal<> onChange;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild(const std::vector<ShowCountdownUnit>& units);
    int indexOf(const QObject* box) const;
    std::int64_t limitAt(int index) const;
    void store(std::int64_t value, int index);
    QString format(std::int64_t value, int index) const;
    void typed(int index);
    void committed(int index);
    void step(int index, int by);
    void focus(int index);
    void report();

    std::vector<ShowCountdownUnit> units_;
    std::vector<QLineEdit*> boxes_;
    std::vector<QLabel*> unitLabels_;
    std::vector<std::int64_t> lastCommitted_;
};

} // namespace korvessa::graphicseditor
