#include "Korvessa/Decks/DeckPdf.hpp"

#include <poppler-qt6.h>

#include <QPainter>

#include <cmath>

namespace korvessa {

std::shared_ptr<DeckPdf> DeckPdf::load(const QByteArray& bytes) {
    auto document = Poppler::Document::loadFromData(bytes);
    if (!document || document->isLocked()) return nullptr;
    document->setRenderHint(Poppler::Document::Antialiasing, true);
    document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    std::shared_ptr<DeckPdf> pdf(new DeckPdf());
    pdf->document_ = std::move(document);
    return pdf;
}

DeckPdf::~DeckPdf() = default;

int DeckPdf::pageCount() const {
    std::lock_guard hold(lock_);
    return document_->numPages();
}

std::optional<QSizeF> DeckPdf::shapeLocked(int page) const {
    if (page < 0 || page >= document_->numPages()) return std::nullopt;
    auto p = document_->page(page);
    if (!p) return std::nullopt;
    // Poppler already gives the crop box with the sides of a turned page exchanged.
    const QSizeF size = p->pageSizeF();
    if (!(size.width() > 1 && size.height() > 1)) return std::nullopt;
    return size;
}

std::optional<QSizeF> DeckPdf::pageShape(int page) const {
    std::lock_guard hold(lock_);
    return shapeLocked(page);
}

QImage DeckPdf::render(int page, int width) const {
    std::lock_guard hold(lock_);
    const auto shape = shapeLocked(page);
    if (!shape || width < 1) return {};
    const int height = std::max(1, static_cast<int>(std::lround(width * shape->height() / shape->width())));
    auto p = document_->page(page);
    const double xres = 72.0 * width / shape->width();
    const double yres = 72.0 * height / shape->height();
    QImage drawn = p->renderToImage(xres, yres);
    if (drawn.isNull()) return {};
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, width, height), drawn);
    painter.end();
    return out;
}

std::vector<DeckPdf::Hit> DeckPdf::find(const QString& query, std::size_t limit) const {
    std::vector<Hit> hits;
    if (query.isEmpty()) return hits;
    std::lock_guard hold(lock_);
    for (int i = 0; i < document_->numPages() && hits.size() < limit; ++i) {
        auto page = document_->page(i);
        if (!page) continue;
        const auto shape = shapeLocked(i);
        const auto found = page->search(query, Poppler::Page::IgnoreCase);
        for (const QRectF& r : found) {
            if (hits.size() >= limit) break;
            Hit hit;
            hit.page = i;
            if (shape) {
                const double w = shape->width(), h = shape->height();
                hit.rects.push_back(QRectF(r.x() / w, r.y() / h, r.width() / w, r.height() / h));
            }
            hits.push_back(std::move(hit));
        }
    }
    return hits;
}

} // namespace korvessa
