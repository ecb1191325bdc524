#pragma once
// The small floating bar over the selected graphic layer of the scene editor: text size, main
// colour, quick style, alignment, stacking, duplicate and delete. It only reports; the editor
// decides when it shows, where it sits and what each control does. Main thread.

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "KorvessaCore/Graphics/ShowTextPresets.hpp"
#include "Platform/Signal.hpp"

#include <QFrame>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <string>

class QButtonGroup;
class QColorDialog;
class QHBoxLayout;
class QMenu;
class QPushButton;
class QToolButton;

namespace korvessa {

class StudioMiniBar : public QFrame {
public:
    explicit StudioMiniBar(QWidget* parent = nullptr);
    ~StudioMiniBar() override;

    Signal<> onSmaller, onBigger;
    Signal<const std::string&> onColor;  // the chosen colour's hex
    Signal<ShowTextPreset> onPreset;
    Signal<ShowTextAlign> onAlign;
    Signal<> onDuplicate, onDelete, onForward, onBackward;

    // Shows the controls that fit the layer and takes its colour and alignment. A nameplate is
    // not stacked, duplicated or deleted from here.
    void load(const ShowGraphic& layer, bool isPlate);
    void applyLanguage();

    // Where the bar goes for an item at `item` inside the visible `area` (both in the editor's
    // coordinates, y down): centred over the item, 10 above it or, without room, 10 below it, kept
    // inside the area; none when the item is out of the area.
    static std::optional<QRectF> place(const QRectF& item, const QRectF& area, const QSizeF& size);

    QPushButton* smaller() const { return smaller_; }
    QPushButton* bigger() const { return bigger_; }
    QPushButton* color() const { return color_; }
    QToolButton* preset() const { return preset_; }
    QButtonGroup* align() const { return align_; }
    QWidget* alignRow() const { return alignRow_; }
    QPushButton* forward() const { return forward_; }
    QPushButton* backward() const { return backward_; }
    QPushButton* duplicate() const { return duplicate_; }
    QPushButton* remove() const { return delete_; }
    const std::string& loadedID() const { return loadedID_; }
    // The shared colour panel the well opens (made on first use).
    QColorDialog* colorPanel();
    bool colorPanelVisible() const;
    // The well's colour as hex text ("RRGGBB").
    std::string colorHex() const { return wellHex_; }

private:
    void setWell(const std::string& hex);
    void pickColor(const QColor& colour);

    QPushButton* smaller_;
    QPushButton* bigger_;
    QPushButton* color_;
    QToolButton* preset_;
    QMenu* presetMenu_;
    QWidget* alignRow_;
    QButtonGroup* align_;
    QPushButton* forward_;
    QPushButton* backward_;
    QPushButton* duplicate_;
    QPushButton* delete_;
    QColorDialog* panel_ = nullptr;
    std::string loadedID_;
    std::string wellHex_;
    bool loading_ = false;
};

} // namespace korvessa
