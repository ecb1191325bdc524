// The Presentation page's pointer and lens section: the two switches, the pointer's shape
// (built in or the operator's own pictures), colour and size, and the lens's shape and size.
// The looks are stored through their owners, which tell the program, the decks and the
// overlays that draw them.

#include "Korvessa/Settings/SettingsWindow.hpp"

#include "Korvessa/StudioKit/AppChrome.hpp"
#include "Korvessa/StudioKit/SettingsCatalogue.hpp"
#include "Korvessa/Settings/SettingsRows.hpp"
#include "Korvessa/Theme/SourceShapeControl.hpp"
#include "Korvessa/Web/LensStyles.hpp"
#include "Korvessa/Web/PointerLooks.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/RawEnum.hpp"
#include "Platform/SymbolImages.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

namespace korvessa {

using SettingsRows::l10n;

namespace {

template <typename E> QString rawText(E value) {
    const auto name = rawValue(value);
    return QString::fromUtf8(name.data(), static_cast<int>(name.size()));
}

// A round swatch with a light rim, as the colour items show it.
// The symbol each built-in pointer shape shows in the menu.
const char* pointerShapeSymbol(PointerShape shape) {
    switch (shape) {
    case PointerShape::laser: return "circle.fill";
    case PointerShape::ring: return "circle";
    case PointerShape::crosshair: return "plus.circle";
    case PointerShape::arrow: return "cursorarrow";
    case PointerShape::spotlight: return "flashlight.on.fill";
    case PointerShape::highlighter: return "highlighter";
    }
    return "circle";
}

QIcon swatch(PointerPalette color) {
    QPixmap picture(14, 14);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(PointerLooks::tint(color, 0, 1));
    p.drawEllipse(QRectF(1, 1, 12, 12));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.5f), 1));
    p.drawEllipse(QRectF(1.5, 1.5, 11, 11));
    return QIcon(picture);
}

SettingsCatalogue::LensShape catalogueShape(LensStyleShape shape) {
    switch (shape) {
    case LensStyleShape::circle: return SettingsCatalogue::LensShape::circle;
    case LensStyleShape::square: return SettingsCatalogue::LensShape::square;
    case LensStyleShape::rectangle: return SettingsCatalogue::LensShape::rectangle;
    }
    return SettingsCatalogue::LensShape::circle;
}

} // namespace

QWidget* SettingsWindow::pointerSection() {
    SettingsPresentation& presentation = *providers_.presentation;
    auto* pointer = SettingsRows::check("korvessa.pointer", l10n("settings.pointer"), presentation.pointerOn(),
                                        [this](bool on) { providers_.presentation->setPointer(on); });
    pointer->setToolTip(l10n("settings.pointer.tip"));
    auto* lens = SettingsRows::check("korvessa.lens", l10n("settings.lens"), presentation.lensOn(),
                                     [this](bool on) { providers_.presentation->setLens(on); });
    lens->setToolTip(l10n("settings.lens.tip"));

    // Style: the shape pop-up with the buttons that add and delete the operator's own pointers.
    auto* shapeMenu = new QComboBox;
    shapeMenu->setObjectName("korvessa.pointer.shape");
    shapeMenu->setFont(AppChrome::font(12, QFont::Medium));
    pointerShapeMenu = shapeMenu;
    connect(shapeMenu, &QComboBox::activated, this, [this](int index) { pointerShapeChanged(index); });
    const auto toolButton = [this](const char* name, const QString& symbol, const char* title, void (SettingsWindow::*action)()) {
        auto* button = new QToolButton;
        button->setObjectName(name);
        button->setText(symbol);
        button->setToolTip(l10n(title));
        button->setAccessibleName(l10n(title));
        connect(button, &QToolButton::clicked, this, action);
        return button;
    };
    auto* add = toolButton("addCustomPointer", QStringLiteral("+"), "pointer.add", &SettingsWindow::addCustomPointer);
    auto* remove = toolButton("removeCustomPointer", QStringLiteral("−"), "pointer.remove", &SettingsWindow::removeCustomPointer);
    pointerRemoveButton = remove;
    auto* style = SettingsRows::line({shapeMenu, add, remove}, 4);

    // Colour: the eight palette colours with their swatches.
    auto* colorMenu = new QComboBox;
    colorMenu->setObjectName("korvessa.pointer.color");
    colorMenu->setFont(AppChrome::font(12, QFont::Medium));
    for (std::size_t i = 0; i < EnumNames<PointerPalette>::names.size(); ++i) {
        const auto color = static_cast<PointerPalette>(i);
        const QString raw = rawText(color);
        colorMenu->addItem(swatch(color), l10n(("pointer.color." + raw.toStdString()).c_str()), raw);
    }
    colorMenu->setCurrentIndex(std::max(0, colorMenu->findData(rawText(PointerLooks::current().color))));
    connect(colorMenu, &QComboBox::activated, this, [colorMenu](int index) {
        const auto color = fromRawValue<PointerPalette>(colorMenu->itemData(index).toString().toStdString());
        if (!color) return;
        PointerLook look = PointerLooks::current();
        look.color = *color;
        PointerLooks::setCurrent(look);
    });
    pointerColorMenu = colorMenu;

    // Size: four exclusive segments, the chosen one lit.
    auto* sizes = new SourceShapeSwitch;
    sizes->setObjectName("korvessa.pointer.size");
    sizes->setSegmentCount(4);
    int segment = 0;
    for (const char* title : {"S", "M", "L", "XL"}) sizes->setLabel(QString::fromLatin1(title), segment++);
    sizes->setSelectedSegment(std::clamp(PointerLooks::current().size, 0, 3));
    sizes->setLayoutDirection(Qt::LeftToRight);  // small to large, in every language
    connect(sizes->group(), &QButtonGroup::idClicked, this, [](int size) {
        PointerLook look = PointerLooks::current();
        look.size = size;
        PointerLooks::setCurrent(look);
    });

    // Lens shape and size; the label gives the lens's width and height in points.
    const LensStyle lensStyle = LensStyles::current();
    auto* lensShape = new QComboBox;
    lensShape->setObjectName("korvessa.lens.shape");
    lensShape->setFont(AppChrome::font(12, QFont::Medium));
    for (std::size_t i = 0; i < EnumNames<LensStyleShape>::names.size(); ++i) {
        const QString raw = rawText(static_cast<LensStyleShape>(i));
        lensShape->addItem(SymbolImages::icon(raw), l10n(("lens.shape." + raw.toStdString()).c_str()), raw);
    }
    lensShape->setCurrentIndex(std::max(0, lensShape->findData(rawText(lensStyle.shape))));
    auto* lensSlider = new QSlider(Qt::Horizontal);
    lensSlider->setObjectName("korvessa.lens.side");
    lensSlider->setRange(100, 420);
    lensSlider->setValue(static_cast<int>(std::lround(lensStyle.side)));
    lensSlider->setMinimumWidth(160);
    auto* lensLabel = new QLabel;
    lensLabel->setObjectName("lensSizeLabel");
    lensLabel->setFont(AppChrome::monospacedDigitFont(12, QFont::Medium));
    lensLabel->setAlignment(Qt::AlignVCenter | Qt::AlignTrailing);
    lensLabel->setLayoutDirection(Qt::LeftToRight);
    lensLabel->setMinimumWidth(lensLabel->fontMetrics().horizontalAdvance(QStringLiteral("714 × 357")));
    lensSizeLabel = lensLabel;
    const auto showLens = [lensLabel](const LensStyle& style) {
        lensLabel->setText(SettingsCatalogue::lensSizeTitle(catalogueShape(style.shape), style.side));
    };
    showLens(lensStyle);
    connect(lensShape, &QComboBox::activated, this, [lensShape, showLens](int index) {
        const auto shape = fromRawValue<LensStyleShape>(lensShape->itemData(index).toString().toStdString());
        if (!shape) return;
        LensStyle style = LensStyles::current();
        style.shape = *shape;
        LensStyles::setCurrent(style);
        showLens(LensStyles::current());
    });
    connect(lensSlider, &QSlider::valueChanged, this, [showLens](int side) {
        LensStyle style = LensStyles::current();
        style.side = side;
        LensStyles::setCurrent(style);
        showLens(LensStyles::current());
    });
    auto* lensSize = SettingsRows::line({lensSlider, lensLabel}, 8);

    refreshPointerChoices();
    return SettingsForm::section(l10n("settings.group.pointer"), nullptr,
                                 {SettingsForm::wrap({pointer}),
                                  SettingsRows::labeled(l10n("settings.pointer.style"), style),
                                  SettingsRows::labeled(l10n("settings.pointer.color"), colorMenu),
                                  SettingsRows::labeled(l10n("settings.pointer.size"), sizes),
                                  SettingsForm::wrap({lens}),
                                  SettingsRows::labeled(l10n("settings.lens.shape"), lensShape),
                                  SettingsRows::labeled(l10n("settings.lens.size"), lensSize)});
}

void SettingsWindow::refreshPointerChoices() {
    QComboBox* menu = pointerShapeMenu;
    if (!menu) return;
    const PointerLook look = PointerLooks::current();
    menu->clear();
    for (std::size_t i = 0; i < EnumNames<PointerShape>::names.size(); ++i) {
        const QString raw = rawText(static_cast<PointerShape>(i));
        menu->addItem(SymbolImages::icon(QString::fromLatin1(pointerShapeSymbol(static_cast<PointerShape>(i)))),
                      l10n(("pointer.shape." + raw.toStdString()).c_str()), raw);
    }
    const auto customs = CustomPointers::all();
    if (!customs.empty()) menu->insertSeparator(menu->count());
    for (const auto& custom : customs) {
        QIcon icon;
        if (const auto picture = CustomPointers::image(custom.id))
            icon = QIcon(QPixmap::fromImage(picture->scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        menu->addItem(icon, QString::fromStdString(custom.name), QString::fromStdString(custom.id));
    }
    int selected = look.custom ? menu->findData(QString::fromStdString(*look.custom)) : -1;
    if (selected < 0) selected = menu->findData(rawText(look.shape));
    menu->setCurrentIndex(std::max(0, selected));
    if (pointerRemoveButton) pointerRemoveButton->setEnabled(look.custom.has_value());
    if (pointerColorMenu) pointerColorMenu->setEnabled(!look.custom.has_value());
}

void SettingsWindow::pointerShapeChanged(int index) {
    if (!pointerShapeMenu || index < 0) return;
    const std::string value = pointerShapeMenu->itemData(index).toString().toStdString();
    PointerLook look = PointerLooks::current();
    if (CustomPointers::record(value)) {
        look.custom = value;
    } else if (const auto shape = fromRawValue<PointerShape>(value)) {
        look.shape = *shape;
        look.custom.reset();
    } else {
        return;
    }
    PointerLooks::setCurrent(look);
    refreshPointerChoices();
}

void SettingsWindow::addCustomPointer() {
    const auto file = dialogs_->pickPointerPicture();
    if (!file) return;
    const auto tip = dialogs_->askPointerTip();
    if (!tip) return;
    if (const auto added = CustomPointers::add(*file, *tip)) {
        PointerLook look = PointerLooks::current();
        look.custom = added->id;
        PointerLooks::setCurrent(look);
    } else {
        report(l10n("pointer.add.failed") + " " + QString::fromStdString(L10n::errorText(added.error().code)));
    }
    refreshPointerChoices();
}

void SettingsWindow::removeCustomPointer() {
    PointerLook look = PointerLooks::current();
    if (!look.custom) return;
    const std::string id = *look.custom;
    look.custom.reset();
    PointerLooks::setCurrent(look);
    CustomPointers::remove(id);
    refreshPointerChoices();
}

} // namespace korvessa
