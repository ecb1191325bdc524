#pragma once
// The scene editor's right-hand panel while boxes have the focus: the selected box's name,
// sources, flow, fit and maximize, opacity and soft edge, frame, per-source mask, framing reset,
// placement and margins, duplicate and delete. It shows what `load()` reads from the editor and
// turns every control into one edit of the BoxEditor. Controls are public for the editor's keys
// and for tests.

#include "KorvessaCore/Scene/SceneModel.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QScrollArea>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace korvessa {

class BoxEditor;

class BoxInspector : public QScrollArea {
public:
    explicit BoxInspector(BoxEditor& editor, QWidget* parent = nullptr);

    void applyLanguage();
    // Fills the controls from the selected box; with none they keep what they show.
    void load();
    // The frame rows the style uses.
    void refreshFrameControls(ContainerFrameStyle style);
    // The margin fields: the selected box's margins, or empty and disabled.
    void loadMargins();
    bool loading() const { return loadingFields_; }
    const std::optional<std::string>& maskToken() const { return maskToken_; }

    // A slider with its row label and value label; the slider counts in `steps` a unit.
    struct SliderRow {
        QWidget* row = nullptr;
        QLabel* label = nullptr;
        QSlider* slider = nullptr;
        QLabel* value = nullptr;
        double steps = 100;
        double read() const;
        void write(double value) const;
    };

    QLabel* boxHeading;
    QLineEdit* boxName;
    QLabel* sourcesHeading;
    QWidget* sourceList;
    std::vector<std::pair<StageFill, QCheckBox*>> sourceChecks;
    QPushButton* flowSide;
    QPushButton* flowStacked;
    QCheckBox* fitCheck;
    QPushButton* maxBoxButton;
    SliderRow boxOpacity, boxSoft;
    QLabel* frameHeading;
    QLabel* frameStyleLabel;
    QComboBox* frameStyle;
    SliderRow frameWidth;
    QLabel* frameColorLabel;
    QPushButton* frameColor;
    QWidget* frameColor2Row;
    QLabel* frameColor2Label;
    QPushButton* frameColor2;
    SliderRow frameOpacity, frameRadius, frameGlow, frameSpeed, frameShadow;
    QLabel* maskHeading;
    QComboBox* maskSourceMenu;
    QComboBox* maskShapeMenu;
    SliderRow maskCorner, maskSize, maskAspect;
    QCheckBox* maskCellShape;
    QPushButton* resetFramingButton;
    QLabel* layoutHeading;
    QComboBox* placeMenu;
    QComboBox* sourceMenu;
    QLabel* marginsHeading;
    QLineEdit* leftField;
    QLineEdit* rightField;
    QLineEdit* topField;
    QLineEdit* bottomField;
    QPushButton* duplicateBoxButton;
    QPushButton* deleteBoxButton;

    // The colour wells' choice (the wells open a colour dialog and end here).
    void chooseFrameColor(const QColor& colour, bool second);
    static QString hex(const QColor& colour);
    static QString percent(double value);

private:
    void rebuildPlaceMenu();
    void rebuildSourceMenu();
    void loadSources(const ShowContainer& box);
    void dropSourceChecks();
    void loadMask(const ShowContainer& box);
    void setWell(QPushButton* well, const QColor& colour);
    void changeMaskAspect();
    void marginEdited(QLineEdit* field, int edge);

    BoxEditor& editor_;
    QVBoxLayout* stack_;
    std::optional<std::string> maskToken_;
    bool loadingFields_ = false;
};

} // namespace korvessa
