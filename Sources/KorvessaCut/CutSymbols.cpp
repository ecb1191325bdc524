#include "KorvessaCut/CutSymbols.hpp"

#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <utility>

namespace korvessa::CutSymbols {

namespace {

struct Symbol {
    std::string_view name;
    const char* body;  // SVG elements; "C" stands for the colour
};

// Strokes are 2 units wide with round ends; filled forms use the colour as fill.
constexpr const char* strokeAttributes = R"(fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round")";

const std::array<Symbol, 28>& symbolTable() {
    static const std::array<Symbol, 28> symbols {{
        {"arrow.right", R"(<path d="M4 12h15M13 6l6 6-6 6" S/>)"},
        {"arrow.left.and.right", R"(<path d="M3 12h18M7 8l-4 4 4 4M17 8l4 4-4 4" S/>)"},
        {"arrow.down.doc", R"(<path d="M6 3h8l4 4v14H6z" S/><path d="M12 9v8M9 14l3 3 3-3" S/>)"},
        {"backward.end.fill", R"(<rect x="4" y="5" width="2.5" height="14" rx="1" fill="C"/><path d="M20 5v14L8 12z" fill="C"/>)"},
        {"forward.end.fill", R"(<rect x="17.5" y="5" width="2.5" height="14" rx="1" fill="C"/><path d="M4 5v14l12-7z" fill="C"/>)"},
        {"chevron.backward", R"(<path d="M15 5l-7 7 7 7" S/>)"},
        {"chevron.forward", R"(<path d="M9 5l7 7-7 7" S/>)"},
        {"circle.fill", R"(<circle cx="12" cy="12" r="8" fill="C"/>)"},
        {"clock", R"(<circle cx="12" cy="12" r="9" S/><path d="M12 7v5l3 3" S/>)"},
        {"exclamationmark.triangle", R"(<path d="M12 3L2 20h20z" S/><path d="M12 9v5M12 17v.5" S/>)"},
        {"film", R"(<rect x="3" y="4" width="18" height="16" rx="2" S/><path d="M7 4v16M17 4v16M3 9h4M3 15h4M17 9h4M17 15h4" S/>)"},
        {"film.fill", R"(<path fill-rule="evenodd" fill="C" d="M3 5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2zM4.5 5v2.5h2V5zM4.5 10.8v2.4h2v-2.4zM4.5 16.5V19h2v-2.5zM17.5 5v2.5h2V5zM17.5 10.8v2.4h2v-2.4zM17.5 16.5V19h2v-2.5z"/>)"},
        {"film.stack", R"(<rect x="3" y="7" width="15" height="14" rx="2" S/><path d="M7 4h12a2 2 0 0 1 2 2v10M7 7v14M14 7v14" S/>)"},
        {"folder", R"(<path d="M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z" S/>)"},
        {"keyboard", R"(<rect x="2" y="6" width="20" height="12" rx="2" S/><path d="M6 10h.5M10 10h.5M14 10h.5M18 10h.5M8 14h8" S/>)"},
        {"location", R"(<path d="M20 4L4 11l7 2 2 7z" S/>)"},
        {"minus.magnifyingglass", R"(<circle cx="10" cy="10" r="6.5" S/><path d="M15 15l6 6M7 10h6" S/>)"},
        {"plus.magnifyingglass", R"(<circle cx="10" cy="10" r="6.5" S/><path d="M15 15l6 6M7 10h6M10 7v6" S/>)"},
        {"pause.fill", R"(<rect x="6" y="4" width="4" height="16" rx="1" fill="C"/><rect x="14" y="4" width="4" height="16" rx="1" fill="C"/>)"},
        {"play.fill", R"(<path d="M7 4v16l13-8z" fill="C"/>)"},
        {"plus.circle.fill", R"(<circle cx="12" cy="12" r="10" fill="C"/><path d="M12 7v10M7 12h10" fill="none" stroke="#fff" stroke-width="2.2" stroke-linecap="round"/>)"},
        {"rectangle.stack", R"(<rect x="3" y="9" width="18" height="12" rx="2" S/><path d="M5 6h14M7 3h10" S/>)"},
        {"scissors", R"(<circle cx="6" cy="6" r="3" S/><circle cx="6" cy="18" r="3" S/><path d="M8.5 7.5L20 18M8.5 16.5L20 6" S/>)"},
        {"sidebar.right", R"(<rect x="3" y="4" width="18" height="16" rx="2" S/><path d="M15 4v16" S/>)"},
        {"square.grid.3x3", R"(<rect x="3" y="3" width="18" height="18" rx="2" S/><path d="M9 3v18M15 3v18M3 9h18M3 15h18" S/>)"},
        {"trash", R"(<path d="M4 6h16M9 6V4h6v2M6 6l1 14h10l1-14M10 10v6M14 10v6" S/>)"},
        {"xmark.circle", R"(<circle cx="12" cy="12" r="9" S/><path d="M9 9l6 6M15 9l-6 6" S/>)"},
        {"xmark.circle.fill", R"(<circle cx="12" cy="12" r="10" fill="C"/><path d="M8.5 8.5l7 7M15.5 8.5l-7 7" fill="none" stroke="#fff" stroke-width="2.2" stroke-linecap="round"/>)"},
    }};
    return symbols;
}

const Symbol* findSymbol(std::string_view name) {
    const auto& symbols = symbolTable();
    auto it = std::find_if(symbols.begin(), symbols.end(), [&](const Symbol& s) { return s.name == name; });
    return it == symbols.end() ? nullptr : &*it;
}

QByteArray symbolDocument(const Symbol& symbol, const QColor& colour) {
    QByteArray body(symbol.body);
    body.replace(" S/>", QByteArray(" ") + strokeAttributes + "/>");
    body.replace("\"C\"", "\"" + colour.name(QColor::HexRgb).toLatin1() + "\"");
    // Opacity applies to the whole drawing, so overlapping strokes do not darken.
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><g opacity=\"" +
           QByteArray::number(colour.alphaF(), 'f', 3) + "\">" + body + "</g></svg>";
}

} // namespace

bool has(std::string_view name) { return findSymbol(name) != nullptr; }

std::vector<std::string_view> names() {
    std::vector<std::string_view> out;
    for (const auto& symbol : symbolTable()) out.push_back(symbol.name);
    return out;
}

namespace {

std::atomic<std::size_t> parsed {0};

// The drawing of one symbol in one colour, read once per thread: the editor's badges and
// buttons draw their symbols at every repaint, and reading the SVG text each time was most of
// that work. A thread of its own for each cache, as one renderer is not shared across threads.
QSvgRenderer& drawing(const Symbol& symbol, const QColor& colour) {
    thread_local std::map<std::pair<const Symbol*, QRgb>, std::unique_ptr<QSvgRenderer>> drawings;
    auto& slot = drawings[{&symbol, colour.rgba()}];
    if (!slot) {
        // Bounded: the table's symbols in the looks' colours are a few dozen.
        if (drawings.size() > 512) {
            drawings.clear();
            return drawing(symbol, colour);
        }
        slot = std::make_unique<QSvgRenderer>(symbolDocument(symbol, colour));
        ++parsed;
    }
    return *slot;
}

} // namespace

void paint(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& colour) {
    const Symbol* symbol = findSymbol(name);
    if (!symbol || rect.isEmpty()) return;
    const qreal side = std::min(rect.width(), rect.height());
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    drawing(*symbol, colour).render(&painter, square);
}

std::size_t drawingsRead() { return parsed.load(); }

QPixmap pixmap(std::string_view name, const QColor& colour, int size, qreal devicePixelRatio) {
    if (!has(name) || size <= 0) return {};
    // Drawn once per look: the editor asks for its buttons' symbols again at every refresh and
    // language change, and each SVG drawing takes long enough to hold up the window's opening.
    // Qt's pixmap cache: bounded, and emptied with the application, so none outlives it.
    const QString key = QStringLiteral("korvessa.cut.symbol:%1:%2:%3:%4")
                            .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())))
                            .arg(colour.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(size)
                            .arg(devicePixelRatio);
    if (QPixmap found; QPixmapCache::find(key, &found)) return found;
    const int pixels = std::max(1, qRound(size * devicePixelRatio));
    QPixmap image(pixels, pixels);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter, QRectF(0, 0, pixels, pixels), name, colour);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, image);
    return image;
}

QIcon icon(std::string_view name, const QColor& colour, int size) {
    if (!has(name)) return {};
    QIcon out;
    out.addPixmap(pixmap(name, colour, size, 1));
    out.addPixmap(pixmap(name, colour, size, 2));
    return out;
}

} // namespace korvessa::CutSymbols
