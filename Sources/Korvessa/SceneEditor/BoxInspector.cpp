/*
 * Builds a scrolling panel of controls for the selected box and keeps it in step with the model in
 * both directions. Operator input goes from a control's handler to BoxEditor, which changes the
 * box; load() brings the box's values back into the controls. So that loading does not count as
 * editing, slider writes block their signals, buttons and menus are connected to signals that fire
 * on user action alone, and loadingFields_ guards the remaining handlers. The constructor creates
 * the controls without most of their texts, and applyLanguage fills these in, which is why it runs
 * last there and can be run again.
 */
#include "Korvessa/SceneEditor/BoxInspector.hpp"

#include "Korvessa/SceneEditor/BoxEditor.hpp"
#include "KorvessaCore/GraphicsRender/ShowRasterBasics.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/RawEnum.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "Platform/WheelWhenFocused.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace korvessa {

namespace {

// The text is looked up at the moment of the call, so a label keeps its old language until its
// text is set again.
QString t(const char* key) { return QString::fromStdString(L10n::t(key)); }
QString t(const std::string& key) { return QString::fromStdString(L10n::t(key)); }

// The colour is taken from a palette role instead of being fixed, so it follows the palette.
QLabel* heading(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSize(11);
    font.setBold(true);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A row label never grows; where its words do not fit beside the slider they wrap, so the row
// keeps to the panel instead of pushing its value out of sight.
void wrapWhenShort(QLabel* label) {
    // Word wrap works together with the Maximum policy: the label may be narrower than its text
    // wants, but not wider.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

// A control that spans the panel: its full width where the panel has it, less beside a scroll bar.
void spanPanel(QWidget* control) {
    // The cap of 274 holds on a wide panel, and the minimum of 0 lets the control shrink when the
    // scroll bar takes some of the width.
    control->setMinimumWidth(0);
    control->setMaximumWidth(274);
    control->setSizePolicy(QSizePolicy::Expanding, control->sizePolicy().verticalPolicy());
    // A combo box would otherwise ask for the width of its longest entry, and one long source
    // title could push the panel wider than its view.
    if (auto* menu = qobject_cast<QComboBox*>(control)) {
        menu->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        menu->setMinimumContentsLength(8);
    }
}

// A row's own label: small and in the secondary ink.
QLabel* rowLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSize(11);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    wrapWhenShort(label);
    return label;
}

// The width is fixed so that the slider beside it does not change length while the digits change
// during a drag.
QLabel* valueLabel(QWidget* parent, int width) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSize(11);
    font.setStyleHint(QFont::Monospace);
    label->setFont(font);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setFixedWidth(width);
    return label;
}

// Margins are zero because the panel's own layout already sets the distance between rows.
QHBoxLayout* row(QWidget* host, int spacing = 6) {
    auto* layout = new QHBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // No alignment of its own: a wrapped row label then gets the height of its lines, and the
    // controls beside it stay centred on them.
    return layout;
}

// Rounds to a whole number, and shows a value that is not finite as 0.
QString pixels(double value) {
    return QString::fromStdString(L10n::ungrouped(AppLanguage::current(), std::isfinite(value) ? std::round(value) : 0.0)) + "px";
}

} // namespace

// A slider holds whole numbers, so `steps` is the number of positions per unit: with 100, position
// 37 reads as 0.37.
double BoxInspector::SliderRow::read() const { return slider->value() / steps; }

// Signals are blocked, so writing a value does not run the row's action and edits nothing. The
// text beside the slider is not touched either; whoever writes has to set it too. Values that are
// not finite become 0, and the slider itself holds the result within its range.
void BoxInspector::SliderRow::write(double value) const {
    const QSignalBlocker block(slider);
    slider->setValue(int(std::lround((std::isfinite(value) ? value : 0) * steps)));
}

QString BoxInspector::percent(double value) {
    return QString::fromStdString(L10n::percent(std::isfinite(value) ? value : 0));
}

// Six upper-case digits without a leading "#", each channel padded to two: red 124, green 58 and
// blue 237 give "7C3AED". Alpha is dropped.
QString BoxInspector::hex(const QColor& colour) {
    return QStringLiteral("%1%2%3")
        .arg(colour.red(), 2, 16, QLatin1Char('0'))
        .arg(colour.green(), 2, 16, QLatin1Char('0'))
        .arg(colour.blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
}

// The order of the line() calls is the order of the rows on the panel.
BoxInspector::BoxInspector(BoxEditor& editor, QWidget* parent) : QScrollArea(parent), editor_(editor) {
    auto* content = new QWidget(this);
    stack_ = new QVBoxLayout(content);
    stack_->setContentsMargins(14, 12, 14, 16);
    stack_->setSpacing(10);
    stack_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto line = [&](QWidget* w) { stack_->addWidget(w); };
    // Builds one slider row and connects it. The handler keeps a pointer to `r`, so `r` has to be
    // a member that lives as long as the inspector, not a local. Without a label `r.label` is not
    // set, so applyLanguage must leave the labels of such rows alone; the mask rows are built this
    // way.
    auto makeSlider = [&](SliderRow& r, bool withLabel, double min, double max, double steps, int valueWidth,
                          std::function<void(double)> action) {
        r.row = new QWidget(content);
        auto* layout = row(r.row);
        if (withLabel) {
            r.label = new QLabel(r.row);
            QFont font = r.label->font();
            font.setPointSize(11);
            r.label->setFont(font);
            r.label->setForegroundRole(QPalette::PlaceholderText);
            wrapWhenShort(r.label);
            layout->addWidget(r.label);
        }
        r.steps = steps;
        r.slider = new QSlider(Qt::Horizontal, r.row);
        // Rounded instead of cut off, because products such as 0.29 * 100 land just below the
        // whole number. The range is set before the connection below, so a value moved by it
        // triggers no action.
        r.slider->setRange(int(std::lround(min * steps)), int(std::lround(max * steps)));
        r.slider->setMinimumWidth(90);
        r.value = valueLabel(r.row, valueWidth);
        layout->addWidget(r.slider, 1);
        layout->addWidget(r.value);
        const SliderRow* self = &r;
        connect(r.slider, &QSlider::valueChanged, this, [this, self, action] {
            if (!loadingFields_) action(self->read());
        });
        line(r.row);
    };

    boxHeading = heading(content);
    line(boxHeading);
    boxName = new QLineEdit(content);
    spanPanel(boxName);
    // This signal comes on Return and again when the field loses the focus. The repeat does no
    // harm, since the editor drops a name that did not change.
    connect(boxName, &QLineEdit::editingFinished, this, [this] {
        if (!loadingFields_) editor_.rename(boxName->text().toStdString());
    });
    line(boxName);
    sourcesHeading = heading(content);
    line(sourcesHeading);
    // Stays empty here; loadSources fills it with one check box per offered source.
    sourceList = new QWidget(content);
    auto* sources = new QVBoxLayout(sourceList);
    sources->setContentsMargins(0, 0, 0, 0);
    sources->setSpacing(4);
    line(sourceList);

    auto* flowRow = new QWidget(content);
    auto* flowLayout = row(flowRow, 0);
    flowSide = new QPushButton(flowRow);
    flowStacked = new QPushButton(flowRow);
    auto* flowGroup = new QButtonGroup(flowRow);
    for (QPushButton* b : {flowSide, flowStacked}) {
        b->setCheckable(true);
        flowGroup->addButton(b);
        flowLayout->addWidget(b);
    }
    // Checking one button releases the other, so load() needs to check just the one that applies.
    flowGroup->setExclusive(true);
    flowSide->setChecked(true);
    // `clicked` is not sent by setChecked, so load() can set these buttons without writing the
    // flow back into the box.
    connect(flowSide, &QPushButton::clicked, this, [this] { editor_.setFlow(ContainerFlow::horizontal); });
    connect(flowStacked, &QPushButton::clicked, this, [this] { editor_.setFlow(ContainerFlow::vertical); });
    flowLayout->addStretch(1);
    line(flowRow);

    auto* fitRow = new QWidget(content);
    auto* fitLayout = row(fitRow, 8);
    fitCheck = new QCheckBox(fitRow);
    maxBoxButton = new QPushButton(fitRow);
    fitLayout->addWidget(fitCheck);
    fitLayout->addWidget(maxBoxButton);
    fitLayout->addStretch(1);
    connect(fitCheck, &QCheckBox::clicked, this, [this](bool on) { editor_.setFit(on); });
    connect(maxBoxButton, &QPushButton::clicked, this, [this] { editor_.maximize(); });
    line(fitRow);

    // The text shows the rounded value, which is what the editor stores. The lower end of 0.05
    // matches the clamp in setOpacity.
    makeSlider(boxOpacity, true, 0.05, 1, 100, 36, [this](double v) {
        boxOpacity.value->setText(percent(BoxEditor::hundredths(v)));
        editor_.setOpacity(v);
    });
    boxOpacity.write(1);
    boxOpacity.value->setText("100%");
    makeSlider(boxSoft, true, 0, 1, 100, 36, [this](double v) {
        boxSoft.value->setText(percent(BoxEditor::hundredths(v)));
        editor_.setSoft(v);
    });
    boxSoft.value->setText("0%");

    frameHeading = heading(content);
    line(frameHeading);
    auto* styleRow = new QWidget(content);
    auto* styleLayout = row(styleRow);
    frameStyleLabel = rowLabel(styleRow);
    frameStyle = new QComboBox(styleRow);
    // The raw value is kept as the item's data and the text stays empty until applyLanguage.
    // Handlers and load() look entries up by this data, so translated names can change freely.
    for (ContainerFrameStyle s : allCases<ContainerFrameStyle>())
        frameStyle->addItem(QString(), QString::fromLatin1(rawValue(s).data(), qsizetype(rawValue(s).size())));
    styleLayout->addWidget(frameStyleLabel);
    styleLayout->addWidget(frameStyle, 1);
    connect(frameStyle, &QComboBox::activated, this, [this](int index) {
        const auto style = fromRawValue<ContainerFrameStyle>(frameStyle->itemData(index).toString().toStdString());
        if (!style) return;
        // Mirrors the 2-pixel width that setFrameStyle gives a frameless box, because that edit
        // does not refresh the inspector. The two limits agree: the slider rounds a width under
        // 0.5 to 0 and one of 0.5 to 1.
        if (frameWidth.read() < 1) {
            frameWidth.write(2);
            frameWidth.value->setText(pixels(2));
        }
        editor_.setFrameStyle(*style);
        refreshFrameControls(*style);
    });
    line(styleRow);
    // Makes the action for one frame slider. It refers to the row `r`, which therefore has to be a
    // member, and shows either whole pixels or a percentage.
    auto frameValue = [this](SliderRow& r, BoxEditor::FrameValue which, bool whole) {
        return [this, &r, which, whole](double v) {
            r.value->setText(whole ? pixels(std::round(v)) : percent(BoxEditor::hundredths(v)));
            editor_.setFrameValue(which, v);
        };
    };
    makeSlider(frameWidth, true, 0, 60, 1, 40, frameValue(frameWidth, BoxEditor::FrameValue::width, true));
    frameWidth.value->setText(pixels(0));
    // Builds a colour row, hands out its label and button through the references and returns the
    // row itself, so the caller can hide it. The dialog opens with the colour that setWell stored
    // on the button; a cancelled dialog returns an invalid colour and changes nothing.
    auto well = [&](QLabel*& label, QPushButton*& button, bool second) {
        auto* host = new QWidget(content);
        auto* layout = row(host);
        label = rowLabel(host);
        button = new QPushButton(host);
        button->setFixedSize(44, 22);
        layout->addWidget(label);
        layout->addWidget(button);
        layout->addStretch(1);
        connect(button, &QPushButton::clicked, this, [this, button, second] {
            const QColor chosen = QColorDialog::getColor(button->property("colour").value<QColor>(), this);
            if (chosen.isValid()) chooseFrameColor(chosen, second);
        });
        line(host);
        return host;
    };
    well(frameColorLabel, frameColor, false);
    frameColor2Row = well(frameColor2Label, frameColor2, true);
    setWell(frameColor, Qt::white);
    setWell(frameColor2, ShowGraphicRaster::color("7C3AED"));
    makeSlider(frameOpacity, true, 0, 1, 100, 40, frameValue(frameOpacity, BoxEditor::FrameValue::opacity, false));
    frameOpacity.write(1);
    makeSlider(frameRadius, true, 0, 0.5, 100, 40, frameValue(frameRadius, BoxEditor::FrameValue::radius, false));
    makeSlider(frameGlow, true, 0, 1, 100, 40, frameValue(frameGlow, BoxEditor::FrameValue::glow, false));
    frameGlow.write(0.6);
    makeSlider(frameSpeed, true, 0, 1, 100, 40, frameValue(frameSpeed, BoxEditor::FrameValue::speed, false));
    frameSpeed.write(0.5);
    makeSlider(frameShadow, true, 0, 1, 100, 40, frameValue(frameShadow, BoxEditor::FrameValue::shadow, false));
    // The writes above left the texts alone, so they are filled in here from the slider positions.
    for (SliderRow* r : {&frameOpacity, &frameRadius, &frameGlow, &frameSpeed, &frameShadow}) r->value->setText(percent(r->read()));

    maskHeading = heading(content);
    maskHeading->setText(t("scenes.cellMask"));
    line(maskHeading);
    maskSourceMenu = new QComboBox(content);
    spanPanel(maskSourceMenu);
    // Choosing a source only changes which mask the controls below show, not the box. An entry
    // without a text token clears the choice. load() then fills in that source's shape and style.
    connect(maskSourceMenu, &QComboBox::activated, this, [this](int index) {
        const QVariant token = maskSourceMenu->itemData(index);
        maskToken_ = token.typeId() == QMetaType::QString ? std::optional(token.toString().toStdString()) : std::nullopt;
        load();
    });
    line(maskSourceMenu);
    maskShapeMenu = new QComboBox(content);
    spanPanel(maskShapeMenu);
    for (ShowImageMask m : allCases<ShowImageMask>()) {
        const std::string raw(rawValue(m));
        maskShapeMenu->addItem(t("mask." + raw), QString::fromStdString(raw));
    }
    connect(maskShapeMenu, &QComboBox::activated, this, [this](int index) {
        const auto shape = fromRawValue<ShowImageMask>(maskShapeMenu->itemData(index).toString().toStdString());
        if (!shape || !maskToken_) return;
        editor_.setMaskShape(*maskToken_, *shape);
        // The shape decides which of the mask sliders can be used, so the controls are loaded
        // again.
        load();
    });
    line(maskShapeMenu);
    // The text follows the slider even when no source is chosen; the box changes only with one.
    // The clamp is done here because updateMaskStyle stores whatever it is given.
    makeSlider(maskCorner, false, 0, 0.5, 100, 48, [this](double v) {
        const double r = BoxEditor::hundredths(v);
        maskCorner.value->setText(percent(r));
        if (maskToken_) editor_.updateMaskStyle(*maskToken_, [r](CellMaskStyle& s) { s.corner = std::clamp(r, 0.0, 0.5); });
    });
    makeSlider(maskSize, false, 0.2, 1, 100, 48, [this](double v) {
        const double r = BoxEditor::hundredths(v);
        maskSize.value->setText(percent(r));
        if (maskToken_) editor_.updateMaskStyle(*maskToken_, [r](CellMaskStyle& s) { s.scale = std::clamp(r, 0.2, 1.0); });
    });
    // Shares its handler with the check box below, since the two together decide one stored value.
    makeSlider(maskAspect, false, 0.25, 4, 100, 48, [this](double) { changeMaskAspect(); });
    // Its value may read "Cell shape": the label grows to say it whole, the slider gives way.
    maskAspect.value->setMinimumWidth(48);
    maskAspect.value->setMaximumWidth(QWIDGETSIZE_MAX);
    maskAspect.value->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    maskCorner.write(0.12);
    maskSize.write(1);
    maskAspect.write(1.7778);
    maskCellShape = new QCheckBox(content);
    maskCellShape->setText(t("mask.cellShape"));
    connect(maskCellShape, &QCheckBox::clicked, this, [this] { changeMaskAspect(); });
    line(maskCellShape);
    resetFramingButton = new QPushButton(content);
    connect(resetFramingButton, &QPushButton::clicked, this, [this] { editor_.resetFraming(); });
    line(resetFramingButton);

    layoutHeading = heading(content);
    line(layoutHeading);
    placeMenu = new QComboBox(content);
    spanPanel(placeMenu);
    // Entry 0 is the menu's title, and going back to it at once makes the menu act like a button
    // with choices. Entries 1 to 14 stand for the places with values 0 to 13, so the order in
    // rebuildPlaceMenu must match the enum.
    connect(placeMenu, &QComboBox::activated, this, [this](int k) {
        placeMenu->setCurrentIndex(0);
        if (k >= 1 && k <= 14) editor_.place(static_cast<ContainerPlace>(k - 1));
    });
    line(placeMenu);
    sourceMenu = new QComboBox(content);
    spanPanel(sourceMenu);
    connect(sourceMenu, &QComboBox::activated, this, [this](int k) {
        sourceMenu->setCurrentIndex(0);
        // Has to keep the order of the keys in rebuildSourceMenu: entry 3 there is "right" and
        // picks places[2] here.
        static constexpr ContainerPlace places[] = {ContainerPlace::center, ContainerPlace::left, ContainerPlace::right,
                                                    ContainerPlace::top, ContainerPlace::bottom};
        if (k >= 1 && k <= 5) editor_.fitToSource(places[k - 1]);
    });
    line(sourceMenu);
    marginsHeading = heading(content);
    line(marginsHeading);
    auto* margins = new QWidget(content);
    auto* marginLayout = row(margins, 3);
    // Left, right, top, bottom is the order of BoxEditor::Edge, and marginEdited casts the index
    // to it. The same order is repeated in applyLanguage and loadMargins, so a change must be made
    // in all of them.
    const char* letters[] = {"L", "R", "T", "B"};
    QLineEdit** fields[] = {&leftField, &rightField, &topField, &bottomField};
    for (int edge = 0; edge < 4; ++edge) {
        auto* label = new QLabel(QString::fromLatin1(letters[edge]), margins);
        QFont font = label->font();
        font.setPointSize(10);
        font.setBold(true);
        label->setFont(font);
        // The labels are not kept as members; applyLanguage finds them again by names such as
        // "marginL".
        label->setObjectName(QStringLiteral("margin") + letters[edge]);
        QLineEdit* field = new QLineEdit(margins);
        field->setFixedWidth(46);
        field->setAlignment(Qt::AlignRight);
        *fields[edge] = field;
        marginLayout->addWidget(label);
        marginLayout->addWidget(field);
        connect(field, &QLineEdit::editingFinished, this, [this, field, edge] { marginEdited(field, edge); });
    }
    marginLayout->addStretch(1);
    line(margins);

    auto* endRow = new QWidget(content);
    auto* endLayout = row(endRow);
    duplicateBoxButton = new QPushButton(endRow);
    deleteBoxButton = new QPushButton(endRow);
    QPalette red = deleteBoxButton->palette();
    red.setColor(QPalette::ButtonText, QColor(255, 69, 58));
    deleteBoxButton->setPalette(red);
    endLayout->addWidget(duplicateBoxButton);
    endLayout->addWidget(deleteBoxButton);
    endLayout->addStretch(1);
    connect(duplicateBoxButton, &QPushButton::clicked, this, [this] { editor_.duplicate(); });
    connect(deleteBoxButton, &QPushButton::clicked, this, [this] { editor_.removeSelected(); });
    line(endRow);

    // Puts the rows for the second colour, glow and speed into the state of a plain frame until a
    // box is loaded.
    refreshFrameControls(ContainerFrameStyle::solid);
    takeWheelOnlyWhenFocused(content);
    setWidget(content);
    // The content follows the width of the view and there is no horizontal scroll bar, so the
    // controls must be able to shrink; wrapWhenShort and spanPanel see to that.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Has to come after every control exists, as it sets texts on nearly all of them.
    applyLanguage();
}

// Can run again after a change of language: it replaces texts and menu entries but edits no box.
void BoxInspector::applyLanguage() {
    boxHeading->setText(t("studio.box"));
    // A general hint until load() replaces it with the title worked out for the selected box.
    boxName->setPlaceholderText(t("studio.box.name"));
    sourcesHeading->setText(t("studio.sources"));
    flowSide->setText(t("studio.flow.horizontal"));
    flowStacked->setText(t("studio.flow.vertical"));
    fitCheck->setText(t("scenes.fit"));
    fitCheck->setToolTip(t("scenes.fit.tip"));
    maxBoxButton->setText(t("scenes.max"));
    maxBoxButton->setToolTip(t("scenes.max.tip"));
    boxOpacity.label->setText(t("graphics.opacity"));
    boxSoft.label->setText(t("studio.soft"));
    boxSoft.label->setToolTip(t("studio.soft.tip"));
    frameHeading->setText(t("studio.frame"));
    frameHeading->setToolTip(t("studio.frame.tip"));
    frameStyleLabel->setText(t("studio.frame.style"));
    for (int i = 0; i < frameStyle->count(); ++i)
        frameStyle->setItemText(i, t("frame.style." + frameStyle->itemData(i).toString().toStdString()));
    frameWidth.label->setText(t("studio.frame.width"));
    frameWidth.label->setToolTip(t("studio.frame.width.tip"));
    frameColorLabel->setText(t("studio.frame.color"));
    frameColor->setToolTip(t("studio.frame.color"));
    frameColor2Label->setText(t("studio.frame.color2"));
    frameColor2->setToolTip(t("studio.frame.color2"));
    frameOpacity.label->setText(t("studio.frame.opacity"));
    frameOpacity.value->setToolTip(t("studio.frame.opacity"));
    frameRadius.label->setText(t("studio.frame.radius"));
    frameRadius.value->setToolTip(t("studio.frame.radius"));
    frameGlow.label->setText(t("studio.frame.glow"));
    frameSpeed.label->setText(t("studio.frame.speed"));
    frameShadow.label->setText(t("studio.frame.shadow"));
    frameShadow.value->setToolTip(t("studio.frame.shadow"));
    resetFramingButton->setText(t("studio.resetFraming"));
    layoutHeading->setText(t("studio.layout"));
    marginsHeading->setText(t("studio.margins"));
    const char* tips[] = {"scenes.margin.left", "scenes.margin.right", "scenes.margin.top", "scenes.margin.bottom"};
    QLineEdit* fields[] = {leftField, rightField, topField, bottomField};
    const char* letters[] = {"L", "R", "T", "B"};
    for (int edge = 0; edge < 4; ++edge) {
        fields[edge]->setToolTip(t(tips[edge]));
        if (auto* label = findChild<QLabel*>(QStringLiteral("margin") + letters[edge])) label->setToolTip(t(tips[edge]));
    }
    duplicateBoxButton->setText(t("studio.duplicate"));
    deleteBoxButton->setText(t("studio.delete"));
    // Both menus are filled anew instead of renamed entry by entry. The activated signal is not
    // sent by this, so nothing is placed or fitted.
    rebuildPlaceMenu();
    rebuildSourceMenu();
    // Rebuilt with the new titles on the next load.
    dropSourceChecks();
}

// Entry 0 is the title, so the place at index n of allCases sits at entry n + 1; the handler takes
// the one off again.
void BoxInspector::rebuildPlaceMenu() {
    placeMenu->clear();
    placeMenu->addItem(t("scenes.place"));
    for (ContainerPlace place : allCases<ContainerPlace>()) placeMenu->addItem(t(titleKey(place)));
    placeMenu->setCurrentIndex(0);
}

// The first key is the title and the other five must stay in the order of the handler's table of
// places.
void BoxInspector::rebuildSourceMenu() {
    sourceMenu->clear();
    for (const char* key : {"scenes.source", "scenes.source.center", "scenes.source.left", "scenes.source.right",
                            "scenes.source.top", "scenes.source.bottom"})
        sourceMenu->addItem(t(key));
    sourceMenu->setCurrentIndex(0);
}

// The style sheet only paints the button. The colour itself is kept as a property, where the
// colour dialog reads its starting value.
void BoxInspector::setWell(QPushButton* well, const QColor& colour) {
    well->setProperty("colour", colour);
    well->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid rgba(255,255,255,60);").arg(colour.name()));
}

// Like the style menu, this shows the 2-pixel width at once when the frame had none. The second
// colour leaves the width alone, just as setFrameColor does.
void BoxInspector::chooseFrameColor(const QColor& colour, bool second) {
    setWell(second ? frameColor2 : frameColor, colour);
    if (!second && frameWidth.read() < 1) {
        frameWidth.write(2);
        frameWidth.value->setText(pixels(2));
    }
    editor_.setFrameColor(hex(colour).toStdString(), second);
}

// The second colour is shown for gradient and flowing; glow and speed are shown for every style
// except solid. Hidden rows keep their values, and nothing is written to the box.
void BoxInspector::refreshFrameControls(ContainerFrameStyle style) {
    const bool second = style == ContainerFrameStyle::gradient || style == ContainerFrameStyle::flowing;
    const bool moving = style != ContainerFrameStyle::solid;
    frameColor2Row->setVisible(second);
    frameGlow.row->setVisible(moving);
    frameSpeed.row->setVisible(moving);
}

// Handles both the slider and the "cell shape" check box. With the box checked the slider is
// disabled and its text names the cell shape instead of a ratio.
void BoxInspector::changeMaskAspect() {
    const bool cell = maskCellShape->isChecked();
    maskAspect.slider->setEnabled(!cell);
    maskAspect.value->setText(cell ? t("mask.cellShape") : QString::fromStdString(L10n::number(AppLanguage::current(), maskAspect.read(), 2)) + ":1");
    if (loadingFields_ || !maskToken_) return;
    // An aspect of 0 is the stored sign for "take the cell's shape", and loadMask reads it back
    // that way. Otherwise the ratio of width to height is held between 0.25 and 4.
    const double aspect = cell ? 0 : std::clamp(maskAspect.read(), 0.25, 4.0);
    editor_.updateMaskStyle(*maskToken_, [aspect](CellMaskStyle& s) { s.aspect = aspect; });
}

// The signal also comes when a field merely loses the focus, so a field the operator did not type
// in is ignored. Otherwise tabbing through would write the whole pixels shown back into the box
// and shift it slightly.
void BoxInspector::marginEdited(QLineEdit* field, int edge) {
    if (loadingFields_ || !field->isModified()) return;
    // Cleared before the edit, because loadMargins leaves a field alone while it has the focus and
    // counts as modified. With the flag still set, the field would keep the typed text instead of
    // showing the margin reached.
    field->setModified(false);
    editor_.setMargin(static_cast<BoxEditor::Edge>(edge), BoxEditor::parsePixels(field->text().toStdString()));
    // A value the limits did not allow (or no number) shows the margin reached.
    loadMargins();
}

void BoxInspector::loadMargins() {
    // The former value is put back at the end, so the method can be called from inside or outside
    // a load without ending that load's guard early.
    const bool was = loadingFields_;
    loadingFields_ = true;
    QLineEdit* fields[] = {leftField, rightField, topField, bottomField};
    const std::optional<ShowContainer> box = editor_.selected();
    if (box) {
        // The insets are distances to the four canvas edges in whole pixels, the same unit that
        // setMargin takes back.
        const BoxInsets in = ShowContainers::insets(*box, editor_.canvas());
        const long values[] = {in.left, in.right, in.top, in.bottom};
        for (int edge = 0; edge < 4; ++edge) {
            if (!fields[edge]->hasFocus() || !fields[edge]->isModified()) fields[edge]->setText(QString::number(values[edge]));
            fields[edge]->setModified(false);
            fields[edge]->setEnabled(true);
        }
    } else {
        // Without a selected box there is nothing to measure, so the fields are emptied and
        // disabled.
        for (QLineEdit* f : fields) {
            f->clear();
            f->setEnabled(false);
        }
    }
    loadingFields_ = was;
}

// Copies the selected box into the controls; without a selection they stay as they are. The flag
// is raised for the whole copy, and every return after that point has to lower it, or later
// operator input would be ignored.
void BoxInspector::load() {
    const std::optional<ShowContainer> found = editor_.selected();
    if (!found) return;
    const ShowContainer& box = *found;
    loadingFields_ = true;
    // A name being typed is not overwritten when some other change causes a load.
    if (!boxName->hasFocus()) boxName->setText(QString::fromStdString(box.title));
    const std::vector<ShowContainer> all = editor_.boxes();
    // The position in the list is needed for the title that the placeholder shows.
    int index = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].id == box.id) index = int(i);
    boxName->setPlaceholderText(QString::fromStdString(ShowContainers::title(box, index)));
    loadSources(box);
    (box.flow == ContainerFlow::vertical ? flowStacked : flowSide)->setChecked(true);
    // Waiting sources count too: one shown and one waiting is enough to make the flow selectable.
    const bool several = box.fills.size() + box.waiting.size() > 1;
    flowSide->setEnabled(several);
    flowStacked->setEnabled(several);
    fitCheck->setChecked(box.fit);
    // Matches maximize(), which does nothing for a box without shown sources.
    maxBoxButton->setEnabled(!box.fills.empty());
    // Here and below the text is set next to each write, because a write blocks the signal that
    // would update it.
    boxOpacity.write(box.opacity);
    boxOpacity.value->setText(percent(box.opacity));
    boxSoft.write(box.melt);
    boxSoft.value->setText(percent(box.melt));
    const ContainerFrame& f = box.frame;
    frameWidth.write(f.width);
    frameWidth.value->setText(pixels(f.width));
    setWell(frameColor, ShowGraphicRaster::color(f.colorHex));
    const std::initializer_list<std::pair<SliderRow*, double>> fractions {
        {&frameOpacity, f.opacity}, {&frameRadius, f.radius}, {&frameShadow, f.shadow}, {&frameGlow, f.glow}, {&frameSpeed, f.speed}};
    for (auto [r, v] : fractions) {
        r->write(v);
        r->value->setText(percent(v));
    }
    setWell(frameColor2, ShowGraphicRaster::color(f.color2Hex));
    // findData gives -1 for a style that is not in the menu, and the menu then keeps its entry.
    const int styleIndex = frameStyle->findData(QString::fromLatin1(rawValue(f.style).data(), qsizetype(rawValue(f.style).size())));
    if (styleIndex >= 0) frameStyle->setCurrentIndex(styleIndex);
    refreshFrameControls(f.style);
    loadMask(box);
    // There is something to reset only while a focus or a zoom is stored.
    resetFramingButton->setEnabled(!box.focus.empty() || !box.zoom.empty());
    // Lowered before loadMargins, which raises the flag for itself and then restores what it
    // found.
    loadingFields_ = false;
    loadMargins();
}

void BoxInspector::dropSourceChecks() {
    // Later: the pressed check box may be the one whose click led here.
    for (auto& [fill, check] : sourceChecks) {
        // Hidden at once, since deletion waits for the event loop and the old check boxes would
        // otherwise show beside their replacements.
        check->hide();
        check->deleteLater();
    }
    // Emptied right away, so that no later loop reaches a check box that is about to be deleted.
    sourceChecks.clear();
}

// Builds new check boxes when the offered list differs in length, order or content, and otherwise
// just updates the present ones. The ordinary click therefore keeps its check box, and with it the
// keyboard focus.
void BoxInspector::loadSources(const ShowContainer& box) {
    const std::vector<StageFill> offered = editor_.offeredSources(box);
    bool same = offered.size() == sourceChecks.size();
    // The sizes are compared first, so the index stays within sourceChecks.
    for (std::size_t i = 0; same && i < offered.size(); ++i) same = sourceChecks[i].first == offered[i];
    if (!same) {
        dropSourceChecks();
        for (const StageFill& fill : offered) {
            auto* check = new QCheckBox(sourceList);
            QFont font = check->font();
            font.setPointSize(12);
            check->setFont(font);
            sourceList->layout()->addWidget(check);
            connect(check, &QCheckBox::clicked, this, [this, check] {
                for (const auto& [source, c] : sourceChecks)
                    if (c == check) {
                        // A copy is needed: the edit refreshes the host, which may lead to a load
                        // that empties sourceChecks while `source` still refers into it. The
                        // return below matters for the same reason, as the loop must not go on
                        // over a changed list.
                        const StageFill pressed = source;
                        editor_.toggleSource(pressed);
                        return;
                    }
            });
            sourceChecks.emplace_back(fill, check);
        }
    }
    // Runs for old and new check boxes alike. A waiting source is checked as well, but marked in
    // its title and drawn in the disabled ink, so that it can be told from a shown one.
    for (const auto& [fill, check] : sourceChecks) {
        const bool on = std::find(box.fills.begin(), box.fills.end(), fill) != box.fills.end();
        const bool waiting = std::find(box.waiting.begin(), box.waiting.end(), fill) != box.waiting.end();
        QString title = QString::fromStdString(fill.localizedTitle());
        if (waiting) title += QStringLiteral(" · ") + t("scenes.standby");
        check->setText(title);
        check->setChecked(on || waiting);
        QPalette palette = check->palette();
        palette.setColor(QPalette::WindowText, on && !waiting ? palette.color(QPalette::Active, QPalette::Text)
                                              : waiting        ? palette.color(QPalette::Disabled, QPalette::Text)
                                                               : palette.color(QPalette::PlaceholderText));
        check->setPalette(palette);
    }
}

// Fills the mask controls for one of the box's shown sources. Shapes and styles are stored per
// source token, so the source has to be settled before anything else is read.
void BoxInspector::loadMask(const ShowContainer& box) {
    // The menu is rebuilt only when its tokens no longer match the shown sources one by one.
    bool same = maskSourceMenu->count() == int(box.fills.size());
    for (int i = 0; same && i < maskSourceMenu->count(); ++i)
        same = maskSourceMenu->itemData(i).toString().toStdString() == box.fills[std::size_t(i)].token();
    if (!same) {
        maskSourceMenu->clear();
        for (const StageFill& fill : box.fills)
            maskSourceMenu->addItem(QString::fromStdString(fill.localizedTitle()), QString::fromStdString(fill.token()));
    }
    // The chosen source is kept while the box still shows it; otherwise the first shown one takes
    // its place, or none. With camera and slide shown and slide chosen, removing the slide moves
    // the choice to the camera.
    const bool tokenHeld = maskToken_ && std::any_of(box.fills.begin(), box.fills.end(),
                                                     [&](const StageFill& fill) { return fill.token() == *maskToken_; });
    if (!tokenHeld) maskToken_ = box.fills.empty() ? std::nullopt : std::optional(box.fills.front().token());
    if (maskToken_) maskSourceMenu->setCurrentIndex(maskSourceMenu->findData(QString::fromStdString(*maskToken_)));

    // A source without an entry has no mask, the counterpart of setMaskShape erasing the entry for
    // none.
    ShowImageMask shape = ShowImageMask::none;
    if (maskToken_)
        if (auto m = box.masks.find(*maskToken_); m != box.masks.end()) shape = m->second;
    const int shapeIndex = maskShapeMenu->findData(QString::fromLatin1(rawValue(shape).data(), qsizetype(rawValue(shape).size())));
    if (shapeIndex >= 0) maskShapeMenu->setCurrentIndex(shapeIndex);
    // Starts as the default style, which is also what a missing entry means in updateMaskStyle.
    CellMaskStyle style;
    if (maskToken_)
        if (auto s = box.maskStyles.find(*maskToken_); s != box.maskStyles.end()) style = s->second;
    maskCorner.write(style.corner);
    maskCorner.value->setText(percent(style.corner));
    maskSize.write(style.scale);
    maskSize.value->setText(percent(style.scale));
    // Written as a negated comparison so that NaN counts as the cell shape too, along with 0.
    const bool cell = !(style.aspect > 0.01);
    // The ratio is not stored for the cell shape, so the slider rests at about 16:9, where it
    // starts if the operator unchecks the box.
    maskAspect.write(cell ? 1.7778 : style.aspect);
    maskAspect.value->setText(cell ? t("mask.cellShape") : QString::fromStdString(L10n::number(AppLanguage::current(), style.aspect, 2)) + ":1");
    maskCellShape->setChecked(cell);
    const bool any = !box.fills.empty();
    maskSourceMenu->setEnabled(any);
    maskShapeMenu->setEnabled(any);
    // Each control is enabled just for the shapes it applies to: the corner for rounded, the ratio
    // for an ellipse without the cell shape, the size for every shape except none.
    maskCorner.slider->setEnabled(shape == ShowImageMask::rounded);
    maskAspect.slider->setEnabled(shape == ShowImageMask::ellipse && !cell);
    maskCellShape->setEnabled(shape == ShowImageMask::ellipse);
    maskSize.slider->setEnabled(shape != ShowImageMask::none);
}

} // namespace korvessa
