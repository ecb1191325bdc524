#pragma once
// The two-row control strip under a DICOM picture: the twelve pointer tools, the view and
// editing actions with the measurement read-out above; the window preset, level and width
// sliders, read-out and invert below. Bound to one player at a time (held weakly). Also owns
// the three sheets the viewer needs: the note prompt, the header viewer (kept out of the
// studio's capture: it holds patient data) and the clear confirmation. Main thread only.

#include "Korvessa/Dicom/DicomPlayer.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QSlider;
class QToolButton;

namespace korvessa {

class DicomBar : public QWidget, private DicomPlayer::TextPrompt {
    Q_OBJECT

public:
    struct Action {
        const char* id;
        const char* icon;
    };
    static const std::vector<Action>& actions();
    static const char* toolIcon(DicomTool tool);

    explicit DicomBar(QWidget* parent = nullptr);
    ~DicomBar() override;

    void bind(const std::shared_ptr<DicomPlayer>& player);
    void update();
    void pick(DicomTool tool);
    // The note prompt; the bound player asks it.
    void askText(const std::string& initial, std::function<void(std::optional<std::string>)> completion) override;
    void showHeader();
    void confirmClear();
    void applyLanguage();

    // Control actions (the controls call them; tests too).
    void toolPicked(int tag);
    void actionPicked(const std::string& id);
    void presetPicked();
    void sliderMoved();
    void invertToggled();

    // For the panel and tests.
    QComboBox* presetControl() const { return preset_; }
    QSlider* levelSlider() const { return level_; }
    QSlider* widthSlider() const { return width_; }
    QLabel* readout() const { return readout_; }
    QLabel* levelCaption() const { return levelCaption_; }
    QLabel* widthCaption() const { return widthCaption_; }
    QLabel* measure() const { return measure_; }
    QCheckBox* invertBox() const { return invert_; }
    QToolButton* toolButton(DicomTool tool) const;
    QToolButton* actionButton(const std::string& id) const;
    // The sheet now open, if any.
    QDialog* sheet() const { return sheet_; }
    double levelValue() const;
    double widthValue() const;
    void setLevelValue(double value);
    void setWidthValue(double value);
    static QToolButton* iconButton(const char* symbol, const QString& tip);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<DicomPlayer> bound() const { return player_.lock(); }
    // The bound player stops asking this bar for notes.
    void release();
    void layoutRows();
    void openSheet(QDialog* dialog);
    void showMeasure();

    QComboBox* preset_;
    QSlider* level_;
    QSlider* width_;
    QLabel* readout_;
    QCheckBox* invert_;
    QLabel* levelCaption_;
    QLabel* widthCaption_;
    std::vector<std::pair<DicomTool, QToolButton*>> toolButtons_;
    std::vector<std::pair<std::string, QToolButton*>> actionButtons_;
    QLabel* measure_;
    QWidget* top_;
    QWidget* bottom_;
    std::weak_ptr<DicomPlayer> player_;
    std::vector<DicomPreset> presets_;
    bool updating_ = false;
    double levelMin_ = 0, levelMax_ = 1, widthMin_ = 1, widthMax_ = 2;
    QDialog* sheet_ = nullptr;
    QString measureText_;
};

// Marks a window so that the studio's own display and window capture skip it (the X11
// property the capture looks for); nothing else on X11 can hide a window from capture.
void markExcludedFromCapture(QWidget* window);

} // namespace korvessa
