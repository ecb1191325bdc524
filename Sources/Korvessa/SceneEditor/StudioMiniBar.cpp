/*
 * Builds a row of small controls, fits it to one layer at a time and passes clicks on as signals
 * without changing the layer itself. load() picks which controls show and copies the layer's
 * colour and alignment into them. Colour takes a longer path: the well opens a separate dialog,
 * whose changes come back through pickColor() to the well and then to onColor. wellHex_, loadedID_
 * and loading_ tie these together, so that refreshing the bar neither overwrites a colour being
 * picked nor reports one nobody picked. place() is pure geometry and reads no state of the bar.
 */
#include "Korvessa/SceneEditor/StudioMiniBar.hpp"

#include "Platform/SymbolImages.hpp"
#include "KorvessaCore/GraphicsRender/ShowRasterBasics.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QColorDialog>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

namespace korvessa {

namespace {
QString miniBarText(const char* key) { return QString::fromStdString(L10n::t(key)); }

// Decides whether the smaller and bigger buttons show. Widgets are listed by name, so a new widget
// kind has no size buttons until it is added here.
bool sizes(const ShowGraphic& layer) {
    if (layer.kind == ShowGraphicKind::text) return true;
    switch (layer.widget) {
    case ShowWidgetKind::clock:
    case ShowWidgetKind::date:
    case ShowWidgetKind::dateTime:
    case ShowWidgetKind::countdown:
    case ShowWidgetKind::ticker: return true;
    default: return false;
    }
}

// Decides whether the colour well shows. Unlike sizes(), this names the exceptions, so a new
// widget kind gets the well by default.
bool coloured(const ShowGraphic& layer) {
    if (layer.kind == ShowGraphicKind::text) return true;
    if (layer.kind == ShowGraphicKind::image) return false;
    return layer.widget != ShowWidgetKind::logoBug && layer.widget != ShowWidgetKind::qr;
}
} // namespace

StudioMiniBar::StudioMiniBar(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("studioMiniBar"));
    setStyleSheet(QStringLiteral("#studioMiniBar { background: rgba(43,43,43,247); border: 1px solid rgba(255,255,255,31);"
                                 " border-radius: 10px; }"));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 115));
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(4);
    auto textButton = [this](const QString& text) {
        auto* b = new QPushButton(text, this);
        QFont font = b->font();
        font.setPointSize(12);
        font.setBold(true);
        b->setFont(font);
        // Without focus on click, pressing a control leaves the keyboard with whatever had it,
        // such as an editor canvas or field.
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    auto symbolButton = [this](const char* symbol, const QColor& tint) {
        auto* b = new QPushButton(this);
        b->setIcon(SymbolImages::tinted(QString::fromLatin1(symbol), tint, 14));
        // The plain icon stands in when no tinted image could be made for the symbol.
        if (b->icon().isNull()) b->setIcon(SymbolImages::icon(QString::fromLatin1(symbol)));
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    smaller_ = textButton(QStringLiteral("A\u2212"));
    bigger_ = textButton(QStringLiteral("A+"));
    color_ = new QPushButton(this);
    color_->setFixedSize(30, 20);
    color_->setFocusPolicy(Qt::NoFocus);
    preset_ = new QToolButton(this);
    preset_->setPopupMode(QToolButton::InstantPopup);
    preset_->setFocusPolicy(Qt::NoFocus);
    presetMenu_ = new QMenu(preset_);
    preset_->setMenu(presetMenu_);
    alignRow_ = new QWidget(this);
    auto* alignLayout = new QHBoxLayout(alignRow_);
    alignLayout->setContentsMargins(0, 0, 0, 0);
    alignLayout->setSpacing(0);
    align_ = new QButtonGroup(this);
    align_->setExclusive(true);
    const char* alignSymbols[] = {"text.alignleft", "text.aligncenter", "text.alignright"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QToolButton(alignRow_);
        b->setCheckable(true);
        b->setIcon(SymbolImages::icon(QString::fromLatin1(alignSymbols[i])));
        // Without an icon the button shows one arrow of the three, picked by its index: 1 gives
        // the two-way arrow for centre.
        if (b->icon().isNull()) b->setText(QStringLiteral("\u2190\u2194\u2192").mid(i, 1));
        b->setFixedWidth(26);
        b->setFocusPolicy(Qt::NoFocus);
        // The index is the button's id: idClicked reports it, it is cast to ShowTextAlign, and
        // load() finds the button by it. The order of alignSymbols must therefore match the enum's
        // values.
        align_->addButton(b, i);
        alignLayout->addWidget(b);
    }
    const QColor white(255, 255, 255, 230);
    forward_ = symbolButton("square.2.layers.3d.top.filled", white);
    backward_ = symbolButton("square.2.layers.3d.bottom.filled", white);
    duplicate_ = symbolButton("plus.square.on.square", white);
    delete_ = symbolButton("trash", QColor(255, 69, 58));
    for (QWidget* w : std::initializer_list<QWidget*> {smaller_, bigger_, color_, preset_, alignRow_, forward_, backward_,
                                                        duplicate_, delete_})
        row->addWidget(w, 0, Qt::AlignVCenter);

    connect(smaller_, &QPushButton::clicked, this, [this] { onSmaller(); });
    connect(bigger_, &QPushButton::clicked, this, [this] { onBigger(); });
    connect(forward_, &QPushButton::clicked, this, [this] { onForward(); });
    connect(backward_, &QPushButton::clicked, this, [this] { onBackward(); });
    connect(duplicate_, &QPushButton::clicked, this, [this] { onDuplicate(); });
    connect(delete_, &QPushButton::clicked, this, [this] { onDelete(); });
    connect(color_, &QPushButton::clicked, this, [this] {
        QColorDialog* panel = colorPanel();
        panel->setCurrentColor(ShowGraphicRaster::color(wellHex_));
        panel->show();
        panel->raise();
    });
    connect(align_, &QButtonGroup::idClicked, this, [this](int id) { onAlign(static_cast<ShowTextAlign>(std::clamp(id, 0, 2))); });
    // Hidden explicitly, the bar does not appear along with its parent; it has to be shown by a
    // call of its own.
    hide();
    applyLanguage();
}

StudioMiniBar::~StudioMiniBar() {
    // The panel is a window of its own: it goes with the bar.
    delete panel_;
}

QColorDialog* StudioMiniBar::colorPanel() {
    if (!panel_) {
        panel_ = new QColorDialog;
        // With no OK or Cancel, there is nothing to confirm: each change of the current colour
        // goes to pickColor() at once.
        panel_->setOption(QColorDialog::NoButtons);
        connect(panel_, &QColorDialog::currentColorChanged, this, [this](const QColor& colour) { pickColor(colour); });
    }
    return panel_;
}

bool StudioMiniBar::colorPanelVisible() const { return panel_ && panel_->isVisible(); }

void StudioMiniBar::pickColor(const QColor& colour) {
    // loading_ is set while load() moves the panel to a layer's colour; without this test that
    // move would be reported as the user's choice.
    if (loading_ || !colour.isValid()) return;
    // The name comes as "#ff453a"; dropping the mark and raising the case gives "FF453A". Any
    // transparency is lost.
    const std::string hex = colour.name(QColor::HexRgb).mid(1).toUpper().toStdString();
    // The well changes before the signal goes out, so a handler that reads colorHex() already gets
    // the new colour.
    setWell(hex);
    onColor(hex);
}

// Sets the stored hex and the button's look together, and reports nothing; pickColor() does the
// reporting.
void StudioMiniBar::setWell(const std::string& hex) {
    wellHex_ = hex;
    color_->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid rgba(255,255,255,60); border-radius: 4px;")
                              .arg(ShowGraphicRaster::color(hex).name()));
}

void StudioMiniBar::load(const ShowGraphic& layer, bool isPlate) {
    const bool text = layer.kind == ShowGraphicKind::text;
    smaller_->setVisible(sizes(layer));
    bigger_->setVisible(sizes(layer));
    color_->setVisible(coloured(layer));
    preset_->setVisible(text);
    alignRow_->setVisible(text);
    for (QPushButton* b : {forward_, backward_, duplicate_, delete_}) b->setVisible(!isPlate);
    // While the panel is open on this layer the well keeps the colour being picked.
    if (layer.id != loadedID_ || !colorPanelVisible()) {
        // Text layers keep their main colour in colorHex, the other kinds in barHex. An open panel
        // moves to the new layer's colour too, so further picking starts from there.
        setWell(text ? layer.colorHex : layer.barHex);
        if (panel_) {
            loading_ = true;
            panel_->setCurrentColor(ShowGraphicRaster::color(wellHex_));
            loading_ = false;
        }
    }
    // Stored only after the test above, which needs the id of the layer loaded before.
    loadedID_ = layer.id;
    // setChecked() does not raise idClicked, so loading a layer sends no onAlign.
    if (QAbstractButton* b = align_->button(static_cast<int>(layer.align))) b->setChecked(true);
    // The set of visible controls may have changed, and with it the width the bar needs.
    adjustSize();
}

void StudioMiniBar::applyLanguage() {
    smaller_->setToolTip(miniBarText("graphics.smaller"));
    bigger_->setToolTip(miniBarText("graphics.bigger"));
    color_->setToolTip(miniBarText("studio.color"));
    alignRow_->setToolTip(miniBarText("studio.align"));
    forward_->setToolTip(miniBarText("studio.forward"));
    backward_->setToolTip(miniBarText("studio.backward"));
    duplicate_->setToolTip(miniBarText("studio.duplicate"));
    delete_->setToolTip(miniBarText("studio.delete"));
    preset_->setToolTip(miniBarText("graphics.preset"));
    preset_->setText(miniBarText("studio.style").replace(QLatin1Char('&'), QStringLiteral("&&")));
    // Emptying the menu first lets this run again after a language change without doubling the
    // entries.
    presetMenu_->clear();
    for (int i = 0; i < ShowTextPresets::count; ++i) {
        const auto preset = ShowTextPresets::fromRawValue(i);
        if (!preset) continue;
        // An "&" in a style's name is shown, not taken as a shortcut mark.
        QAction* item = presetMenu_->addAction(QString::fromStdString(ShowTextPresets::title(*preset)).replace(QLatin1Char('&'), QStringLiteral("&&")));
        item->setData(i);
        connect(item, &QAction::triggered, this, [this, i] {
            if (const auto chosen = ShowTextPresets::fromRawValue(i)) onPreset(*chosen);
        });
    }
}

// For an area of 800 by 600 at 0,0, an item at 100,5 sized 200 by 50 and a bar of 300 by 36, x is
// 200 - 150 = 50. Above would be 5 - 10 - 36 = -41, outside the area, so y becomes 55 + 10 = 65.
std::optional<QRectF> StudioMiniBar::place(const QRectF& item, const QRectF& area, const QSizeF& size) {
    if (!area.intersects(item)) return std::nullopt;
    const double w = size.width(), h = size.height();
    // The inner maximum covers a bar wider than the area: it then starts at the left edge and runs
    // over on the right.
    const double x = std::min(std::max(area.left(), item.center().x() - w / 2), std::max(area.left(), area.right() - w));
    double y = item.top() - 10 - h;
    if (y < area.top()) y = item.bottom() + 10;
    // With no room below either, the bar is pushed back inside and may cover the item: one filling
    // a 600 high area gives 610, brought back to 564 for a 36 high bar.
    y = std::min(std::max(area.top(), y), std::max(area.top(), area.bottom() - h));
    return QRectF(x, y, w, h);
}

} // namespace korvessa
