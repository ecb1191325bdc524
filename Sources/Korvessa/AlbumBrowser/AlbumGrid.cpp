#include "Korvessa/AlbumBrowser/AlbumGrid.hpp"

#include "KorvessaCore/Album/AlbumThumbs.hpp"
#include "Platform/FileURL.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>

namespace korvessa {

namespace {

constexpr qint64 kFadeMs = 140;

QColor grey(double white, double alpha = 1) { return QColor::fromRgbF(white, white, white, alpha); }

QFont cellFont(double size, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPointSizeF(size * 0.75);  // points of the grid are pixels
    font.setWeight(weight);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    return font;
}

QString lastComponent(const std::string& path) {
    return QString::fromStdString(std::filesystem::path(path).filename().string());
}

} // namespace

struct AlbumGrid::Pending {
    std::shared_ptr<AlbumThumbs::Ticket> ticket;
};

AlbumGrid::AlbumGrid(AlbumThumbs& thumbs, QWidget* parent) : QAbstractScrollArea(parent), thumbs_(thumbs) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    clock_.start();
}

AlbumGrid::~AlbumGrid() {
    for (auto& [path, pending] : requests_) pending->ticket->cancelled = true;
}

std::string AlbumGrid::clock(double seconds) {
    if (!std::isfinite(seconds)) seconds = 0;
    const long long s = std::max(0LL, std::llround(seconds));
    char text[48];
    if (s < 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld", (s % 3600) / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
    return text;
}

void AlbumGrid::setContent(std::vector<AlbumEntry> entries, std::vector<AlbumSection> sections, double headerHeight) {
    entries_ = std::move(entries);
    sections_ = std::move(sections);
    headerHeight_ = headerHeight;
    selection_.clear();
    anchor_.reset();
    relayout();
}

void AlbumGrid::setCellSide(double side, bool showsNames) {
    side_ = std::max(1.0, side);
    showsNames_ = showsNames;
    relayout();
}

int AlbumGrid::columns() const {
    const double available = std::max(1.0, viewport()->width() - 2 * kInsetSide);
    return std::max(1, static_cast<int>(std::floor((available + kSpacing) / (side_ + kSpacing) + 1e-9)));
}

void AlbumGrid::relayout() {
    layout_.clear();
    const int cols = columns();
    double y = 0;
    for (const AlbumSection& s : sections_) {
        Layout l;
        l.top = y;
        l.itemsTop = y + headerHeight_ + kInsetTop;
        l.rows = (s.count + cols - 1) / cols;
        l.bottom = l.itemsTop + l.rows * side_ + std::max(0, l.rows - 1) * kSpacing + kInsetBottom;
        y = l.bottom;
        layout_.push_back(l);
    }
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, contentHeight() - viewport()->height()));
    viewport()->update();
}

int AlbumGrid::contentHeight() const { return layout_.empty() ? 0 : static_cast<int>(std::ceil(layout_.back().bottom)); }

int AlbumGrid::flatIndex(const AlbumIndexPath& path) const {
    if (path.section < 0 || path.section >= static_cast<int>(sections_.size())) return -1;
    return sections_[static_cast<std::size_t>(path.section)].start + path.item;
}

std::optional<AlbumIndexPath> AlbumGrid::pathOf(int flat) const {
    // Binary search over the sections' starts.
    auto it = std::upper_bound(sections_.begin(), sections_.end(), flat,
                               [](int value, const AlbumSection& s) { return value < s.start; });
    if (it == sections_.begin()) return std::nullopt;
    --it;
    if (flat >= it->start + it->count) return std::nullopt;
    return AlbumIndexPath {static_cast<int>(it - sections_.begin()), flat - it->start};
}

void AlbumGrid::setSelection(std::set<AlbumIndexPath> selection) {
    selection_ = std::move(selection);
    viewport()->update();
}

int AlbumGrid::scrollOrigin() const { return verticalScrollBar()->value(); }

void AlbumGrid::setScrollOrigin(int y) {
    verticalScrollBar()->setValue(y);
    viewport()->update();
}

QRect AlbumGrid::itemRect(const AlbumIndexPath& path) const {
    if (path.section < 0 || path.section >= static_cast<int>(layout_.size())) return {};
    const int cols = columns();
    const Layout& l = layout_[static_cast<std::size_t>(path.section)];
    const int row = path.item / cols, col = path.item % cols;
    const double x = kInsetSide + col * (side_ + kSpacing);
    const double y = l.itemsTop + row * (side_ + kSpacing);
    return QRectF(x, y, side_, side_).toAlignedRect();
}

std::optional<AlbumIndexPath> AlbumGrid::itemAt(QPoint p) const {
    for (std::size_t s = 0; s < layout_.size(); ++s) {
        const Layout& l = layout_[s];
        if (p.y() < l.itemsTop || p.y() >= l.bottom) continue;
        const int cols = columns();
        const double dx = p.x() - kInsetSide, dy = p.y() - l.itemsTop;
        if (dx < 0) return std::nullopt;
        const int col = static_cast<int>(dx / (side_ + kSpacing)), row = static_cast<int>(dy / (side_ + kSpacing));
        if (col >= cols || dx - col * (side_ + kSpacing) >= side_ || dy - row * (side_ + kSpacing) >= side_) return std::nullopt;
        const int item = row * cols + col;
        if (item >= sections_[s].count) return std::nullopt;
        return AlbumIndexPath {static_cast<int>(s), item};
    }
    return std::nullopt;
}

// ---- painting ----

void AlbumGrid::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int top = scrollOrigin(), height = viewport()->height();
    painter.translate(0, -top);
    std::set<std::string> visible;
    const int cols = columns();
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        const Layout& l = layout_[s];
        if (l.bottom < top || l.top > top + height) continue;
        const int firstRow = std::max(0, static_cast<int>((top - l.itemsTop) / (side_ + kSpacing)));
        const int lastRow = std::min(l.rows - 1, static_cast<int>((top + height - l.itemsTop) / (side_ + kSpacing)));
        for (int row = firstRow; row <= lastRow; ++row)
            for (int col = 0; col < cols; ++col) {
                const int item = row * cols + col;
                if (item >= sections_[s].count) break;
                const AlbumIndexPath path {static_cast<int>(s), item};
                const AlbumEntry& entry = entries_[static_cast<std::size_t>(sections_[s].start + item)];
                visible.insert(entry.path);
                paintCell(painter, itemRect(path), entry, selection_.count(path) > 0);
            }
    }
    // Headers last: the one of the section at the top stays pinned above its thumbnails.
    if (headerHeight_ > 0)
        for (std::size_t s = 0; s < sections_.size(); ++s) {
            const Layout& l = layout_[s];
            if (l.bottom < top || l.top > top + height) continue;
            const double y = std::min(std::max(l.top, double(top)), l.bottom - headerHeight_);
            paintHeader(painter, QRectF(0, y, viewport()->width(), headerHeight_).toAlignedRect(), sections_[s]);
        }
    if (!band_.isNull()) {
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlphaF(0.2);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.setBrush(fill);
        painter.drawRect(band_);
    }
    releaseHiddenRequests(visible);
}

void AlbumGrid::paintCell(QPainter& painter, const QRect& rect, const AlbumEntry& entry, bool selected) {
    QPainterPath shape;
    shape.addRoundedRect(rect, 7, 7);
    painter.save();
    painter.setClipPath(shape);
    painter.fillRect(rect, grey(0.16));

    std::optional<QImage> picture = thumbs_.cached(entry);
    if (!picture && !requests_.count(entry.path) && !noPicture_.count(entry.path)) {
        auto pending = std::make_shared<Pending>();
        const std::string path = entry.path;
        pending->ticket = thumbs_.request(entry, [this, path, alive = lifetime_.token()](std::optional<QImage> image) {
            if (!alive) return;
            requests_.erase(path);
            if (!image) {
                noPicture_.insert(path);
                return;
            }
            arrived_[path] = clock_.elapsed();
            viewport()->update();
        });
        requests_[path] = pending;
    }
    if (picture && !picture->isNull()) {
        double opacity = 1;
        if (const auto it = arrived_.find(entry.path); it != arrived_.end()) {
            const qint64 age = clock_.elapsed() - it->second;
            if (age >= kFadeMs) {
                arrived_.erase(it);
            } else {
                opacity = double(age) / kFadeMs;
                QTimer::singleShot(16, viewport(), [v = viewport()] { v->update(); });
            }
        }
        // Aspect fill: the picture covers the square and is cut at its long sides.
        const QSizeF size = picture->size();
        const double scale = std::max(rect.width() / size.width(), rect.height() / size.height());
        const QSizeF shown(size.width() * scale, size.height() * scale);
        const QRectF target(rect.center().x() + 0.5 - shown.width() / 2, rect.center().y() + 0.5 - shown.height() / 2,
                            shown.width(), shown.height());
        painter.setOpacity(opacity);
        painter.drawImage(target, *picture);
        painter.setOpacity(1);
    }

    const double w = rect.width(), h = rect.height();
    if (showsNames_) {
        const QRectF strip(rect.x(), rect.y() + h - 34, w, 34);
        QLinearGradient gradient(strip.topLeft(), strip.bottomLeft());
        gradient.setColorAt(0, QColor(0, 0, 0, 0));
        gradient.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.7));
        painter.fillRect(strip, gradient);
        painter.setFont(cellFont(11, QFont::DemiBold));
        painter.setPen(Qt::white);
        const QRectF textRect(rect.x() + 8, rect.y() + h - 6 - 15, std::max(10.0, w - 16), 15);
        const QString name = painter.fontMetrics().elidedText(lastComponent(entry.path), Qt::ElideMiddle, int(textRect.width()));
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, name);
    }
    if (entry.kind == AlbumKind::video) {
        const QRectF back(rect.x() + w - 52, rect.y() + 6, 46, 19);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.62));
        painter.drawRoundedRect(back, 8, 8);
        painter.setFont(cellFont(10.5, QFont::DemiBold));
        painter.setPen(Qt::white);
        const bool timed = std::isfinite(entry.duration) && entry.duration > 0;
        painter.drawText(back, Qt::AlignCenter, timed ? QString::fromStdString(clock(entry.duration)) : QString(QChar(0x25B6)));
    }
    painter.restore();
    if (selected) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect).adjusted(1.5, 1.5, -1.5, -1.5), 7, 7);
    }
}

void AlbumGrid::paintHeader(QPainter& painter, const QRect& rect, const AlbumSection& section) {
    painter.fillRect(rect, grey(0.09, 0.94));
    const QString title = questions ? questions->headerTitle(section.bucket) : QString();
    const QString count = questions ? questions->countText(section.count) : QString::number(section.count);
    QFont bold = QApplication::font();
    bold.setPointSizeF(15 * 0.75);
    bold.setBold(true);
    QFont small = QApplication::font();
    small.setPointSizeF(12 * 0.75);
    const QRectF label(rect.x() + 16, rect.y() + (rect.height() - 20) / 2.0, std::max(10, rect.width() - 32), 20);
    painter.setFont(bold);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, title);
    const double advance = painter.fontMetrics().horizontalAdvance(title + "   ");
    painter.setFont(small);
    painter.setPen(grey(0.6));
    painter.drawText(label.adjusted(advance, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, count);
}

void AlbumGrid::releaseHiddenRequests(const std::set<std::string>& visible) {
    // A cell that scrolled away gives up its outstanding request.
    for (auto it = requests_.begin(); it != requests_.end();) {
        if (visible.count(it->first)) {
            ++it;
            continue;
        }
        it->second->ticket->cancelled = true;
        it = requests_.erase(it);
    }
}

void AlbumGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

// ---- the operator's hands ----

void AlbumGrid::press(const std::optional<AlbumIndexPath>& path, Qt::KeyboardModifiers modifiers) {
    const auto before = selection_;
    if (!path) {
        if (!(modifiers & (Qt::ShiftModifier | Qt::ControlModifier))) selection_.clear();
    } else if (modifiers & Qt::ControlModifier) {
        if (!selection_.erase(*path)) selection_.insert(*path);
        anchor_ = *path;
    } else if ((modifiers & Qt::ShiftModifier) && anchor_) {
        const int a = flatIndex(*anchor_), b = flatIndex(*path);
        for (int i = std::min(a, b); i <= std::max(a, b); ++i)
            if (const auto p = pathOf(i)) selection_.insert(*p);
    } else {
        if (!selection_.count(*path)) selection_ = {*path};
        anchor_ = *path;
    }
    viewport()->update();
    std::set<AlbumIndexPath> added;
    std::set_difference(selection_.begin(), selection_.end(), before.begin(), before.end(), std::inserter(added, added.end()));
    if (!added.empty()) onSelect(added, modifiers);
}

void AlbumGrid::clickItem(const AlbumIndexPath& path, Qt::KeyboardModifiers modifiers, int clicks) {
    press(path, modifiers);
    // A plain click on one of several selected items keeps the others until release.
    if (clicks == 1 && !(modifiers & (Qt::ShiftModifier | Qt::ControlModifier)) && selection_.size() > 1) {
        selection_ = {path};
        viewport()->update();
    }
    if (clicks == 2) onActivate(path);
}

void AlbumGrid::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint() + QPoint(0, scrollOrigin());
    const auto path = itemAt(at);
    press(path, event->modifiers());
    pressAt_ = event->position().toPoint();
    if (!path) {
        bandStart_ = at;
        band_ = QRect();
        bandBase_ = selection_;
        bandModifiers_ = event->modifiers();
    }
    pressed_ = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier) ? std::nullopt : path;
    dragArmed_ = path.has_value();
}

void AlbumGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (bandStart_) {
        bandStart_.reset();
        const bool dragged = !band_.isNull();
        band_ = QRect();
        viewport()->update();
        std::set<AlbumIndexPath> added;
        std::set_difference(selection_.begin(), selection_.end(), bandBase_.begin(), bandBase_.end(), std::inserter(added, added.end()));
        if (dragged && !added.empty()) onSelect(added, bandModifiers_);
    }
    // A plain click on one of several selected items (not a drag) keeps that one alone.
    if (event->button() == Qt::LeftButton && dragArmed_ && pressed_ && selection_.size() > 1) {
        selection_ = {*pressed_};
        viewport()->update();
    }
    dragArmed_ = false;
    pressed_.reset();
}

void AlbumGrid::bandTo(QPoint contentPoint) {
    band_ = QRect(*bandStart_, contentPoint).normalized();
    std::set<AlbumIndexPath> chosen = bandModifiers_ & (Qt::ShiftModifier | Qt::ControlModifier) ? bandBase_ : std::set<AlbumIndexPath> {};
    for (std::size_t s = 0; s < sections_.size(); ++s)
        for (int i = 0; i < sections_[s].count; ++i) {
            const AlbumIndexPath p {static_cast<int>(s), i};
            if (itemRect(p).intersects(band_)) chosen.insert(p);
        }
    selection_ = std::move(chosen);
    viewport()->update();
}

void AlbumGrid::mouseMoveEvent(QMouseEvent* event) {
    if (bandStart_ && (event->buttons() & Qt::LeftButton)) {
        bandTo(event->position().toPoint() + QPoint(0, scrollOrigin()));
        return;
    }
    if (!dragArmed_ || !(event->buttons() & Qt::LeftButton)) return;
    if ((event->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
    dragArmed_ = false;
    startDrag();
}

void AlbumGrid::startDrag() {
    QList<QUrl> urls;
    for (const AlbumIndexPath& p : selection_) {
        const int i = flatIndex(p);
        if (i >= 0 && i < static_cast<int>(entries_.size()))
            urls.push_back(QUrl(QString::fromStdString(FileURL::encode(entries_[static_cast<std::size_t>(i)].path))));
    }
    if (urls.isEmpty()) return;
    auto* data = new QMimeData;
    data->setUrls(urls);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
}

void AlbumGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto path = itemAt(event->position().toPoint() + QPoint(0, scrollOrigin()));
    if (path) onActivate(*path);
}

void AlbumGrid::moveSelection(int dx, int dy) {
    if (entries_.empty()) return;
    int flat = 0;
    if (!selection_.empty()) {
        const AlbumIndexPath from = anchor_ && selection_.count(*anchor_) ? *anchor_ : *selection_.rbegin();
        const int cols = columns();
        if (dx != 0) {
            flat = std::clamp(flatIndex(from) + dx, 0, static_cast<int>(entries_.size()) - 1);
        } else {
            // Up and down stay in the column, crossing into the neighbouring section.
            const QRect r = itemRect(from);
            const auto target = itemAt(QPoint(r.center().x(), r.center().y() + dy * int(side_ + kSpacing)));
            if (target) {
                flat = flatIndex(*target);
            } else {
                const int s = from.section;
                const int count = sections_[static_cast<std::size_t>(s)].count;
                const int col = from.item % cols;
                if (dy > 0 && s + 1 < static_cast<int>(sections_.size()))
                    flat = sections_[static_cast<std::size_t>(s + 1)].start + std::min(col, sections_[static_cast<std::size_t>(s + 1)].count - 1);
                else if (dy < 0 && s > 0) {
                    const AlbumSection& prev = sections_[static_cast<std::size_t>(s - 1)];
                    const int lastRowStart = ((prev.count - 1) / cols) * cols;
                    flat = prev.start + std::min(lastRowStart + col, prev.count - 1);
                } else {
                    flat = dy > 0 ? sections_[static_cast<std::size_t>(s)].start + count - 1 : sections_[static_cast<std::size_t>(s)].start;
                }
            }
        }
    }
    const auto path = pathOf(flat);
    if (!path) return;
    press(path, Qt::NoModifier);
    const QRect r = itemRect(*path);
    if (r.top() - headerHeight_ < scrollOrigin()) setScrollOrigin(int(r.top() - headerHeight_ - kInsetTop));
    else if (r.bottom() > scrollOrigin() + viewport()->height()) setScrollOrigin(r.bottom() - viewport()->height() + int(kInsetBottom));
}

void AlbumGrid::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!selection_.empty()) onActivate(*selection_.begin());
        return;
    case Qt::Key_Escape:
        onEscape();
        return;
    case Qt::Key_Left: moveSelection(-1, 0); return;
    case Qt::Key_Right: moveSelection(1, 0); return;
    case Qt::Key_Up: moveSelection(0, -1); return;
    case Qt::Key_Down: moveSelection(0, 1); return;
    default: QAbstractScrollArea::keyPressEvent(event);
    }
}

void AlbumGrid::contextMenuEvent(QContextMenuEvent* event) {
    const auto path = itemAt(event->pos() + QPoint(0, scrollOrigin()));  // viewport coordinates
    if (path && !selection_.count(*path)) setSelection({*path});
    QMenu* menu = questions ? questions->menuFor(path) : nullptr;
    if (!menu) return;
    menu->exec(event->globalPos());
    menu->deleteLater();
}

} // namespace korvessa
