/*
 * Draws the motion, palette, shader and transition tiles from which a background or transition is
 * picked, plus the popover that holds a gallery and the small inspector cards that preview the
 * current choice. A gallery builds its tiles once in its constructor; its update() then sets what
 * each tile draws and which is selected, and drops tiles of custom shaders that are no longer
 * installed. While the gallery is shown, a timer calls tick(), which gathers the tiles in view and
 * hands them to a shared renderer in one batch. Clicks travel the other way, from a tile's signal
 * through connections kept by the gallery to the gallery's own signals. Transition previews are
 * reached through shared targets, and a widget that has presented any waits for the renderer in
 * its destructor.
 */
#include "Korvessa/GraphicsEditor/GalleryTiles.hpp"

#include "Korvessa/StudioKit/SystemColors.hpp"
#include "Korvessa/Theme/ThemedInk.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"
#include "KorvessaCore/GraphicsRender/ShowRasterBasics.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Media/MediaProbe.hpp"
#include "KorvessaCore/Scene/RawEnum.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "KorvessaCore/Transitions/ShowTransitionCatalog.hpp"
#include "KorvessaCore/Transitions/ShowTransitionRenderer.hpp"
#include "Platform/DispatchQueue.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>
#include <cmath>
#include <tuple>
#include <utility>

namespace korvessa::graphicseditor {
namespace {

QString localText(std::string_view key) { return QString::fromStdString(L10n::t(key)); }

// Four tiles make a row: 4 * 150 plus three gaps of 10 plus page margins of 2 * 14 is 658, which
// fits the gallery width of 664. The page has no horizontal scroll bar, so a wider tile needs a
// wider gallery or fewer tiles per row.
constexpr QSize kTile {150, 84};
constexpr QSize kGallery {664, 600};

// On these presets a palette would change nothing visible, so palettePreset() shows and picks
// palettes on another preset instead.
bool drawsWithoutColours(ShowMotionPreset p) {
    return p == ShowMotionPreset::starCruise || p == ShowMotionPreset::nightGlow || p == ShowMotionPreset::calmWash ||
           p == ShowMotionPreset::deepField;
}

// Seconds on a clock that never jumps backwards. The transition gallery and the card both derive
// their progress from it, so they run in step without sharing a timer.
double mediaTime() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The shared transition renderer draws into a tile through this; it reaches the preview only
// while the preview still exists.
class PreviewTarget final : public TransitionTileTarget {
public:
    explicit PreviewTarget(ShowMotionLayer* layer) : layer_(layer) {}
    // An empty result means there is nothing to draw into, either because the layer has been
    // destroyed or because it could not prepare itself.
    std::optional<QSize> nextDrawableSize() override {
        if (!layer_ || !layer_->prepare()) return std::nullopt;
        return layer_->drawableSize();
    }
    void presentDrawable(QImage picture) override {
        if (layer_) layer_->presentDrawable(std::move(picture));
    }

private:
    // The layer belongs to its widget, while the renderer may hold this target longer through a
    // shared_ptr; the QPointer turns null when the layer goes.
    QPointer<ShowMotionLayer> layer_;
};

// Fills `owner` with a scroll area and returns it. `stack` is an output: it is overwritten with
// the page's layout, to which the caller adds headings and grids from top to bottom.
QScrollArea* scrollingPage(QWidget* owner, QVBoxLayout*& stack) {
    auto* scroll = new QScrollArea(owner);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new QWidget(scroll);
    stack = new QVBoxLayout(page);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(10);
    stack->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(page);
    auto* fill = new QVBoxLayout(owner);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(scroll);
    return scroll;
}

// A tile is drawn when its window shows and some of it is in the scroll view.
bool inView(const BackgroundGalleryTile* tile) { return tile->isVisible() && !tile->visibleRegion().isEmpty(); }

// The import and copy-prompt tiles closing a gallery's own section; their clicks become the
// gallery's import and prompt reports through connections the gallery keeps.
std::pair<BackgroundGalleryTile*, BackgroundGalleryTile*> actionTiles(QWidget* page, const char* promptTip, Connections& links,
                                                                      const Signal<>& importer, const Signal<>& prompter) {
    auto* import = new BackgroundGalleryTile(localText("gallery.import"), kTile, page);
    import->showSymbol(QStringLiteral("+"));
    // The signal is captured by reference, so `links` must be dropped before the gallery's signal
    // is destroyed. The same holds for the prompt connection below.
    links += import->onClick.connect([&importer] { importer(); });
    auto* prompt = new BackgroundGalleryTile(localText("graphics.copyShaderPrompt"), kTile, page);
    prompt->showSymbol(QString::fromUtf8("\u2726"));
    prompt->setToolTip(localText(promptTip));
    // The owner's prompt handler runs before the flash and may close the gallery, so the tile is
    // checked again through a QPointer before its label is touched.
    QPointer<BackgroundGalleryTile> shown(prompt);
    links += prompt->onClick.connect([&prompter, shown] {
        prompter();
        if (shown) shown->flash(localText("shader.prompt.copied"));
    });
    return {import, prompt};
}

} // namespace

// Turns a background into the settings its small preview is drawn with: fully opaque, deaf to
// audio and bright enough to be recognised, whatever the real background uses.
ShowMotionDraw galleryDraw(const ShowBackground& background) {
    ShowMotionDraw draw = ShowGraphicsStore::motionDraw(background);
    const double intensity = std::isfinite(background.intensity) ? background.intensity : 0.35;
    // A non-finite intensity becomes 0.35, and anything under 0.05, negatives included, is lifted
    // to 0.25 so the preview does not look empty. For example 0.02 gives 0.25, 0.6 stays as it is
    // and 1.7 is cut to 1.
    draw.intensity = static_cast<float>(std::clamp(intensity < 0.05 ? 0.25 : intensity, 0.0, 1.0));
    draw.opacity = 1;
    draw.reactsToAudio = false;
    // A shader name can linger in a background of another kind. Clearing it here also keeps the
    // gallery from marking a custom tile as selected for such a background.
    if (background.kind != ShowBackgroundKind::motion) draw.customShader.clear();
    return draw;
}

// Reads a hex colour, with or without '#', into red, green and blue from 0 to 1. "#FF8000" gives
// 1.0, about 0.5 and 0.0.
std::array<float, 3> transitionTint(const std::string& colorHex) {
    std::string_view text = colorHex;
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    while (!text.empty() && text.back() == '#') text.remove_suffix(1);
    // Up to eight digits are taken, so the value fits 32 bits. With eight digits the top byte is
    // ignored by the shifts below: "80FF0000" is plain red.
    bool ok = !text.empty() && text.size() <= 8;
    unsigned long value = 0;
    if (ok) {
        const QString q = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
        value = q.toULong(&ok, 16);
    }
    // Empty, overlong and non-hex text all end here, so the caller gets a usable colour (31, 111,
    // 235) and need not handle an error.
    if (!ok) value = 0x1F6FEB;
    return {((value >> 16) & 0xFF) / 255.0f, ((value >> 8) & 0xFF) / 255.0f, (value & 0xFF) / 255.0f};
}

std::string catalogTooltip(std::string_view title, std::string_view author, std::string_view licence) {
    // An empty licence marks an entry without outside attribution, so the author passed in is left
    // out as well.
    if (licence.empty()) return std::string(title) + " \u00B7 Korvessa";
    return std::string(title) + " \u00B7 " + std::string(author) + " \u00B7 " + std::string(licence);
}

// Gates the drawing in every tick(), so that a minimised or unexposed window costs no rendering. A
// null widget, or a window that has no native handle yet, counts as not showing.
bool windowShows(const QWidget* widget) {
    if (!widget || !widget->isVisible()) return false;
    const QWidget* top = widget->window();
    if (top->isMinimized()) return false;
    const QWindow* handle = top->windowHandle();
    return handle && handle->isExposed();
}

// ---- Tile ------------------------------------------------------------------------------------------

BackgroundGalleryTile::BackgroundGalleryTile(const QString& title, QSize picture, QWidget* parent) : QWidget(parent), picture_(picture) {
    setObjectName(QStringLiteral("galleryTile"));
    // The extra 20 pixels hold the title under the picture: for a height of 84 the label runs from
    // 86 to 102 in a tile 104 high.
    setFixedSize(picture.width(), picture.height() + 20);
    setAttribute(Qt::WA_Hover);
    preview_ = new ShowMotionLayer(this);
    // The preview covers nearly the whole picture area, so without this it would take the clicks
    // meant for the tile. The two labels need it for the same reason.
    preview_->setAttribute(Qt::WA_TransparentForMouseEvents);
    label_ = new QLabel(title, this);
    label_->setAlignment(Qt::AlignCenter);
    QFont f = label_->font();
    f.setPointSize(11);
    label_->setFont(f);
    label_->setGeometry(0, picture.height() + 2, picture.width(), 16);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setToolTip(title);
    plus_ = new QLabel(QStringLiteral("+"), this);
    QFont big = plus_->font();
    big.setPointSize(30);
    big.setWeight(QFont::Light);
    plus_->setFont(big);
    plus_->setAlignment(Qt::AlignCenter);
    plus_->setGeometry(0, picture.height() / 2 - 20, picture.width(), 40);
    plus_->setAttribute(Qt::WA_TransparentForMouseEvents);
    plus_->hide();
    restyle();
}

BackgroundGalleryTile::~BackgroundGalleryTile() = default;

QString BackgroundGalleryTile::title() const { return label_->text(); }

// Makes this a symbol tile: the preview is hidden, the symbol is raised above it and paintEvent()
// fills the frame with the button colour in place of black. Nothing here turns it back.
void BackgroundGalleryTile::showSymbol(const QString& symbol) {
    showsPlus_ = true;
    plus_->setText(symbol);
    plus_->show();
    plus_->raise();
    preview_->hide();
    QWidget::update();
}

void BackgroundGalleryTile::setMotion(std::optional<ShowMotionDraw> draw) {
    // The gallery sends a draw to every tile on each update(), so an unchanged one stops here and
    // does not disturb the layer.
    if (draw == motion_) return;
    motion_ = std::move(draw);
    preview_->setMotion(motion_);
}

// Made on first use and then reused, so each tick hands the renderer the same target for this
// tile.
std::shared_ptr<TransitionTileTarget> BackgroundGalleryTile::transitionTarget() {
    if (!target_) target_ = std::make_shared<PreviewTarget>(preview_);
    return target_;
}

// `selected` and `hovering` are plain fields that repaint nothing by themselves; call this after
// changing either one.
void BackgroundGalleryTile::restyle() {
    QFont f = label_->font();
    f.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    label_->setFont(f);
    QWidget::update();
}

void BackgroundGalleryTile::flash(const QString& text) {
    const QString was = label_->text();
    label_->setText(text);
    QPointer<QLabel> label(label_);
    // The label is the timer's context, so the pending restore is dropped if the tile is destroyed
    // within the 1.6 seconds.
    QTimer::singleShot(1600, label_, [label, was] {
        if (label) label->setText(was);
    });
}

void BackgroundGalleryTile::resizeEvent(QResizeEvent*) {
    // Leaves room for the border, which the tile paints beneath its child. The widest pen is 3 and
    // centred on 0.5, so it reaches 2 pixels inwards and stays clear of the preview. A 150 by 84
    // picture gives a preview of 144 by 78.
    const int inset = 3;
    preview_->setGeometry(inset, inset, picture_.width() - 2 * inset, picture_.height() - 2 * inset);
    // Before the window has a native handle its pixel ratio is unknown, and 2 is used until the
    // next resize.
    preview_->setContentsScale(window() && window()->windowHandle() ? window()->windowHandle()->devicePixelRatio() : 2);
}

void BackgroundGalleryTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel offset puts a one-pixel line on whole pixels, which keeps the frame sharp
    // under antialiasing.
    const QRectF frame(0.5, 0.5, picture_.width() - 1, picture_.height() - 1);
    QPainterPath path;
    path.addRoundedRect(frame, 8, 8);
    painter.fillPath(path, showsPlus_ ? palette().color(QPalette::Button) : QColor(Qt::black));
    // Selection outranks hovering in both width and colour, so a chosen tile looks the same with
    // the pointer over it.
    const double width = selected ? 3 : hovering ? 2 : 0.5;
    const QColor border = selected ? palette().color(QPalette::Highlight) : hovering ? QColor(Qt::white) : palette().color(QPalette::Mid);
    painter.setPen(QPen(border, width));
    painter.drawPath(path);
}

void BackgroundGalleryTile::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that was pressed, even if the pointer has left it, so
    // dragging off the tile before letting go cancels the click. The title strip counts as part of
    // the tile.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onClick();
}

void BackgroundGalleryTile::enterEvent(QEnterEvent*) {
    hovering = true;
    restyle();
}

void BackgroundGalleryTile::leaveEvent(QEvent*) {
    hovering = false;
    restyle();
}

void BackgroundGalleryTile::contextMenuEvent(QContextMenuEvent* event) {
    // The galleries connect onRemove just for tiles of custom shaders, so the built-in ones get no
    // menu.
    if (!onRemove) return;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<BackgroundGalleryTile> self(this);
    connect(menu->addAction(localText("shader.remove")), &QAction::triggered, menu, [self] {
        if (self) self->onRemove();
    });
    // popup() returns at once, so the menu outlives this call; WA_DeleteOnClose frees it after it
    // has closed.
    menu->popup(event->globalPos());
}

QLabel* galleryHeading(const QString& text, QWidget* parent, bool upperCase) {
    auto* label = new QLabel(upperCase ? text.toUpper() : text, parent);
    QFont f = label->font();
    f.setPointSize(11);
    f.setBold(true);
    label->setFont(f);
    setThemedInk(label, SystemColors::secondaryLabel());
    return label;
}

// Lays the views out four to a row, in order, and takes them over as children: nine views give
// rows of 4, 4 and 1. Rows are fixed from then on, so hiding a tile closes the gap in its own row
// but moves nothing up from the next.
QWidget* galleryGrid(const std::vector<QWidget*>& views, QWidget* parent) {
    auto* grid = new QWidget(parent);
    auto* rows = new QVBoxLayout(grid);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    QHBoxLayout* row = nullptr;
    for (std::size_t i = 0; i < views.size(); ++i) {
        if (i % 4 == 0) {
            row = new QHBoxLayout;
            row->setSpacing(10);
            row->setAlignment(Qt::AlignLeft);
            rows->addLayout(row);
        }
        views[i]->setParent(grid);
        row->addWidget(views[i]);
    }
    return grid;
}

// ---- Background gallery ------------------------------------------------------------------------------

BackgroundGalleryView::BackgroundGalleryView(const ShowBackground& background, QWidget* parent) : QWidget(parent), background_(background) {
    setObjectName(QStringLiteral("backgroundGallery"));
    resize(kGallery);
    QVBoxLayout* stack = nullptr;
    scroll_ = scrollingPage(this, stack);
    QWidget* page = scroll_->widget();

    stack->addWidget(galleryHeading(localText("gallery.motion"), page, false));
    std::vector<QWidget*> tiles;
    // Walks the presets by position in the name table and casts the index, which requires the enum
    // values to run from 0 without gaps in the same order as the names.
    for (std::size_t i = 0; i < EnumNames<ShowMotionPreset>::names.size(); ++i) {
        const auto preset = static_cast<ShowMotionPreset>(i);
        auto* tile = new BackgroundGalleryTile(localText("motion." + std::string(rawValue(preset))), kTile, page);
        // A motion tile reports a preset with no palette, so the owner can tell it from a palette
        // pick, which carries both.
        tileLinks_ += tile->onClick.connect([this, preset] { onPick(preset, std::nullopt); });
        motionTiles.emplace_back(preset, tile);
        tiles.push_back(tile);
    }
    stack->addWidget(galleryGrid(tiles, page));

    stack->addWidget(galleryHeading(localText("gallery.palettes"), page, false));
    tiles.clear();
    for (const ShowPalette& palette : ShowPalette::all()) {
        auto* tile = new BackgroundGalleryTile(QString::fromStdString(palette.title()), kTile, page);
        // palettePreset() runs at the click and not here, so the pick follows the background last
        // passed to update().
        tileLinks_ += tile->onClick.connect([this, palette] { onPick(palettePreset(), palette); });
        paletteTiles.emplace_back(palette, tile);
        tiles.push_back(tile);
    }
    stack->addWidget(galleryGrid(tiles, page));

    stack->addWidget(galleryHeading(localText("gallery.custom"), page, false));
    tiles.clear();
    // Custom tiles are made only in this constructor; update() can remove them but adds none. A
    // newly installed shader appears in a gallery built afterwards.
    for (const ShowCustomShader& shader : ShowCustomShaders::shared().all()) {
        auto* tile = new BackgroundGalleryTile(QString::fromStdString(shader.title), kTile, page);
        const std::string file = shader.file;
        // The file name is copied into the handlers because the loop's shader and its list do not
        // outlive the constructor.
        tileLinks_ += tile->onClick.connect([this, file] { onCustom(file); });
        tileLinks_ += tile->onRemove.connect([this, file] { onRemove(file); });
        customTiles.emplace_back(shader, tile);
        tiles.push_back(tile);
    }
    std::tie(importTile, promptTile) = actionTiles(page, "shader.prompt.tip", tileLinks_, onImport, onPrompt);
    tiles.push_back(importTile);
    tiles.push_back(promptTile);
    stack->addWidget(galleryGrid(tiles, page));
    stack->addStretch(1);

    link_ = new QTimer(this);
    link_->setInterval(50);
    connect(link_, &QTimer::timeout, this, [this] { tick(); });
    // Has to come after the tiles are built, since it walks the tile lists to give them their
    // first draw and selection. The timer is not started here but in showEvent().
    update(background);
}

// Chooses the preset on which palettes are shown and picked. An active custom shader gives no
// preset, so picking a palette does not ask for another motion. A motion that uses colours is
// kept; still backgrounds and presets that ignore colours fall back to mesh.
std::optional<ShowMotionPreset> BackgroundGalleryView::palettePreset() const {
    if (!background_.customShader.empty() && background_.kind == ShowBackgroundKind::motion) return std::nullopt;
    if (background_.kind == ShowBackgroundKind::motion && !drawsWithoutColours(background_.motion)) return background_.motion;
    return ShowMotionPreset::mesh;
}

void BackgroundGalleryView::update(const ShowBackground& background) {
    background_ = background;
    // A shader removed meanwhile loses its tile.
    const auto installed = ShowCustomShaders::shared().all();
    // Names are collected first because dropCustom() erases from customTiles, which would
    // invalidate the loop above.
    std::vector<std::string> gone;
    for (const auto& [shader, tile] : customTiles)
        if (std::none_of(installed.begin(), installed.end(), [&](const ShowCustomShader& s) { return s.file == shader.file; }))
            gone.push_back(shader.file);
    for (const std::string& file : gone) dropCustom(file);
    // Shared starting point that carries the current colours and intensity; each tile below
    // changes only what it stands for.
    const ShowMotionDraw base = galleryDraw(background);
    const bool motion = background.kind == ShowBackgroundKind::motion;
    for (auto& [preset, tile] : motionTiles) {
        ShowMotionDraw draw = base;
        draw.preset = static_cast<std::uint8_t>(preset);
        // Without this an active custom shader would carry over into each preset's tile.
        draw.customShader.clear();
        tile->setMotion(draw);
        tile->selected = motion && background.customShader.empty() && background.motion == preset;
        tile->restyle();
    }
    for (auto& [shader, tile] : customTiles) {
        ShowMotionDraw draw = base;
        draw.preset = static_cast<std::uint8_t>(ShowMotionPreset::softGradient);
        draw.customShader = shader.file;
        tile->setMotion(draw);
        // galleryDraw() leaves this name empty unless the background is of the motion kind, so no
        // custom tile stays marked after a change to an image or a plain colour.
        tile->selected = shader.file == base.customShader;
        tile->restyle();
    }
    const std::optional<ShowMotionPreset> chosen = palettePreset();
    // The fallback applies while a custom shader is active. Its name stays in `base` and is not
    // cleared for palette tiles, so they carry that shader along with their own colours.
    const auto preset = chosen.value_or(background.motion);
    for (auto& [palette, tile] : paletteTiles) {
        ShowMotionDraw draw = base;
        draw.preset = static_cast<std::uint8_t>(preset);
        draw.c1 = ShowMotionDraw::rgb(palette.colors[0]);
        draw.c2 = ShowMotionDraw::rgb(palette.colors[1]);
        draw.c3 = ShowMotionDraw::rgb(palette.colors[2]);
        tile->setMotion(draw);
        tile->selected = background.kind != ShowBackgroundKind::none && palette.matches(background);
        tile->restyle();
    }
}

void BackgroundGalleryView::dropCustom(const std::string& file) {
    const auto gone = std::find_if(customTiles.begin(), customTiles.end(), [&](const auto& entry) { return entry.first.file == file; });
    if (gone == customTiles.end()) return;
    // The removal can start from this tile's own menu, so the tile must survive until control is
    // back in the event loop. It is hidden at once and erased below, so no later update() or
    // tick() reaches it.
    gone->second->deleteLater();
    gone->second->hide();
    customTiles.erase(gone);
}

// Presents one frame for the tiles in view and returns how many were drawn. It returns 0 when the
// window is not showing or no tile was ready.
int BackgroundGalleryView::tick() {
    if (!windowShows(this)) return 0;
    std::vector<ShowMotionRenderer::Item> items;
    const auto collect = [&](BackgroundGalleryTile* tile) {
        // The order matters for cost: the layer is asked to prepare only after the tile is known
        // to be in view and to have something to draw.
        if (!inView(tile) || !tile->motion() || !tile->preview()->prepare()) return;
        const QSize size = tile->preview()->size();
        // The divisor is held to at least 1 because a preview has no height before its first
        // layout. At 144 by 78 the aspect is about 1.85.
        items.push_back({*tile->motion(), tile->preview(), static_cast<double>(size.width()) / std::max(1, size.height())});
    };
    for (auto& entry : motionTiles) collect(entry.second);
    for (auto& entry : paletteTiles) collect(entry.second);
    for (auto& entry : customTiles) collect(entry.second);
    if (!items.empty()) ShowMotionRenderer::shared().present(items);
    return static_cast<int>(items.size());
}

void BackgroundGalleryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The timer runs only between show and hide, so a hidden gallery causes no wake-ups.
    link_->start();
}

void BackgroundGalleryView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    link_->stop();
}

// ---- Transition gallery --------------------------------------------------------------------------------

ShowMotionDraw TransitionGalleryView::placeholder() {
    ShowBackground b;
    b.kind = ShowBackgroundKind::motion;
    b.motion = ShowMotionPreset::softGradient;
    b.colorHex = "0B1020";
    b.color2Hex = "1A2744";
    b.color3Hex = "3B2A6B";
    b.intensity = 0.25;
    return galleryDraw(b);
}

// One counter for the whole process, shared by every transition gallery and returned by reference
// so tick() can advance it.
int& TransitionGalleryView::ticks() {
    static int count = 0;
    return count;
}

TransitionGalleryView::TransitionGalleryView(const ShowTransition& current, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("transitionGallery"));
    resize(kGallery);
    QVBoxLayout* stack = nullptr;
    scroll_ = scrollingPage(this, stack);
    QWidget* page = scroll_->widget();
    // Makes a tile that picks `style` and records it in `tiles`, the list that update() and tick()
    // walk. The import and prompt tiles are not in it, so they are neither selected nor animated.
    const auto pickTile = [&](const ShowTransitionStyle& style, const QString& title) {
        auto* tile = new BackgroundGalleryTile(title, kTile, page);
        tileLinks_ += tile->onClick.connect([this, style] { onPick(style); });
        tiles.emplace_back(style, tile);
        return tile;
    };
    BackgroundGalleryTile* none = pickTile(ShowTransitionStyle::none(), localText("graphics.transition.video"));
    none->showSymbol(QString::fromUtf8("\u2205"));
    stack->addWidget(galleryGrid({none}, page));
    for (const std::string_view group : ShowTransitionCatalog::groups()) {
        const auto entries = ShowTransitionCatalog::entries(group);
        // Skips the heading as well, so no group title stands over an empty grid.
        if (entries.empty()) continue;
        stack->addWidget(galleryHeading(localText("transition.group." + std::string(group)), page));
        std::vector<QWidget*> row;
        for (const auto* entry : entries) {
            // The title is a string_view, which need not end in a null, so its length is passed
            // along.
            BackgroundGalleryTile* tile = pickTile(ShowTransitionStyle(entry->id), QString::fromUtf8(entry->title.data(), static_cast<int>(entry->title.size())));
            // Replaces the plain title that the tile's constructor set as its tooltip.
            tile->setToolTip(QString::fromStdString(catalogTooltip(entry->title, entry->author, entry->licence)));
            tile->setMotion(placeholder());
            row.push_back(tile);
        }
        stack->addWidget(galleryGrid(row, page));
    }
    stack->addWidget(galleryHeading(localText("gallery.custom"), page));
    std::vector<QWidget*> own;
    for (const ShowCustomShader& shader : ShowCustomTransitions::shared().all()) {
        // The "custom:" prefix keeps file names apart from catalogue ids. update() and
        // dropCustom() depend on this exact form when they match tiles to installed files.
        BackgroundGalleryTile* tile = pickTile(ShowTransitionStyle("custom:" + shader.file), QString::fromStdString(shader.title));
        tile->setMotion(placeholder());
        const std::string file = shader.file;
        tileLinks_ += tile->onRemove.connect([this, file] { onRemove(file); });
        own.push_back(tile);
    }
    std::tie(importTile, promptTile) = actionTiles(page, "transition.prompt.tip", tileLinks_, onImport, onPrompt);
    own.push_back(importTile);
    own.push_back(promptTile);
    stack->addWidget(galleryGrid(own, page));
    stack->addStretch(1);

    link_ = new QTimer(this);
    link_->setInterval(33);
    connect(link_, &QTimer::timeout, this, [this] { tick(); });
    update(current);
}

// A gallery that drew lets the renderer finish first: its pictures are drawn for tiles going now.
TransitionGalleryView::~TransitionGalleryView() {
    if (presented_) ShowTransitionRenderer::shared().finishDrawing();
}

void TransitionGalleryView::update(const ShowTransition& transition) {
    // Kept for tick(), which passes it as the tint of every tile, so a new colour shows from the
    // next frame.
    color = transitionTint(transition.colorHex);
    const auto installed = ShowCustomTransitions::shared().all();
    std::vector<std::string> gone;
    for (const auto& [style, tile] : tiles)
        if (style.isCustom() &&
            std::none_of(installed.begin(), installed.end(), [&](const ShowCustomShader& s) { return "custom:" + s.file == style.id; }))
            gone.push_back(style.id.substr(7));
    for (const std::string& file : gone) dropCustom(file);
    for (auto& [style, tile] : tiles) {
        tile->selected = style == transition.style;
        tile->restyle();
    }
}

void TransitionGalleryView::dropCustom(const std::string& file) {
    // The id is built through the same type as in the constructor, so both sides of the comparison
    // have the same form.
    const std::string id = ShowTransitionStyle("custom:" + file).id;
    const auto gone = std::find_if(tiles.begin(), tiles.end(), [&](const auto& entry) { return entry.first.id == id; });
    if (gone == tiles.end()) return;
    gone->second->hide();
    gone->second->deleteLater();
    tiles.erase(gone);
}

int TransitionGalleryView::tick() {
    if (!windowShows(this)) return 0;
    const double t = mediaTime();
    // Each cycle lasts 2.5 seconds: the transition runs for 1.5 and its end is held for 1. At t =
    // 6 the remainder is 1.0 and progress about 0.67; at t = 7 it is 2.0 and progress stays at 1.
    const float progress = static_cast<float>(std::min(std::fmod(t, 2.5) / 1.5, 1.0));
    // Goes up by one at the moment progress falls back to 0; both come from the same `t`, so they
    // cannot disagree within a frame. At t = 6 it is 2, at t = 7.5 it is 3.
    const auto cycle = static_cast<std::int64_t>(t / 2.5);
    std::vector<ShowTransitionRenderer::Tile> records;
    int inPort = 0;
    for (auto& [style, tile] : tiles) {
        if (style.isNone() || !inView(tile)) continue;
        // Counted before prepare(), so the trace below can tell tiles that are in view from those
        // that were actually drawn.
        ++inPort;
        if (!tile->preview()->prepare()) continue;
        ShowTransitionRenderer::Tile record;
        record.id = style.id;
        record.tint = color;
        record.progress = progress;
        record.target = tile->transitionTarget();
        const QSize size = tile->preview()->size();
        record.aspect = static_cast<double>(size.width()) / std::max(1, size.height());
        record.cycle = cycle;
        records.push_back(std::move(record));
    }
    if (!records.empty()) {
        // Set before the first present() and read by the destructor; a gallery that never drew has
        // nothing to wait for.
        presented_ = true;
        ShowTransitionRenderer::shared().present(records);
    }
    // With a 33 ms timer and one gallery open, this writes a trace line about every two seconds.
    // Ticks that return early for a hidden window are not counted.
    if (++ticks() % 60 == 0) {
        const QRect port = scroll_->viewport()->rect();
        ShowTrace::say("transition.gallery tiles=" + std::to_string(tiles.size()) + " inPort=" + std::to_string(inPort) +
                       " drawn=" + std::to_string(records.size()) + " port=" + std::to_string(port.width()) + "x" + std::to_string(port.height()));
    }
    return static_cast<int>(records.size());
}

void TransitionGalleryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    link_->start();
}

void TransitionGalleryView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    link_->stop();
}

// ---- Popover ---------------------------------------------------------------------------------------

GalleryPopover::GalleryPopover(QWidget* content, QWidget* anchor) : QFrame(anchor ? anchor->window() : nullptr, Qt::Popup), content_(content) {
    setObjectName(QStringLiteral("galleryPopover"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    content->setParent(this);
    fill->addWidget(content);
    resize(kGallery);
    // Beside the anchor, on its left, kept on its screen.
    QPoint at = anchor ? anchor->mapToGlobal(QPoint(0, 0)) - QPoint(kGallery.width(), 0) : QPoint(0, 0);
    if (QScreen* screen = anchor && anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        // On a screen from 0 to 1439, an anchor at x = 1200 puts the popover at 536, while one at
        // 300 would give -364 and is moved to 0. The inner max keeps the upper bound from falling
        // below the lower one on a screen smaller than the popover, which std::clamp does not
        // allow.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - kGallery.width())));
        at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - kGallery.height())));
    }
    move(at);
}

// ---- Preview card ------------------------------------------------------------------------------------

InspectorPreviewCard::InspectorPreviewCard(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    setObjectName(kind == Kind::background ? QStringLiteral("backgroundCard") : QStringLiteral("transitionCard"));
    setFixedSize(134, 112);
    heading = new QLabel(this);
    QFont h = heading->font();
    h.setPointSize(10);
    h.setWeight(QFont::DemiBold);
    heading->setFont(h);
    heading->setEnabled(false);
    preview_ = new ShowMotionLayer(this);
    preview_->setAttribute(Qt::WA_TransparentForMouseEvents);
    empty = new QLabel(QString::fromUtf8("\u2205"), this);
    QFont e = empty->font();
    e.setPointSize(30);
    e.setWeight(QFont::Light);
    empty->setFont(e);
    empty->setAlignment(Qt::AlignCenter);
    empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    empty->hide();
    if (kind == Kind::transition) {
        preview_->setMotion(TransitionGalleryView::placeholder());
        target_ = std::make_shared<PreviewTarget>(preview_);
        entry = new QPushButton(this);
        exit = new QPushButton(this);
        for (QPushButton* b : {entry, exit}) {
            b->setCheckable(true);
            b->setAutoExclusive(true);
            QFont f = b->font();
            f.setPointSize(10);
            b->setFont(f);
        }
        // clicked() fires for the user's action and not for setChecked(), so setTransition() can
        // update the buttons without reporting a mode change back to the owner.
        connect(entry, &QPushButton::clicked, this, [this] { onMode(false); });
        connect(exit, &QPushButton::clicked, this, [this] { onMode(true); });
        link_ = new QTimer(this);
        link_->setInterval(33);
        connect(link_, &QTimer::timeout, this, [this] { tick(); });
    } else {
        nameLabel = new QLabel(this);
        nameLabel->setAlignment(Qt::AlignCenter);
        QFont n = nameLabel->font();
        n.setPointSize(11);
        nameLabel->setFont(n);
    }
}

InspectorPreviewCard::~InspectorPreviewCard() {
    // Ended first, so a thumbnail that arrives later finds its token dead and leaves the card
    // alone.
    lifetime_.end();
    if (presented_) ShowTransitionRenderer::shared().finishDrawing();
}

// The area between the heading and the bottom strip. At a card height of 112 it starts at 17 and
// is 75 high, which leaves 20 pixels below for the name or the buttons.
QRect InspectorPreviewCard::frameRect() const { return {0, 17, width(), height() - 37}; }

void InspectorPreviewCard::resizeEvent(QResizeEvent*) {
    heading->setGeometry(0, 0, width(), 15);
    const QRect frame = frameRect();
    preview_->setGeometry(frame.adjusted(1, 1, -1, -1));
    empty->setGeometry(0, frame.center().y() - 20, width(), 40);
    if (nameLabel) nameLabel->setGeometry(0, height() - 16, width(), 16);
    if (entry) {
        entry->setGeometry(0, height() - 18, width() / 2, 18);
        // Takes what the first button left over, so an odd width leaves no gap: 135 splits into 67
        // and 68.
        exit->setGeometry(width() / 2, height() - 18, width() - width() / 2, 18);
    }
}

void InspectorPreviewCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame = QRectF(frameRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, 8, 8);
    // Painted from back to front: fill, gradient, still picture, border. Black remains where a
    // fitted picture does not cover the frame.
    painter.fillPath(path, fill_.value_or(QColor(Qt::black)));
    painter.save();
    // Keeps the gradient and picture inside the rounded corners; restore() lifts the clip before
    // the border is drawn, which would otherwise lose its outer half.
    painter.setClipPath(path);
    if (gradient_) {
        QLinearGradient g(frame.topLeft(), frame.bottomRight());
        g.setColorAt(0, gradient_->first);
        g.setColorAt(1, gradient_->second);
        painter.fillRect(frame, g);
    }
    if (!still_.isNull()) painter.drawImage(ShowGraphicRaster::fitted(still_.size(), frame, fit_), still_);
    painter.restore();
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(path);
}

// Shows one background. The gradient and fill are reset each time and set again only by their own
// kinds, so nothing of the previous background shows through.
void InspectorPreviewCard::setBackground(const ShowBackground& b, const QString& name, const std::optional<std::filesystem::path>& file) {
    heading->setText(localText("graphics.background"));
    if (nameLabel) nameLabel->setText(name);
    setToolTip(localText("graphics.gallery"));
    gradient_.reset();
    fill_.reset();
    empty->setVisible(b.kind == ShowBackgroundKind::none);
    // The picture depends on kind and asset alone. A change of fit or name keeps the key, so the
    // loaded still is reused and simply redrawn.
    const std::string key = std::string(rawValue(b.kind)) + "|" + b.assetID;
    if (key != assetKey_) {
        assetKey_ = key;
        // Makes any load still running for the previous asset stale; its result is discarded when
        // it arrives.
        ++thumbTicket_;
        still_ = {};
    }
    fit_ = b.fit;
    switch (b.kind) {
    case ShowBackgroundKind::motion:
        // An equal draw is not sent again, so repeated calls with the same background leave the
        // layer as it is.
        if (const ShowMotionDraw draw = galleryDraw(b); preview_->motion() != draw) preview_->setMotion(draw);
        break;
    case ShowBackgroundKind::image:
    case ShowBackgroundKind::loopVideo:
        preview_->setMotion(std::nullopt);
        // Loads only while there is no still for this key. A failed load leaves it null, so the
        // next call with a file tries again.
        if (still_.isNull() && file) loadThumbnail(*file, b.kind == ShowBackgroundKind::loopVideo);
        break;
    case ShowBackgroundKind::solid:
        preview_->setMotion(std::nullopt);
        fill_ = ShowGraphicRaster::color(b.colorHex);
        break;
    case ShowBackgroundKind::gradient:
        preview_->setMotion(std::nullopt);
        gradient_ = std::pair {ShowGraphicRaster::color(b.colorHex), ShowGraphicRaster::color(b.color2Hex)};
        break;
    case ShowBackgroundKind::none: preview_->setMotion(std::nullopt); break;
    }
    preview_->drive(this);
    QWidget::update();
}

// For transition cards only: the two buttons used here are not created for a background card. It
// stores the style and tint that tick() reads and draws nothing itself.
void InspectorPreviewCard::setTransition(const ShowTransition& t) {
    active_ = !t.style.isNone();
    style_ = t.style.id;
    color_ = transitionTint(t.colorHex);
    const std::string title = t.style.title([](const std::string& id) { return ShowTransitionCatalog::title(id); });
    heading->setText(localText("graphics.transitionGallery") + (active_ ? QString::fromStdString(" \u00B7 " + title) : QString()));
    entry->setText(localText("graphics.transition.when.in"));
    exit->setText(localText("graphics.transition.when.out"));
    (t.onExit ? exit : entry)->setChecked(true);
    // With no transition there is no moment to choose, so the buttons give way to the empty symbol
    // and tick() stops presenting.
    entry->setVisible(active_);
    exit->setVisible(active_);
    empty->setVisible(!active_);
    preview_->setMotion(active_ ? std::optional<ShowMotionDraw>(TransitionGalleryView::placeholder()) : std::nullopt);
    setToolTip(active_ ? QString::fromStdString(title + " \u2014 " + L10n::t("graphics.transition.when.tip")) : localText("graphics.transitionGallery"));
}

// Draws one frame of the chosen transition and returns whether it did. prepare() stands last in
// the test, so the layer is not touched for a card that is hidden or has no transition.
bool InspectorPreviewCard::tick() {
    if (kind_ != Kind::transition || !active_ || style_.empty() || !isVisible() || !windowShows(this) || !preview_->prepare()) return false;
    const double t = mediaTime();
    ShowTransitionRenderer::Tile record;
    record.id = style_;
    record.tint = color_;
    // The same 2.5 second cycle as in the gallery, taken from the same clock, so the card and the
    // matching tile show the same moment.
    record.progress = static_cast<float>(std::min(std::fmod(t, 2.5) / 1.5, 1.0));
    record.target = target_;
    record.aspect = static_cast<double>(preview_->width()) / (preview_->height() <= 1 ? 1 : preview_->height());
    record.cycle = static_cast<std::int64_t>(t / 2.5);
    presented_ = true;
    ShowTransitionRenderer::shared().present({record});
    return true;
}

// Reads the picture on a background queue and hands it to the main queue, where the card is
// changed. The ticket and token are copied now, so they describe the card at the time of the
// request.
void InspectorPreviewCard::loadThumbnail(const std::filesystem::path& file, bool video) {
    const int ticket = thumbTicket_;
    const LifetimeGuard::Token alive = lifetime_.token();
    QPointer<InspectorPreviewCard> self(this);
    DispatchQueue::global(QoS::userInitiated).async([file, video, ticket, alive, self] {
        std::optional<QImage> picture;
        if (video) {
            picture = grabMovieFrame(file.string(), 0, 480);
        } else {
            QImageReader reader(QString::fromStdString(file.string()));
            // Applies the orientation stored in the file; without it, photos taken with a turned
            // camera would appear sideways.
            reader.setAutoTransform(true);
            QImage read = reader.read();
            // Shrinks only what exceeds 480 on a side and keeps the proportions: 1920 by 1080
            // becomes 480 by 270, while 300 by 200 is left as it is. An unreadable file leaves
            // `picture` empty, and the card then keeps what it shows.
            if (!read.isNull()) picture = read.width() > 480 || read.height() > 480 ? read.scaled(480, 480, Qt::KeepAspectRatio, Qt::SmoothTransformation) : read;
        }
        DispatchQueue::main().async([picture = std::move(picture), ticket, alive, self] {
            // A newer background's request wins over this one.
            if (!alive || !self || self->thumbTicket_ != ticket || !picture) return;
            self->still_ = *picture;
            self->QWidget::update();
        });
    });
}

void InspectorPreviewCard::mouseReleaseEvent(QMouseEvent* event) {
    // Only the picture area opens the gallery; a click on the heading or the name below does
    // nothing.
    if (event->button() == Qt::LeftButton && frameRect().contains(event->position().toPoint())) onOpen();
}

void InspectorPreviewCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A transition card is animated by its own timer, and a background card by the layer, which is
    // given the card here and null in hideEvent().
    if (link_) link_->start();
    else preview_->drive(this);
}

void InspectorPreviewCard::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (link_) link_->stop();
    else preview_->drive(nullptr);
}

} // namespace korvessa::graphicseditor
