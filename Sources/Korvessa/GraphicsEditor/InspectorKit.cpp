/*
 * Supplies the small controls and helpers the inspector's sections share. The controls separate
 * loading from operating: setting a value from the store is silent, while the operator's move
 * raises onChange. A section can answer that signal with mutateSelected, which carries the edit to
 * the store, the desk's listeners and the canvas. Labels remember their localisation key as a Qt
 * property, and relabel later finds them by it, so no list of labels has to be kept.
 */
#include "Korvessa/GraphicsEditor/InspectorKit.hpp"

#include "Korvessa/GraphicsEditor/GraphicsDesk.hpp"
#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/GraphicsRender/ShowCustomShaderStore.hpp"
#include "KorvessaCore/GraphicsRender/ShowRasterBasics.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QColorDialog>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QPainter>
#include <QPixmap>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace korvessa::graphicseditor {
namespace {

// QSlider counts in whole steps, so the real range is spread over this many; on a range from 0 to
// 1 one step is 0.0001.
constexpr int sliderSteps = 10000;
// Two separate property names, because relabel has to put headings in capitals and leave the other
// labels as they are.
constexpr const char* labelKey = "korvessaLabelKey";
constexpr const char* headingKey = "korvessaHeadingKey";

} // namespace

QComboBox* smallPopup(QWidget* parent) {
    auto* popup = new QComboBox(parent);
    QFont f = popup->font();
    f.setPointSize(11);
    popup->setFont(f);
    // Its width follows its items, which a language change writes anew.
    popup->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return popup;
}

// The items are taken over by the new line, whatever parent they had, and are deleted with it. An
// item that is not centred gets no alignment, which lets it fill the height.
QWidget* sideBySide(QWidget* parent, std::initializer_list<QWidget*> items, RowLook look) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(look.spacing);
    for (QWidget* item : items) {
        item->setParent(line);
        layout->addWidget(item, 0, look.centred ? Qt::AlignVCenter : Qt::Alignment {});
    }
    if (look.stretch) layout->addStretch(1);
    return line;
}

std::string hexOf(const QColor& color) {
    if (!color.isValid()) return "FFFFFF";
    const QColor rgb = color.toRgb();
    // The clamp keeps each channel within 0 to 255, so it prints as exactly two digits and the
    // text with its terminator fits the buffer. A channel of 0.5 gives 127.5, rounded to 128,
    // printed as 80.
    auto channel = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", channel(rgb.redF()), channel(rgb.greenF()), channel(rgb.blueF()));
    return text;
}

ColorWell::ColorWell(QWidget* parent) : QToolButton(parent) {
    setFixedSize(34, 20);
    paintSwatch();
    connect(this, &QToolButton::clicked, this, [this] {
        const QColor picked = QColorDialog::getColor(ShowGraphicRaster::color(hex_), this);
        // A cancelled dialog returns an invalid colour, which must not reach choose, since hexOf
        // would turn it into white.
        if (picked.isValid()) choose(picked);
    });
}

void ColorWell::setHex(const std::string& hex) {
    // Passing through a colour and back brings the text to six upper-case digits, the form hex()
    // gives out.
    hex_ = hexOf(ShowGraphicRaster::color(hex));
    paintSwatch();
}

// The text and the swatch are renewed before the signal, so a listener that reads hex() gets the
// new colour.
void ColorWell::choose(const QColor& color) {
    hex_ = hexOf(color);
    paintSwatch();
    onChange();
}

void ColorWell::paintSwatch() {
    QPixmap swatch(26, 12);
    swatch.fill(ShowGraphicRaster::color(hex_));
    QPainter p(&swatch);
    p.setPen(palette().color(QPalette::Mid));
    // A one-pixel outline reaches one pixel past its rectangle on the right and at the bottom, so
    // the 26 by 12 swatch is outlined with 25 by 11 to keep the border inside.
    p.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
    setIcon(swatch);
    setIconSize(swatch.size());
    setProperty("hex", QString::fromStdString(hex_));
}

// The real value lives in exact_ beside the slider's step, because a step alone would round what
// was loaded.
ValueSlider::ValueSlider(double minimum, double maximum, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), min_(minimum), max_(maximum), exact_(minimum) {
    setRange(0, sliderSteps);
    connect(this, &QSlider::valueChanged, this, [this](int step) {
        // Runs when the step itself changes and replaces the exact value with the step's. On a
        // range from 0 to 2, step 2500 gives 0.5.
        exact_ = min_ + (max_ - min_) * step / sliderSteps;
        onChange();
    });
}

// An empty or reversed range yields 0, which avoids a division by zero. On a range from 10 to 20,
// 12.5 becomes step 2500.
int ValueSlider::position(double value) const {
    if (!(max_ > min_)) return 0;
    return static_cast<int>(std::lround((std::clamp(value, min_, max_) - min_) / (max_ - min_) * sliderSteps));
}

double ValueSlider::value() const { return std::clamp(exact_, min_, max_); }

void ValueSlider::setValue(double value) {
    // Without the blocker the step change would run the handler above, report an edit and
    // overwrite the exact value: 1/3 on a range from 0 to 1 lands on step 3333 and would read back
    // as 0.3333.
    const QSignalBlocker quiet(this);
    // NaN and infinities become the minimum, as clamping cannot bring NaN into the range.
    exact_ = std::isfinite(value) ? std::clamp(value, min_, max_) : min_;
    QSlider::setValue(position(exact_));
}

// setValue is silent, so onChange is raised here once, with the exact value instead of the one
// rounded to a step.
void ValueSlider::slide(double value) {
    setValue(value);
    onChange();
}

namespace {
QLabel* keyedLabel(const char* key, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(L10n::t(key)), parent);
    label->setProperty(labelKey, QString::fromLatin1(key));
    QFont font = label->font();
    font.setPointSize(11);
    label->setFont(font);
    return label;
}
} // namespace

QLabel* caption(const char* key, QWidget* parent) {
    auto* label = keyedLabel(key, parent);
    QFont font = label->font();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    setThemedInk(label, SystemColors::secondaryLabel());
    return label;
}

// Stores its key under the heading property instead of going through keyedLabel, so relabel
// applies the capitals again after a translation.
QLabel* heading(const char* key, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(L10n::t(key)).toUpper(), parent);
    QFont font = label->font();
    font.setPointSize(11);
    font.setBold(true);
    label->setFont(font);
    setThemedInk(label, SystemColors::secondaryLabel());
    label->setProperty(headingKey, QString::fromLatin1(key));
    return label;
}

// The control moves into the new row and takes all the width the label leaves.
QWidget* labelled(const char* key, QWidget* control, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(keyedLabel(key, row));
    control->setParent(row);
    line->addWidget(control, 1);
    return row;
}

// Searches the whole tree under root, at any depth. A label without either key keeps its text.
void relabel(QWidget* root) {
    for (QLabel* label : root->findChildren<QLabel*>()) {
        const QVariant key = label->property(labelKey);
        if (key.isValid()) label->setText(QString::fromStdString(L10n::t(key.toString().toStdString())));
        const QVariant headingText = label->property(headingKey);
        if (headingText.isValid()) label->setText(QString::fromStdString(L10n::t(headingText.toString().toStdString())).toUpper());
    }
}

std::optional<std::string> readShaderSource(const std::filesystem::path& file) { return ShowCustomShaderStore::readFile(file); }

// A box's width and height are fractions of the canvas: 0.5 wide on a canvas of 1920 gives 960. A
// layer without a box, or whose box is not in the desk's list, gets the whole canvas.
Size parentSize(const GraphicsDesk& desk, const ShowGraphic& layer) {
    if (!layer.boxID.empty())
        for (const ShowContainer& box : desk.boxes)
            if (box.id == layer.boxID) return {box.w * desk.canvasSize.width, box.h * desk.canvasSize.height};
    return desk.canvasSize;
}

// Returns false before anything is committed or announced when the selection is empty or is no
// layer of this set, for instance a nameplate. Otherwise the order matters: pending text,
// announcement, store, listeners, canvas.
bool mutateSelected(GraphicsDesk& desk, ShowGraphicsStore& store, const std::function<void(ShowGraphic&)>& edit) {
    if (desk.selectedID.empty()) return false;
    const auto layers = store.graphics(desk.setID).overlays;
    if (std::none_of(layers.begin(), layers.end(), [&](const ShowGraphic& g) { return g.id == desk.selectedID; })) return false;
    korvessa::GraphicsCanvasView* canvas = desk.canvas();
    // Text still open in the inline editor is written first, so the edit works on the layer with
    // that text in it.
    if (canvas && canvas->isEditing()) canvas->commitEditor(true);
    desk.onWillChange(true);
    // Copied so that the edit below compares against a fixed id and not against the desk's live
    // selection.
    const std::string id = desk.selectedID;
    // Quietly: a reload would refill the very control the operator is using.
    store.update(desk.setID, false, false, [&](ShowSetGraphics& set) {
        for (ShowGraphic& g : set.overlays)
            if (g.id == id) {
                edit(g);
                break;
            }
    });
    desk.onChanged();
    desk.onEdited();
    // The preview is captured again just for an active desk, before the repaint that follows it.
    if (desk.isActive()) {
        GraphicsCanvasView& view = desk.view();
        view.capturePreview();
        view.update();
    }
    // An open inline editor is reloaded so that it matches the edited layer, with the operator's
    // text selection kept.
    if (canvas) canvas->reloadEditorKeepingSelection();
    return true;
}

void askToAddSlowShader(QWidget* parent, const char* objectName, double milliseconds, std::function<void()> add) {
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), QString::fromStdString(L10n::t("shader.slow")),
                                QMessageBox::NoButton, parent->window());
    box->setObjectName(QString::fromLatin1(objectName));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(QString::fromStdString(L10n::t("shader.slow.detail", milliseconds)));
    QPushButton* yes = box->addButton(QString::fromStdString(L10n::t("shader.addAnyway")), QMessageBox::AcceptRole);
    box->addButton(QString::fromStdString(L10n::t("common.cancel")), QMessageBox::RejectRole);
    // open() returns at once, so the answer arrives here later and add is moved into the handler
    // to live until then. With parent as the context, add does not run once parent is destroyed.
    // Cancelling or closing the box adds nothing.
    QObject::connect(box, &QMessageBox::finished, parent, [box, yes, add = std::move(add)] {
        if (box->clickedButton() == yes) add();
    });
    box->open();
}

} // namespace korvessa::graphicseditor
