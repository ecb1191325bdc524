#pragma once
// Controls the graphics inspector is built from: a colour well that speaks six-digit hex, a
// slider over a real range that gives back the exact value it was loaded with until it is
// moved, labelled rows that relabel themselves on a language change, and the edit of the
// selected layer that every inspector control goes through. Main thread.

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "Platform/Signal.hpp"

#include <QSlider>
#include <QToolButton>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

class QComboBox;
class QLabel;

namespace korvessa {
class ShowGraphicsStore;
}

namespace korvessa::graphicseditor {

class GraphicsDesk;

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// A popup list in the inspector's small type.
QComboBox* smallPopup(QWidget* parent);

// How `sideBySide` lays out its line.
struct RowLook {
    int spacing = 6;
    bool centred = true;  // each item centred up and down instead of filling the line's height
    bool stretch = true;  // the rest of the line left empty instead of shared out
};
// The items in one line, at their own widths.
QWidget* sideBySide(QWidget* parent, std::initializer_list<QWidget*> items, RowLook look = {});

// Six upper-case hex digits of the colour's red, green and blue; "FFFFFF" without an RGB form.
std::string hexOf(const QColor& color);

// A shader that checked out but draws slowly: asks (window-modal, named `objectName`) whether to
// add it anyway; `add` runs only on that answer.
void askToAddSlowShader(QWidget* parent, const char* objectName, double milliseconds, std::function<void()> add);

class ColorWell final : public QToolButton {
public:
    explicit ColorWell(QWidget* parent = nullptr);
    std::string hex() const { return hex_; }
    // Shows a colour without reporting it.
    void setHex(const std::string& hex);
    // The operator's choice: shown and reported.
    void choose(const QColor& color);
    Signal<> onChange;

private:
    void paintSwatch();
    std::string hex_ = "FFFFFF";
};

class ValueSlider final : public QSlider {
public:
    ValueSlider(double minimum, double maximum, QWidget* parent = nullptr);
    double minimum() const { return min_; }
    double maximum() const { return max_; }
    // The shown value: the loaded one (kept within the range) until the operator moves it.
    double value() const;
    // Shows a value without reporting it.
    void setValue(double value);
    // The operator's move: shown and reported.
    void slide(double value);
    Signal<> onChange;

private:
    int position(double value) const;
    double min_, max_;
    double exact_ = 0;
};

// A small label (11 pt medium, secondary ink) that `relabel` keeps in the current language.
QLabel* caption(const char* key, QWidget* parent);
// A section heading: the key's text in capitals, bold 11 pt in the secondary ink; `relabel`
// keeps it in the current language.
QLabel* heading(const char* key, QWidget* parent);
// A label before a control, relabelled by `relabel` from its localisation key.
QWidget* labelled(const char* key, QWidget* control, QWidget* parent);
// Sets the text of every label made by `labelled` under `root`.
void relabel(QWidget* root);

// The size in pixels of the layer's parent: its box when the desk shows that box, else the stage.
Size parentSize(const GraphicsDesk& desk, const ShowGraphic& layer);

// A shader file's text: none when it cannot be read as UTF-8 or reaches the size limit, which
// is checked before the file is read.
std::optional<std::string> readShaderSource(const std::filesystem::path& file);

// One inspector edit of the selected layer: the open inline text is written first, the change is
// announced as one that may merge with the previous one, reaches the store and the program, and
// the canvas follows. Nothing happens without a selected layer or when `accepts` refuses it.
bool mutateSelected(GraphicsDesk& desk, ShowGraphicsStore& store, const std::function<void(ShowGraphic&)>& edit);

} // namespace korvessa::graphicseditor
