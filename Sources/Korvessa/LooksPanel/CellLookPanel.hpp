#pragma once
// The one floating panel in which the operator edits a camera's look (colour, retouch,
// background, chroma key, automatic light and framing, presets, saved looks) and a scene cell's
// frame. Look edits go straight to the look store; frame edits go back through onFrame.
// Main thread only.

#include "KorvessaCore/Looks/CameraLook.hpp"
#include "Platform/NotificationCenter.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QButtonGroup;
class QSlider;
class QVBoxLayout;

namespace korvessa {

class CameraLooks;

class CellLookPanel : public QWidget {
public:
    // The studio's panel, over the shared look store.
    static CellLookPanel& shared();
    explicit CellLookPanel(CameraLooks& store, QWidget* parent = nullptr);

    // Asks for the name of a look to save; none cancels. A dialog unless another is handed in
    // (borrowed, it outlives the panel; tests answer it).
    class Naming {
    public:
        virtual ~Naming() = default;
        virtual std::optional<QString> lookName() = 0;
    };
    void setNaming(Naming* naming) { naming_ = naming; }

    // Receives the edited frame; the flag is true when the edit is finished.
    using FrameEdits = std::function<void(const CellFrame&, bool finished)>;
    // Shows the camera's look (none: no look section) and the cell's frame, whose edits go to
    // `frameEdits` until the next show (none: no frame section).
    void show(std::optional<std::string> cameraID, const QString& cellTitle, const CellFrame& frame, const QRect& near,
              FrameEdits frameEdits = {});

    const CameraLook& look() const { return look_; }
    const CellFrame& cellFrame() const { return cellFrame_; }

    // The controls, for tests.
    QSlider* slider(const char* key) const;
    QCheckBox* autoLightBox() const { return autoLight_; }
    QCheckBox* autoFrameBox() const { return autoFrame_; }
    QButtonGroup* backdropGroup() const { return backdrop_; }
    QComboBox* presetsMenu() const { return presets_; }
    QWidget* blurRow() const { return blurRow_; }
    QWidget* chromaRows() const { return chromaRows_; }
    QWidget* zoomRow() const { return zoomRow_; }
    QWidget* lookSection() const { return lookSection_; }
    QWidget* frameSection() const { return frameSection_; }
    void setBorderColour(const QColor& colour);

    void changeLook();
    void pickPreset(int index);
    void resetLook();
    void changeFrame(bool finished);

    static QString hex(const QColor& colour);

private:
    void build();
    void sync();
    void fillPresets();
    void saveCurrent();
    void fitRows();
    void fitColumns();
    void fitHeight();

    CameraLooks& store_;
    std::optional<std::string> cameraID_;
    CameraLook look_;
    CellFrame cellFrame_;
    FrameEdits frameEdits_;
    Naming* naming_ = nullptr;
    NotificationObserver looksObserver_;
    bool syncing_ = false;

    QLabel* heading_ = nullptr;
    QComboBox* presets_ = nullptr;
    QSlider *brightness_ = nullptr, *contrast_ = nullptr, *saturation_ = nullptr, *warmth_ = nullptr;
    QSlider *smooth_ = nullptr, *teeth_ = nullptr, *eyes_ = nullptr, *blur_ = nullptr;
    QSlider *tolerance_ = nullptr, *softness_ = nullptr, *spill_ = nullptr, *frameZoom_ = nullptr;
    QSlider *border_ = nullptr, *shadow_ = nullptr;
    QButtonGroup *backdrop_ = nullptr, *chromaScreen_ = nullptr;
    QCheckBox *autoLight_ = nullptr, *autoFrame_ = nullptr;
    QPushButton* borderColour_ = nullptr;
    QColor borderColourValue_ = Qt::white;
    QWidget *blurRow_ = nullptr, *chromaRows_ = nullptr, *zoomRow_ = nullptr;
    QWidget *lookSection_ = nullptr, *frameSection_ = nullptr;
};

} // namespace korvessa
