#include "Platform/SymbolImages.hpp"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>
#include <QStandardPaths>
#include <QSvgRenderer>

namespace korvessa::SymbolImages {

namespace {

const QHash<QString, QString>& table() {
    static const QHash<QString, QString> names {
        {"record.circle.fill", "media-record-symbolic"},
        {"circle.fill", "media-record-symbolic"},
        {"pause.fill", "media-playback-pause-symbolic"},
        {"play.fill", "media-playback-start-symbolic"},
        {"stop.fill", "media-playback-stop-symbolic"},
        {"dot.radiowaves.left.and.right", "network-wireless-symbolic"},
        {"film.stack", "folder-videos-symbolic"},
        {"film", "video-x-generic-symbolic"},
        {"video", "camera-video-symbolic"},
        {"video.slash", "camera-disabled-symbolic"},
        {"mic", "audio-input-microphone-symbolic"},
        {"mic.slash", "microphone-disabled-symbolic"},
        {"speaker.wave.2", "audio-volume-medium-symbolic"},
        {"speaker.wave.2.fill", "audio-volume-medium-symbolic"},
        // The guest window's controls and mini panel.
        {"mic.fill", "audio-input-microphone-symbolic"},
        {"mic.slash.fill", "microphone-disabled-symbolic"},
        {"speaker.slash.fill", "audio-volume-muted-symbolic"},
        {"video.fill", "camera-video-symbolic"},
        {"video.slash.fill", "camera-disabled-symbolic"},
        {"eye.fill", "view-reveal-symbolic"},
        {"eye.slash.fill", "view-conceal-symbolic"},
        {"rectangle.fill", "orientation-landscape-symbolic"},
        {"rectangle.portrait.fill", "orientation-portrait-right-symbolic"},
        {"phone.down.fill", "call-stop-symbolic"},
        {"arrow.up.right.square", "view-restore-symbolic"},
        {"arrow.down.left.and.arrow.up.right", "view-fullscreen-symbolic"},
        {"lock.fill", "changes-prevent-symbolic"},
        {"lock.open", "changes-allow-symbolic"},
        {"waveform", "audio-x-generic-symbolic"},
        {"speaker.wave.3", "audio-volume-high-symbolic"},
        {"speaker.slash", "audio-volume-muted-symbolic"},
        {"eye.slash", "view-conceal-symbolic"},
        {"display", "video-display-symbolic"},
        {"iphone", "phone-symbolic"},
        {"slider.vertical.3", "preferences-system-symbolic"},
        {"gearshape", "emblem-system-symbolic"},
        {"bubble.left.and.bubble.right", "user-available-symbolic"},
        {"phone.bubble", "call-start-symbolic"},
        {"phone.bubble.fill", "call-start-symbolic"},
        {"cursorarrow.rays", "input-mouse-symbolic"},
        {"magnifyingglass", "edit-find-symbolic"},
        {"rectangle.split.3x1", "view-grid-symbolic"},
        {"sidebar.left", "sidebar-show-symbolic"},
        {"sidebar.right", "sidebar-show-right-symbolic"},
        {"info.circle", "dialog-information-symbolic"},
        {"chevron.backward", "go-previous-symbolic"},
        {"chevron.forward", "go-next-symbolic"},
        {"chevron.left", "go-previous-symbolic"},
        {"chevron.right", "go-next-symbolic"},
        {"arrow.clockwise", "view-refresh-symbolic"},
        {"arrow.counterclockwise", "edit-undo-symbolic"},
        {"1.magnifyingglass", "zoom-original-symbolic"},
        {"minus.magnifyingglass", "zoom-out-symbolic"},
        {"plus.magnifyingglass", "zoom-in-symbolic"},
        {"xmark", "window-close-symbolic"},
        {"checkmark", "object-select-symbolic"},
        {"rectangle.on.rectangle", "x-office-presentation-symbolic"},
        {"person.2", "system-users-symbolic"},
        {"person.2.fill", "system-users-symbolic"},
        {"person.text.rectangle", "contact-new-symbolic"},
        {"person.text.rectangle.fill", "avatar-default-symbolic"},
        {"paintbrush", "applications-graphics-symbolic"},
        {"person.crop.circle.badge.xmark", "list-remove-symbolic"},
        {"arrow.left.arrow.right", "object-flip-horizontal-symbolic"},
        {"arrow.up.arrow.down", "object-flip-vertical-symbolic"},
        {"star", "starred-symbolic"},
        {"heart", "emblem-favorite-symbolic"},
        {"heart.fill", "emblem-favorite-symbolic"},
        {"pencil", "document-edit-symbolic"},
        {"square.and.pencil", "accessories-text-editor-symbolic"},
        {"trash", "user-trash-symbolic"},
        {"chevron.up", "go-up-symbolic"},
        {"chevron.down", "go-down-symbolic"},
        {"arrow.up", "go-up-symbolic"},
        {"arrow.down", "go-down-symbolic"},
        {"textformat.size.smaller", "format-text-plaintext-symbolic"},
        {"textformat.size.larger", "format-text-rich-symbolic"},
        {"web.camera", "camera-web-symbolic"},
        {"play.rectangle.fill", "x-office-presentation-symbolic"},
        {"person.crop.square.fill", "avatar-default-symbolic"},
        {"globe", "web-browser-symbolic"},
        // The source tab bar's documents and meeting tabs.
        {"doc.richtext", "x-office-document-symbolic"},
        {"person.3.fill", "system-users-symbolic"},
        {"character.bubble.fill", "preferences-desktop-locale-symbolic"},
        {"person.2.wave.2.fill", "system-users-symbolic"},
        {"square.grid.3x3.fill", "view-app-grid-symbolic"},
        {"iphone.radiowaves.left.and.right", "phone-symbolic"},
        {"externaldrive.fill", "drive-harddisk-symbolic"},
        {"plus", "list-add-symbolic"},
        {"chevron.up", "go-up-symbolic"},
        {"sparkles", "applications-graphics-symbolic"},
        {"square.grid.2x2", "view-grid-symbolic"},
        {"wand.and.stars", "zoom-fit-best-symbolic"},
        {"rectangle", "orientation-landscape-symbolic"},
        {"rectangle.portrait", "orientation-portrait-right-symbolic"},
        // The scene editor's graphics tools and mini bar.
        {"textformat", "insert-text-symbolic"},
        {"photo", "image-x-generic-symbolic"},
        {"photo.badge.plus", "insert-image-symbolic"},
        {"photo.on.rectangle", "image-x-generic-symbolic"},
        {"rectangle.stack", "view-paged-symbolic"},
        {"eye", "view-reveal-symbolic"},
        {"circle.slash", "action-unavailable-symbolic"},
        {"clock", "preferences-system-time-symbolic"},
        {"calendar", "x-office-calendar-symbolic"},
        {"square.2.layers.3d.top.filled", "go-up-symbolic"},
        {"square.2.layers.3d.bottom.filled", "go-down-symbolic"},
        {"plus.square.on.square", "edit-copy-symbolic"},
        {"rectangle.on.rectangle", "edit-copy-symbolic"},
        {"square.on.square", "edit-copy-symbolic"},
        {"text.alignleft", "format-justify-left-symbolic"},
        {"text.aligncenter", "format-justify-center-symbolic"},
        {"text.alignright", "format-justify-right-symbolic"},
        // The title designs of the templates menu.
        {"newspaper", "x-office-document-symbolic"},
        {"textformat.size", "format-text-rich-symbolic"},
        {"rectangle.split.2x1", "view-dual-symbolic"},
        {"list.number", "view-list-ordered-symbolic"},
        {"mappin.and.ellipse", "mark-location-symbolic"},
        {"light.max", "display-brightness-symbolic"},
        {"minus", "list-remove-symbolic"},
        {"sportscourt.fill", "applications-games-symbolic"},
        {"film.fill", "video-x-generic-symbolic"},
        {"exclamationmark.bubble.fill", "emblem-important-symbolic"},
        // The DICOM tool row.
        {"circle.lefthalf.filled", "display-brightness-symbolic"},
        {"square.stack.3d.up", "view-paged-symbolic"},
        {"rotate.left", "object-rotate-left-symbolic"},
        {"rotate.right", "object-rotate-right-symbolic"},
        {"arrow.left.and.right.righttriangle.left.righttriangle.right", "object-flip-horizontal-symbolic"},
        {"arrow.up.and.down.righttriangle.up.righttriangle.down", "object-flip-vertical-symbolic"},
        {"doc.text.magnifyingglass", "document-properties-symbolic"},
        {"arrow.uturn.backward", "edit-undo-symbolic"},
        {"arrow.uturn.forward", "edit-redo-symbolic"},
        {"backward.end", "media-skip-backward-symbolic"},
        {"forward.end", "media-skip-forward-symbolic"},
        {"xmark.circle", "edit-delete-symbolic"},
        // The people window's link kinds and its link rows.
        {"person.crop.square", "avatar-default-symbolic"},
        {"xmark.square", "window-close-symbolic"},
        {"camera", "camera-photo-symbolic"},
        {"play.rectangle", "video-x-generic-symbolic"},
        {"message", "user-available-symbolic"},
        {"paperplane", "mail-send-symbolic"},
        {"music.note", "audio-x-generic-symbolic"},
        {"link", "insert-link-symbolic"},
        {"xmark.circle.fill", "edit-clear-symbolic"},
        // The scene editor's title designs, widgets and background menu.
        {"newspaper", "emblem-documents-symbolic"},
        {"textformat.size", "format-text-rich-symbolic"},
        {"rectangle.split.2x1", "view-dual-symbolic"},
        {"list.number", "view-list-ordered-symbolic"},
        {"mappin.and.ellipse", "mark-location-symbolic"},
        {"text.below.photo", "image-x-generic-symbolic"},
        {"light.max", "display-brightness-symbolic"},
        {"minus", "list-remove-symbolic"},
        {"sportscourt.fill", "applications-games-symbolic"},
        {"megaphone.fill", "audio-speakers-symbolic"},
        {"film.fill", "video-x-generic-symbolic"},
        {"exclamationmark.bubble.fill", "mail-mark-important-symbolic"},
        {"calendar.badge.clock", "x-office-calendar-symbolic"},
        {"rectangle.2.swap", "object-flip-horizontal-symbolic"},
    };
    return names;
}

// Symbols the icon theme has no image for: small line drawings of our own on a 24-pixel grid,
// tinted like the theme's.
const QHash<QString, QByteArray>& drawings() {
    static const QHash<QString, QByteArray> shapes {
        {"hand.draw", "<path d='M12 2v20M2 12h20M9 5l3-3 3 3M9 19l3 3 3-3M5 9l-3 3 3 3M19 9l3 3-3 3'/>"},
        {"cursorarrow", "<path d='M6 3v16l4.5-4.5 3 6.5 2.6-1.2-3-6.3H19z' fill='#000'/>"},
        {"ruler", "<rect x='2' y='8' width='20' height='8' rx='1'/><path d='M6 8v3M10 8v4M14 8v3M18 8v4'/>"},
        {"angle", "<path d='M20 20H4L16 6M10 20a6 6 0 0 0-2.1-4.6'/>"},
        {"circle", "<circle cx='12' cy='12' r='9'/>"},
        {"plus.circle", "<circle cx='12' cy='12' r='9'/><path d='M12 7.5v9M7.5 12h9'/>"},
        {"flashlight.on.fill", "<path d='M8 9h8l-2 4v8h-4v-8z' fill='#000'/><path d='M12 2v3M6 4l1.5 2M18 4l-1.5 2'/>"},
        {"highlighter", "<path d='M14 4l6 6-8 8-6-6z'/><path d='M6 12l-2 6 2 2 6-2M3 21h6'/>"},
        {"square", "<rect x='3' y='3' width='18' height='18'/>"},
        {"circle.dashed", "<circle cx='12' cy='12' r='9' stroke-dasharray='3 2.6'/>"},
        {"rectangle.dashed", "<rect x='3' y='5' width='18' height='14' stroke-dasharray='3 2.6'/>"},
        {"rectangle.dashed.badge.record",
         "<rect x='2' y='4' width='17' height='13' stroke-dasharray='3 2.6'/><circle cx='18.5' cy='17.5' r='3.5' fill='#000'/>"},
        {"scope", "<circle cx='12' cy='12' r='6'/><path d='M12 2v6M12 16v6M2 12h6M16 12h6'/>"},
        {"arrow.up.right", "<path d='M5 19L19 5M9 5h10v10'/>"},
        {"chevron.left.forwardslash.chevron.right", "<path d='M8 7l-5 5 5 5M16 7l5 5-5 5M14 4l-4 16'/>"},
        {"quote.opening", "<path d='M4 18c0-6 2-9 6-11M13 18c0-6 2-9 6-11'/><circle cx='6' cy='16' r='2.5' fill='#000'/><circle cx='15' cy='16' r='2.5' fill='#000'/>"},
        {"at", "<circle cx='12' cy='12' r='4'/><path d='M16 8v5.5a2.5 2.5 0 0 0 5 0V12a9 9 0 1 0-3.5 7.1'/>"},
        {"tag", "<path d='M3 3h8l10 10-8 8L3 11z'/><circle cx='7.5' cy='7.5' r='1.5' fill='#000'/>"},
        {"rectangle.leadingthird.inset.filled", "<rect x='2' y='4' width='20' height='16' rx='2'/><rect x='4.5' y='6.5' width='5' height='11' fill='#000'/>"},
        {"rectangle.bottomthird.inset.filled", "<rect x='2' y='4' width='20' height='16' rx='2'/><rect x='4.5' y='13' width='15' height='4.5' fill='#000'/>"},
        {"rectangle.center.inset.filled", "<rect x='2' y='4' width='20' height='16' rx='2'/><rect x='6' y='9' width='12' height='6' fill='#000'/>"},
        {"capsule", "<rect x='2' y='7' width='20' height='10' rx='5'/>"},
        {"capsule.fill", "<rect x='2' y='7' width='20' height='10' rx='5' fill='#000'/>"},
        {"arrow.up.left.square", "<rect x='3' y='3' width='18' height='18' rx='2'/><path d='M16 16L8 8M8 14V8h6'/>"},
        {"chart.bar", "<path d='M5 20v-6M12 20V5M19 20v-10'/>"},
        {"text.line.first.and.arrowtriangle.forward", "<path d='M3 7h12M3 12h9M3 17h9'/><path d='M16 10l5 4-5 4z' fill='#000'/>"},
        {"square.fill", "<rect x='3' y='3' width='18' height='18' rx='2' fill='#000'/>"},
        {"square.lefthalf.filled", "<rect x='3' y='3' width='18' height='18' rx='2'/><path d='M3 5a2 2 0 0 1 2-2h7v18H5a2 2 0 0 1-2-2z' fill='#000'/>"},
        {"flame.fill", "<path d='M12 22c-4 0-7-3-7-7 0-4 3-6 4-10 2 2 3 4 3 6 1-1 2-2 2-4 3 3 5 5 5 8 0 4-3 7-7 7z' fill='#000'/>"},
        {"crown.fill", "<path d='M3 18L2 7l6 5 4-7 4 7 6-5-1 11z' fill='#000'/>"},
        {"seal", "<path d='M12 2l2.4 2.2 3.2-.4.9 3.1 2.9 1.5-1.2 3 1.2 3-2.9 1.5-.9 3.1-3.2-.4L12 22l-2.4-2.2-3.2.4-.9-3.1-2.9-1.5 1.2-3-1.2-3 2.9-1.5.9-3.1 3.2.4z'/>"},
        {"timer", "<circle cx='12' cy='13' r='8'/><path d='M12 13V9M10 2h4'/>"},
        {"qrcode", "<rect x='3' y='3' width='7' height='7'/><rect x='14' y='3' width='7' height='7'/><rect x='3' y='14' width='7' height='7'/><path d='M14 14h3v3h-3zM18 18h3v3h-3zM14 20h2M20 14v2'/>"},
        // Frame zooms beside the page zoom's magnifiers: a viewfinder's corners, not a lens.
        {"minus.viewfinder", "<path d='M3 8V3h5M16 3h5v5M21 16v5h-5M8 21H3v-5M8 12h8'/>"},
        {"plus.viewfinder", "<path d='M3 8V3h5M16 3h5v5M21 16v5h-5M8 21H3v-5M8 12h8M12 8v8'/>"},
        {"f.cursive", "<path d='M17 3c-3 0-4.5 1.5-5 5l-1.6 10c-.4 2.6-1.9 3.5-4.4 3.5M8 10h8'/>"},
        // The title designs the icon theme has nothing like.
        {"quote.opening", "<path d='M10 7c-3 1-5 3-5 7v3h5v-5H7M19 7c-3 1-5 3-5 7v3h5v-5h-3'/>"},
        {"at", "<circle cx='12' cy='12' r='4'/><path d='M16 8v5a3 3 0 0 0 6 0v-1a10 10 0 1 0-4 8'/>"},
        {"tag", "<path d='M12 2H2v10l9.3 9.3a1 1 0 0 0 1.4 0l8.6-8.6a1 1 0 0 0 0-1.4z'/><circle cx='7' cy='7' r='1.5'/>"},
        {"rectangle.leadingthird.inset.filled", "<rect x='2' y='4' width='20' height='16' rx='2'/><rect x='5' y='7' width='4' height='10' fill='#000'/>"},
        {"rectangle.bottomthird.inset.filled", "<rect x='2' y='4' width='20' height='16' rx='2'/><rect x='5' y='13' width='14' height='4' fill='#000'/>"},
        {"capsule", "<rect x='2' y='7' width='20' height='10' rx='5'/>"},
        {"capsule.fill", "<rect x='2' y='7' width='20' height='10' rx='5' fill='#000'/>"},
        {"arrow.up.left.square", "<rect x='3' y='3' width='18' height='18' rx='2'/><path d='M16 16L8 8M8 14V8h6'/>"},
        {"chart.bar", "<path d='M4 20h16M7 16v-5M12 16V7M17 16v-8'/>"},
        {"text.below.photo", "<rect x='4' y='3' width='16' height='11' rx='1'/><path d='M6 18h12M8 21h8'/>"},
        {"text.line.first.and.arrowtriangle.forward", "<path d='M3 5h18M3 12h11M3 19h11'/><path d='M17 9.5l4 2.5-4 2.5z' fill='#000'/>"},
        {"square.fill", "<rect x='4' y='4' width='16' height='16' rx='2' fill='#000'/>"},
        {"megaphone.fill", "<path d='M3 10v4h4l8 5V5l-8 5z' fill='#000'/><path d='M18 9a4 4 0 0 1 0 6'/>"},
        {"flame.fill", "<path d='M12 2c1 4 6 6 6 12a6 6 0 0 1-12 0c0-3 2-5 3-6 0 2 1 3 2 3-1-3 0-6 1-9z' fill='#000'/>"},
        {"crown.fill", "<path d='M3 18h18L19 7l-4 4-3-6-3 6-4-4z' fill='#000'/>"},
    };
    return shapes;
}

// Draws one of those line drawings at any size.
class DrawnSymbolEngine final : public QIconEngine {
public:
    explicit DrawnSymbolEngine(const QByteArray& shape)
        : svg_("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#000' stroke-width='2' "
               "stroke-linecap='round' stroke-linejoin='round'>" +
               shape + "</svg>") {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        QSvgRenderer renderer(svg_);
        renderer.render(painter, rect);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap image(size);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return image;
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    bool isNull() override { return svg_.isEmpty(); }
    QString key() const override { return QStringLiteral("korvessa-drawn-symbol"); }
    QIconEngine* clone() const override { return new DrawnSymbolEngine(*this); }

private:
    QByteArray svg_;
};

QPixmap tintedPixmap(const QIcon& source, const QColor& colour, const QSize& size) {
    QPixmap pixmap = source.pixmap(size);
    if (pixmap.isNull()) return pixmap;
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    painter.end();
    return QPixmap::fromImage(image);
}

// The theme's symbolic images are drawn in one fixed dark grey, unreadable on a dark panel. This
// engine draws the symbol in the ink its function answers at each paint, so an icon made once
// follows a later switch between the dark and light appearance.
class InkedSymbolEngine final : public QIconEngine {
public:
    using Ink = std::function<QColor(QIcon::Mode)>;
    InkedSymbolEngine(QString key, QIcon source, Ink ink) : key_(std::move(key)), source_(std::move(source)), ink_(std::move(ink)) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        const QColor colour = ink_(mode);
        // An invalid ink leaves the look of that mode to the style, drawn from the normal one.
        if (!colour.isValid()) return QIcon(pixmap(size, QIcon::Normal, QIcon::Off)).pixmap(size, mode);
        const QString cacheKey = QStringLiteral("korvessa-symbol:%1:%2x%3:%4")
                                     .arg(key_)
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(colour.rgba(), 8, 16, QLatin1Char('0'));
        QPixmap found;
        if (QPixmapCache::find(cacheKey, &found)) return found;
        found = tintedPixmap(source_, colour, size);
        if (!found.isNull()) QPixmapCache::insert(cacheKey, found);
        return found;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        QPixmap image = pixmap(rect.size() * ratio, mode, state);
        image.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, image);
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return source_.actualSize(size); }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return source_.availableSizes(); }
    bool isNull() override { return source_.isNull(); }
    QString key() const override { return QStringLiteral("korvessa-inked-symbol"); }
    QIconEngine* clone() const override { return new InkedSymbolEngine(key_, source_, ink_); }

private:
    QString key_;
    QIcon source_;
    Ink ink_;
};

QColor paletteInk(QIcon::Mode mode) {
    const QPalette palette = QGuiApplication::palette();
    switch (mode) {
    case QIcon::Disabled: return palette.color(QPalette::Disabled, QPalette::ButtonText);
    case QIcon::Selected: return palette.color(QPalette::Active, QPalette::HighlightedText);
    case QIcon::Normal:
    case QIcon::Active: break;
    }
    return palette.color(QPalette::Active, QPalette::ButtonText);
}

// The symbol's own drawing, before any ink: the theme's image or our line drawing.
QIcon source(const QString& symbol, QString* key) {
    const QString name = themeName(symbol);
    if (name.isEmpty()) {
        auto drawn = drawings().find(symbol);
        if (drawn == drawings().end()) return {};
        *key = symbol;
        return QIcon(new DrawnSymbolEngine(*drawn));
    }
    ensureIconTheme();
    *key = name;
    return QIcon::fromTheme(name);
}

} // namespace

void ensureIconTheme() {
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
        if (QFile::exists("/usr/share/icons/Adwaita/index.theme")) QIcon::setThemeName("Adwaita");
    }
    // Without a platform theme (offscreen) Qt searches only its resources for themes.
    QStringList paths = QIcon::themeSearchPaths();
    const QStringList shared =
        QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory);
    bool added = false;
    for (const QString& dir : shared)
        if (!paths.contains(dir)) {
            paths << dir;
            added = true;
        }
    if (added) QIcon::setThemeSearchPaths(paths);
}

QString themeName(const QString& symbol) { return table().value(symbol); }

QIcon icon(const QString& symbol) { return inked(symbol, paletteInk); }

QIcon inked(const QString& symbol, std::function<QColor(QIcon::Mode)> ink) {
    QString key;
    QIcon drawing = source(symbol, &key);
    if (drawing.isNull()) return {};
    return QIcon(new InkedSymbolEngine(key, std::move(drawing), std::move(ink)));
}

QIcon tinted(const QString& symbol, const QColor& colour, int pixelSize) {
    const QIcon source = icon(symbol);
    if (source.isNull()) return {};
    const QPixmap pixmap = tintedPixmap(source, colour, QSize(pixelSize, pixelSize));
    if (pixmap.isNull()) return {};
    return QIcon(pixmap);
}

} // namespace korvessa::SymbolImages
