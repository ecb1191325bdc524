#pragma once
// The graphics editor's live pictures of backgrounds and transitions: the animated tile of the
// galleries, the background and transition galleries shown in a popup beside the inspector, and
// the inspector's two preview cards. Tiles animate through the shared motion and transition
// renderers, only while their window is shown and only for tiles in view. Main thread.

#include "Korvessa/Theme/ShowMotionLayer.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "KorvessaCore/Graphics/ShowTextPresets.hpp"
#include "KorvessaCore/GraphicsRender/ShowCustomShaderStore.hpp"
#include "Platform/LifetimeGuard.hpp"
#include "Platform/Signal.hpp"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace korvessa {
class TransitionTileTarget;
}

namespace korvessa::graphicseditor {

// The draw of a background as a gallery or card shows it: a motion background at full opacity,
// without voice reaction, never too faint to see.
ShowMotionDraw galleryDraw(const ShowBackground& background);
// A transition tint from its colour text ("#" ignored); 1F6FEB when it does not read.
std::array<float, 3> transitionTint(const std::string& colorHex);
// The tooltip of a catalog tile.
std::string catalogTooltip(std::string_view title, std::string_view author, std::string_view licence);
// Whether the widget's window is on screen and not minimised.
bool windowShows(const QWidget* widget);

class BackgroundGalleryTile final : public QWidget {
public:
    BackgroundGalleryTile(const QString& title, QSize picture, QWidget* parent = nullptr);
    ~BackgroundGalleryTile() override;

    Signal<> onClick;
    // Offered in a context menu only while someone listens.
    Signal<> onRemove;
    bool selected = false;
    bool hovering = false;

    // An action tile: a large symbol instead of a picture.
    void showSymbol(const QString& symbol);
    bool showsSymbol() const { return showsPlus_; }
    // Hands a new draw to the preview only when it differs from the shown one.
    void setMotion(std::optional<ShowMotionDraw> draw);
    const std::optional<ShowMotionDraw>& motion() const { return motion_; }
    ShowMotionLayer* preview() const { return preview_; }
    // The target the transition renderer draws this tile into.
    std::shared_ptr<TransitionTileTarget> transitionTarget();
    QString title() const;
    void restyle();
    // Shows `text` in place of the title for 1.6 s.
    void flash(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QSize picture_;
    ShowMotionLayer* preview_ = nullptr;
    QLabel* label_ = nullptr;
    QLabel* plus_ = nullptr;
    bool showsPlus_ = false;
    std::optional<ShowMotionDraw> motion_;
    std::shared_ptr<TransitionTileTarget> target_;
};

// A section heading of the galleries and rows of at most four tiles.
// A section heading, 11 points bold in the secondary ink; the transition gallery writes its
// headings in capitals, the background gallery as they are.
QLabel* galleryHeading(const QString& text, QWidget* parent, bool upperCase = true);
QWidget* galleryGrid(const std::vector<QWidget*>& views, QWidget* parent);

class BackgroundGalleryView final : public QWidget {
public:
    explicit BackgroundGalleryView(const ShowBackground& background, QWidget* parent = nullptr);

    Signal<std::optional<ShowMotionPreset>, std::optional<ShowPalette>> onPick;
    // A user shader's file: picked, or to remove.
    Signal<const std::string&> onCustom, onRemove;
    Signal<> onImport, onPrompt;

    void update(const ShowBackground& background);
    // One step of the animation: every tile in view drawn in one pass. Returns how many.
    int tick();
    // A shader that is gone loses its tile.
    void dropCustom(const std::string& file);

    std::vector<std::pair<ShowMotionPreset, BackgroundGalleryTile*>> motionTiles;
    std::vector<std::pair<ShowPalette, BackgroundGalleryTile*>> paletteTiles;
    std::vector<std::pair<ShowCustomShader, BackgroundGalleryTile*>> customTiles;
    BackgroundGalleryTile* importTile = nullptr;
    BackgroundGalleryTile* promptTile = nullptr;
    QTimer* link() const { return link_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The preset a palette tile shows and picks: the background's own unless it draws without
    // colours, else mesh; none while a user shader runs.
    std::optional<ShowMotionPreset> palettePreset() const;

    ShowBackground background_;
    QScrollArea* scroll_ = nullptr;
    QTimer* link_ = nullptr;
    // The tiles' clicks; they end before the tiles, its children, go.
    Connections tileLinks_;
};

class TransitionGalleryView final : public QWidget {
public:
    explicit TransitionGalleryView(const ShowTransition& current, QWidget* parent = nullptr);
    ~TransitionGalleryView() override;

    Signal<const ShowTransitionStyle&> onPick;
    Signal<> onImport, onPrompt;
    // A user transition's file to remove.
    Signal<const std::string&> onRemove;

    static ShowMotionDraw placeholder();
    // Ticks of every transition gallery (a trace line every 60).
    static int& ticks();

    void update(const ShowTransition& transition);
    int tick();
    void dropCustom(const std::string& file);

    std::vector<std::pair<ShowTransitionStyle, BackgroundGalleryTile*>> tiles;
    BackgroundGalleryTile* importTile = nullptr;
    BackgroundGalleryTile* promptTile = nullptr;
    std::array<float, 3> color {0.12f, 0.44f, 0.92f};
    QTimer* link() const { return link_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QScrollArea* scroll_ = nullptr;
    QTimer* link_ = nullptr;
    bool presented_ = false;
    Connections tileLinks_;
};

// A gallery in a popup beside its anchor; a click outside closes it.
class GalleryPopover final : public QFrame {
public:
    GalleryPopover(QWidget* content, QWidget* anchor);
    QWidget* content() const { return content_; }

private:
    QWidget* content_;
};

class InspectorPreviewCard final : public QWidget {
public:
    enum class Kind { background, transition };
    explicit InspectorPreviewCard(Kind kind, QWidget* parent = nullptr);
    ~InspectorPreviewCard() override;

    Signal<> onOpen;
    // Entrance or exit chosen on a transition card.
    Signal<bool> onMode;

    // `file`: the background's picture or loop video when it has one.
    void setBackground(const ShowBackground& background, const QString& name, const std::optional<std::filesystem::path>& file);
    void setTransition(const ShowTransition& transition);
    void loadThumbnail(const std::filesystem::path& file, bool video);
    // One step of a transition card.
    bool tick();

    Kind kind() const { return kind_; }
    bool active() const { return active_; }
    const std::string& style() const { return style_; }
    ShowMotionLayer* preview() const { return preview_; }
    const QImage& still() const { return still_; }
    int thumbTicket() const { return thumbTicket_; }
    QLabel* heading = nullptr;
    QLabel* nameLabel = nullptr;
    QLabel* empty = nullptr;
    QPushButton* entry = nullptr;
    QPushButton* exit = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QRect frameRect() const;

    Kind kind_;
    bool active_ = false;
    std::string style_;
    std::array<float, 3> color_ {0.12f, 0.44f, 0.92f};
    ShowMotionLayer* preview_ = nullptr;
    QTimer* link_ = nullptr;
    std::shared_ptr<TransitionTileTarget> target_;
    std::string assetKey_;
    bool presented_ = false;
    int thumbTicket_ = 0;
    QImage still_;
    ShowFitMode fit_ = ShowFitMode::fill;
    std::optional<QColor> fill_;
    std::optional<std::pair<QColor, QColor>> gradient_;
    LifetimeGuard lifetime_;
};

} // namespace korvessa::graphicseditor
