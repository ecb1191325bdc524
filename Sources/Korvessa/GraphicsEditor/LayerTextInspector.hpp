#pragma once
// The layer section's text and layout controls: title, subtitle, link, size, hold and gap;
// text and bar colours; alignment, movement, speed, font and picture fit; the place (the scene
// or one of its boxes); and the word list, in which each word of a text layer gets its own font,
// colour and size. Every control shows the selected layer as the store has it. Main thread.

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "Platform/Signal.hpp"

#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace korvessa {
class ShowGraphicsStore;
}

namespace korvessa::graphicseditor {

class ColorWell;
class GraphicsDesk;
class ValueSlider;

class LayerTextInspector final : public QWidget {
public:
    LayerTextInspector(GraphicsDesk& desk, ShowGraphicsStore& store, QWidget* parent = nullptr);

    // "System font", a separator, then every installed family.
    static void fillFonts(QComboBox* popup);
    // Selects a family; an empty name is the system font, a missing one is added at the end.
    static void selectFont(QComboBox* popup, const std::string& name);

    void load();
    void applyLanguage();

    void saveText();
    void changeOverlayColors();
    void changeStyle();
    void changePlace();
    void pickWord();
    void applyWord();
    void shrinkOverlayText();
    void growOverlayText();

    QLineEdit* titleField = nullptr;
    QLineEdit* subtitleField = nullptr;
    QLineEdit* urlField = nullptr;
    QLineEdit* sizeField = nullptr;
    QLineEdit* holdField = nullptr;
    QLineEdit* gapField = nullptr;
    ColorWell* overlayTextColor = nullptr;
    ColorWell* overlayBarColor = nullptr;
    QComboBox* align = nullptr;
    QComboBox* flow = nullptr;
    QComboBox* overlayFit = nullptr;
    QComboBox* fonts = nullptr;
    ValueSlider* speed = nullptr;
    QComboBox* place = nullptr;
    QComboBox* wordList = nullptr;
    QComboBox* wordFonts = nullptr;
    ColorWell* wordColor = nullptr;
    QPushButton* smaller = nullptr;
    QPushButton* bigger = nullptr;

    // Which of these controls apply to a layer (the rest are hidden, keeping their values).
    void showFor(const ShowGraphic& layer);
    QWidget* fontRows() const { return fontCaption_; }
    QWidget* sizeRow() const { return sizeRow_; }
    QWidget* colourRow() const { return colourRow_; }
    QWidget* barColourRow() const { return barRow_; }
    QWidget* alignRows() const { return alignCaption_; }
    QWidget* wordRows() const { return wordRow_; }
    QWidget* flowRows() const { return speedRow_; }

private:
    std::optional<ShowGraphic> target() const;
    void rebuildPlace(const ShowSetGraphics& set);
    void rebuildWords(const ShowGraphic& layer);
    void fillTitles();
    void redrawCanvas();

    GraphicsDesk& desk_;
    ShowGraphicsStore& store_;
    bool loading_ = false;
    QWidget *fontCaption_ = nullptr, *sizeRow_ = nullptr, *colourRow_ = nullptr, *barRow_ = nullptr, *alignCaption_ = nullptr,
            *wordCaption_ = nullptr, *wordRow_ = nullptr, *flowCaption_ = nullptr, *speedRow_ = nullptr;
    // The controls' reports; they end before the controls, children, go.
    Connections controlLinks_;
};

} // namespace korvessa::graphicseditor
