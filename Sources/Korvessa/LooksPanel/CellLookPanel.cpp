#include "Korvessa/LooksPanel/CellLookPanel.hpp"

#include "KorvessaCore/GraphicsRender/ShowRasterBasics.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Looks/CameraLooks.hpp"
#include "Platform/DispatchQueue.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace korvessa {
namespace {

QString text(const char* key) { return QString::fromStdString(L10n::t(key)); }

constexpr int kSteps = 1000;

// A continuous slider over a real range.
QSlider* makeSlider(QWidget* parent, const char* key, double minimum, double maximum) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, kSteps);
    slider->setProperty("lookKey", key);
    slider->setProperty("lookMinimum", minimum);
    slider->setProperty("lookMaximum", maximum);
    slider->setFixedWidth(170);
    return slider;
}

double realValue(const QSlider* slider) {
    const double lo = slider->property("lookMinimum").toDouble(), hi = slider->property("lookMaximum").toDouble();
    return lo + (hi - lo) * slider->value() / kSteps;
}

void setRealValue(QSlider* slider, double value) {
    const double lo = slider->property("lookMinimum").toDouble(), hi = slider->property("lookMaximum").toDouble();
    const QSignalBlocker block(slider);
    slider->setValue(static_cast<int>(std::lround(std::clamp((value - lo) / (hi - lo), 0.0, 1.0) * kSteps)));
}

QLabel* header(QWidget* parent, const char* key) {
    auto* label = new QLabel(text(key).toUpper(), parent);
    QFont font = label->font();
    font.setPointSize(10);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QWidget* row(QWidget* parent, const char* key, QWidget* control) {
    auto* widget = new QWidget(parent);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* label = new QLabel(text(key), widget);
    // A title longer than its column (in some languages) wraps instead of being cut off.
    label->setWordWrap(true);
    label->setProperty("rowTitle", true);
    label->setFixedWidth(104);
    layout->addWidget(label);
    layout->addWidget(control);
    layout->addStretch(1);
    return widget;
}

// The panel's width inside its margins.
constexpr int kRowWidth = 320 - 16 - 16;

// One choice per case, in one line when they fit it, else two to a line.
template <class E> QButtonGroup* segments(QWidget* parent, QGridLayout* layout, const char* prefix) {
    auto* group = new QButtonGroup(parent);
    group->setExclusive(true);
    std::vector<QRadioButton*> buttons;
    int index = 0, width = 0;
    for (E value : allCases<E>()) {
        auto* button = new QRadioButton(text((std::string(prefix) + std::string(rawValue(value))).c_str()), parent);
        group->addButton(button, index++);
        width += button->sizeHint().width();
        buttons.push_back(button);
    }
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(8);
    width += 8 * static_cast<int>(buttons.size() - 1);
    const int columns = width <= kRowWidth ? static_cast<int>(buttons.size()) : 2;
    for (std::size_t i = 0; i < buttons.size(); ++i)
        layout->addWidget(buttons[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    return group;
}

} // namespace

CellLookPanel& CellLookPanel::shared() {
    static QPointer<CellLookPanel> panel;
    if (!panel) panel = new CellLookPanel(CameraLooks::shared());
    return *panel;
}

CellLookPanel::CellLookPanel(CameraLooks& store, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), store_(store) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    build();
    QPointer<CellLookPanel> self(this);
    looksObserver_ = NotificationCenter::defaultCenter().addObserver(
        CameraLooks::didChangeNotification, nullptr, &DispatchQueue::main(), [self](const Notification& n) {
            if (!self || !self->cameraID_) return;
            const auto id = n.userInfo.find("id");
            if (id == n.userInfo.end() || !id->is_string() || id->get<std::string>() != *self->cameraID_) return;
            const CameraLook stored = self->store_.look(*self->cameraID_);
            if (stored == self->look_) return;
            self->look_ = stored;
            self->sync();
            self->fitHeight();
        });
}

void CellLookPanel::build() {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 14, 16, 16);
    stack->setSpacing(8);
    heading_ = new QLabel(this);
    QFont headingFont = heading_->font();
    headingFont.setPointSize(13);
    headingFont.setWeight(QFont::DemiBold);
    heading_->setFont(headingFont);
    stack->addWidget(heading_);

    lookSection_ = new QWidget(this);
    auto* look = new QVBoxLayout(lookSection_);
    look->setContentsMargins(0, 0, 0, 0);
    look->setSpacing(8);
    look->addWidget(header(lookSection_, "look.camera"));
    presets_ = new QComboBox(lookSection_);
    look->addWidget(presets_);
    look->addWidget(header(lookSection_, "look.auto"));
    autoLight_ = new QCheckBox(text("look.autoLight"), lookSection_);
    autoFrame_ = new QCheckBox(text("look.autoFrame"), lookSection_);
    look->addWidget(autoLight_);
    look->addWidget(autoFrame_);
    frameZoom_ = makeSlider(lookSection_, "frameZoom", 0, 1);
    zoomRow_ = row(lookSection_, "look.frameZoom", frameZoom_);
    look->addWidget(zoomRow_);
    brightness_ = makeSlider(lookSection_, "brightness", -0.3, 0.3);
    contrast_ = makeSlider(lookSection_, "contrast", 0.6, 1.5);
    saturation_ = makeSlider(lookSection_, "saturation", 0, 2);
    warmth_ = makeSlider(lookSection_, "warmth", -1, 1);
    smooth_ = makeSlider(lookSection_, "smooth", 0, 1);
    teeth_ = makeSlider(lookSection_, "teeth", 0, 1);
    eyes_ = makeSlider(lookSection_, "eyes", 0, 1);
    const std::pair<const char*, QSlider*> colourRows[] = {{"look.brightness", brightness_}, {"look.contrast", contrast_},
                                                           {"look.saturation", saturation_}, {"look.warmth", warmth_},
                                                           {"look.smooth", smooth_},         {"look.teeth", teeth_},
                                                           {"look.eyes", eyes_}};
    for (const auto& [key, slider] : colourRows) look->addWidget(row(lookSection_, key, slider));
    look->addWidget(header(lookSection_, "look.backdrop"));
    auto* backdropRow = new QGridLayout;
    backdrop_ = segments<CameraBackdrop>(lookSection_, backdropRow, "look.backdrop.");
    look->addLayout(backdropRow);
    blur_ = makeSlider(lookSection_, "blur", 0, 1);
    blurRow_ = row(lookSection_, "look.blur", blur_);
    look->addWidget(blurRow_);
    chromaRows_ = new QWidget(lookSection_);
    auto* chroma = new QVBoxLayout(chromaRows_);
    chroma->setContentsMargins(0, 0, 0, 0);
    chroma->setSpacing(8);
    auto* screenRow = new QGridLayout;
    chromaScreen_ = segments<ChromaScreen>(chromaRows_, screenRow, "look.chroma.");
    chroma->addLayout(screenRow);
    tolerance_ = makeSlider(chromaRows_, "chromaTolerance", 0, 1);
    softness_ = makeSlider(chromaRows_, "chromaSoftness", 0, 1);
    spill_ = makeSlider(chromaRows_, "chromaSpill", 0, 1);
    chroma->addWidget(row(chromaRows_, "look.chroma.tolerance", tolerance_));
    chroma->addWidget(row(chromaRows_, "look.chroma.softness", softness_));
    chroma->addWidget(row(chromaRows_, "look.chroma.spill", spill_));
    look->addWidget(chromaRows_);
    auto* reset = new QPushButton(text("look.reset"), lookSection_);
    look->addWidget(reset, 0, Qt::AlignLeft);
    stack->addWidget(lookSection_);

    frameSection_ = new QWidget(this);
    auto* frame = new QVBoxLayout(frameSection_);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(8);
    frame->addWidget(header(frameSection_, "look.frame"));
    border_ = makeSlider(frameSection_, "border", 0, 24);
    border_->setRange(0, 24);  // whole pixels
    border_->setProperty("lookMaximum", 24.0);
    frame->addWidget(row(frameSection_, "look.border", border_));
    borderColour_ = new QPushButton(frameSection_);
    borderColour_->setFixedWidth(44);
    frame->addWidget(row(frameSection_, "look.borderColor", borderColour_));
    shadow_ = makeSlider(frameSection_, "shadow", 0, 1);
    frame->addWidget(row(frameSection_, "look.shadow", shadow_));
    stack->addWidget(frameSection_);
    setFixedWidth(320);
    fitColumns();

    for (QSlider* slider : {brightness_, contrast_, saturation_, warmth_, smooth_, teeth_, eyes_, blur_, tolerance_, softness_,
                            spill_, frameZoom_})
        connect(slider, &QSlider::valueChanged, this, [this] { changeLook(); });
    for (QCheckBox* box : {autoLight_, autoFrame_}) connect(box, &QCheckBox::toggled, this, [this] { changeLook(); });
    for (QButtonGroup* group : {backdrop_, chromaScreen_})
        connect(group, &QButtonGroup::idClicked, this, [this] { changeLook(); });
    connect(presets_, &QComboBox::activated, this, [this](int index) { pickPreset(index); });
    connect(reset, &QPushButton::clicked, this, [this] { resetLook(); });
    for (QSlider* slider : {border_, shadow_}) {
        connect(slider, &QSlider::valueChanged, this, [this, slider] { changeFrame(!slider->isSliderDown()); });
        connect(slider, &QSlider::sliderReleased, this, [this] { changeFrame(true); });
    }
    connect(borderColour_, &QPushButton::clicked, this, [this] {
        const QColor chosen = QColorDialog::getColor(borderColourValue_, this);
        if (chosen.isValid()) {
            setBorderColour(chosen);
            changeFrame(true);
        }
    });
}

// The row titles' column is wide enough for the longest word of any title (a German or French
// word can be longer than the usual column), and the sliders take what is left of the row.
void CellLookPanel::fitColumns() {
    const auto titles = findChildren<QLabel*>();
    int column = 104;
    for (const QLabel* title : titles)
        if (title->property("rowTitle").toBool())
            for (const QString& word : title->text().split(' ', Qt::SkipEmptyParts))
                column = std::max(column, title->fontMetrics().horizontalAdvance(word) + 2);
    column = std::min(column, 130);
    for (QLabel* title : titles)
        if (title->property("rowTitle").toBool()) title->setFixedWidth(column);
    const int sliderWidth = std::min(170, kRowWidth - 8 - column);
    for (QSlider* s : findChildren<QSlider*>()) s->setFixedWidth(sliderWidth);
}

// The height its rows ask for at its width, wrapped titles included; never squeezed to a
// share of the screen as a window's own size hint would be.
void CellLookPanel::fitHeight() {
    QLayout* stack = layout();
    if (!stack) return;
    stack->activate();
    setFixedHeight(stack->hasHeightForWidth() ? stack->totalHeightForWidth(width()) : stack->totalSizeHint().height());
}

QSlider* CellLookPanel::slider(const char* key) const {
    for (QSlider* s : findChildren<QSlider*>())
        if (s->property("lookKey").toString() == key) return s;
    return nullptr;
}

void CellLookPanel::setBorderColour(const QColor& colour) {
    borderColourValue_ = colour;
    borderColour_->setStyleSheet(QStringLiteral("background-color: %1").arg(colour.name()));
}

void CellLookPanel::show(std::optional<std::string> cameraID, const QString& cellTitle, const CellFrame& frame,
                         const QRect& near, FrameEdits frameEdits) {
    cameraID_ = std::move(cameraID);
    cellFrame_ = frame;
    frameEdits_ = std::move(frameEdits);
    look_ = cameraID_ ? store_.look(*cameraID_) : CameraLook {};
    heading_->setText(cellTitle);
    lookSection_->setVisible(cameraID_.has_value());
    frameSection_->setVisible(static_cast<bool>(frameEdits_));
    sync();
    fitHeight();
    const bool placed = isVisible();
    QWidget::show();
    if (!placed) {
        // Placed once shown, when its frame (and the frame's height) is known.
        // Beside the rectangle, top-aligned with it (screen y grows downwards here).
        int x = near.isNull() ? 80 : near.right() + 1 + 12;
        int y = std::max(40, near.isNull() ? 80 : near.top());
        // A button at the screen's right edge must not put the panel off screen: then it
        // opens to the left of the rectangle. A cell low on the screen lifts the panel until
        // it ends 40 above the screen's bottom edge.
        if (const QScreen* screen = QGuiApplication::screenAt(near.center()); screen && !near.isNull()) {
            const QRect area = screen->availableGeometry();
            if (x + width() > area.right()) x = std::max(area.left(), near.left() - 12 - width());
            y = std::max(area.top(), std::min(near.top(), area.bottom() - 40 - frameGeometry().height() + 1));
        }
        move(x, y);
    }
    raise();
}

void CellLookPanel::sync() {
    syncing_ = true;
    const std::pair<QSlider*, double> values[] = {
        {brightness_, look_.brightness}, {contrast_, look_.contrast}, {saturation_, look_.saturation},
        {warmth_, look_.warmth},         {smooth_, look_.smooth},     {teeth_, look_.teeth},
        {eyes_, look_.eyes},             {blur_, look_.blur},         {tolerance_, look_.chromaTolerance},
        {softness_, look_.chromaSoftness}, {spill_, look_.chromaSpill}, {frameZoom_, look_.frameZoom}};
    for (const auto& [slider, value] : values) setRealValue(slider, value);
    {
        const QSignalBlocker a(backdrop_), b(chromaScreen_), c(autoLight_), d(autoFrame_);
        backdrop_->button(static_cast<int>(look_.backdrop))->setChecked(true);
        chromaScreen_->button(static_cast<int>(look_.chromaScreen))->setChecked(true);
        autoLight_->setChecked(look_.autoLight);
        autoFrame_->setChecked(look_.autoFrame);
    }
    fitRows();
    fillPresets();
    {
        const QSignalBlocker a(border_), b(shadow_);
        border_->setValue(static_cast<int>(std::lround(cellFrame_.border)));
        setRealValue(shadow_, cellFrame_.shadow);
    }
    setBorderColour(ShowGraphicRaster::color(cellFrame_.borderHex));
    syncing_ = false;
}

void CellLookPanel::fitRows() {
    const bool camera = cameraID_.has_value();
    blurRow_->setVisible(camera && look_.backdrop == CameraBackdrop::blur);
    chromaRows_->setVisible(camera && look_.backdrop == CameraBackdrop::chroma);
    zoomRow_->setVisible(camera && look_.autoFrame);
}

void CellLookPanel::fillPresets() {
    const QSignalBlocker block(presets_);
    presets_->clear();
    presets_->addItem(text("look.preset.pick"));
    for (CameraLookPreset preset : allCases<CameraLookPreset>()) {
        const std::string raw(rawValue(preset));
        presets_->addItem(text(("look.preset." + raw).c_str()), QString::fromStdString("preset:" + raw));
    }
    const auto saved = store_.savedLooks();
    if (!saved.empty()) {
        presets_->insertSeparator(presets_->count());
        for (std::size_t i = 0; i < saved.size(); ++i)
            presets_->addItem(QString::fromStdString(saved[i].name), QStringLiteral("saved:%1").arg(i));
    }
    presets_->insertSeparator(presets_->count());
    presets_->addItem(text("look.save"), QStringLiteral("save"));
    if (!saved.empty()) presets_->addItem(text("look.clearSaved"), QStringLiteral("clear"));
    presets_->setCurrentIndex(0);
}

void CellLookPanel::changeLook() {
    if (syncing_) return;
    look_.brightness = realValue(brightness_);
    look_.contrast = realValue(contrast_);
    look_.saturation = realValue(saturation_);
    look_.warmth = realValue(warmth_);
    look_.smooth = realValue(smooth_);
    look_.teeth = realValue(teeth_);
    look_.eyes = realValue(eyes_);
    look_.backdrop = static_cast<CameraBackdrop>(std::max(0, backdrop_->checkedId()));
    look_.blur = realValue(blur_);
    look_.chromaScreen = static_cast<ChromaScreen>(std::max(0, chromaScreen_->checkedId()));
    look_.chromaTolerance = realValue(tolerance_);
    look_.chromaSoftness = realValue(softness_);
    look_.chromaSpill = realValue(spill_);
    look_.autoLight = autoLight_->isChecked();
    look_.autoFrame = autoFrame_->isChecked();
    look_.frameZoom = realValue(frameZoom_);
    const bool blurShown = !blurRow_->isHidden(), chromaShown = !chromaRows_->isHidden(), zoomShown = !zoomRow_->isHidden();
    if (blurShown != (look_.backdrop == CameraBackdrop::blur) || chromaShown != (look_.backdrop == CameraBackdrop::chroma) ||
        zoomShown != look_.autoFrame) {
        fitRows();
        fitHeight();
    }
    if (cameraID_) store_.set(look_, *cameraID_);
}

void CellLookPanel::pickPreset(int index) {
    const QString command = presets_->itemData(index).toString();
    if (command.isEmpty()) return;
    if (command.startsWith("preset:")) {
        if (auto preset = fromRawValue<CameraLookPreset>(command.mid(7).toStdString())) {
            look_ = applied(*preset, look_);
            if (cameraID_) store_.set(look_, *cameraID_);
        }
    } else if (command.startsWith("saved:")) {
        bool ok = false;
        const int at = command.mid(6).toInt(&ok);
        const auto saved = store_.savedLooks();
        if (ok && at >= 0 && at < static_cast<int>(saved.size())) {
            look_ = saved[at].look;
            if (cameraID_) store_.set(look_, *cameraID_);
            cellFrame_ = saved[at].frame;
            if (frameEdits_) frameEdits_(cellFrame_, true);
        }
    } else if (command == "save") {
        saveCurrent();
    } else if (command == "clear") {
        store_.setSavedLooks({});
    }
    sync();
    fitHeight();
}

void CellLookPanel::saveCurrent() {
    std::optional<QString> name;
    if (naming_) {
        name = naming_->lookName();
    } else {
        // Built by hand so its buttons and the example name speak the studio's language.
        QInputDialog ask(this);
        ask.setWindowTitle(text("look.save"));
        ask.setLabelText(text("look.save"));
        ask.setOkButtonText(text("look.saveConfirm"));
        ask.setCancelButtonText(text("look.cancel"));
        ask.setTextValue({});
        if (auto* field = ask.findChild<QLineEdit*>()) {
            field->setPlaceholderText(text("look.saveName"));
            field->setMinimumWidth(240);
        }
        if (ask.exec() == QDialog::Accepted) name = ask.textValue();
    }
    if (!name) return;
    const std::string trimmed = name->trimmed().toStdString();
    if (trimmed.empty()) return;
    auto saved = store_.savedLooks();
    std::erase_if(saved, [&](const SavedCameraLook& entry) { return entry.name == trimmed; });
    saved.push_back({trimmed, look_, cellFrame_});
    store_.setSavedLooks(saved);
}

void CellLookPanel::resetLook() {
    look_ = CameraLook {};
    if (cameraID_) store_.set(look_, *cameraID_);
    sync();
    fitHeight();
}

void CellLookPanel::changeFrame(bool finished) {
    if (syncing_) return;
    cellFrame_.border = border_->value();
    cellFrame_.borderHex = hex(borderColourValue_).toStdString();
    cellFrame_.shadow = realValue(shadow_);
    if (frameEdits_) frameEdits_(cellFrame_, finished);
}

QString CellLookPanel::hex(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    if (!rgb.isValid()) return QStringLiteral("FFFFFF");
    return QStringLiteral("%1%2%3")
        .arg(rgb.red(), 2, 16, QLatin1Char('0'))
        .arg(rgb.green(), 2, 16, QLatin1Char('0'))
        .arg(rgb.blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
}

} // namespace korvessa
