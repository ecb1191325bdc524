#include "Korvessa/Decks/DeckPdf.hpp"

#include <poppler-qt6.h>

#include <QPainter>

#include <QDebug>
#include <QStringList>

#include <cmath>
#include <mutex>

namespace korvessa {

namespace {

// Poppler reports through one process-wide function, on the thread doing the work: a check
// collects what its own thread reports, and everything else goes where Poppler's default sends it.
thread_local QStringList* collected = nullptr;

void routePopplerErrors() {
    static std::once_flag once;
    std::call_once(once, [] {
        Poppler::setDebugErrorFunction(
            [](const QString& message, const QVariant&) {
                if (collected) {
                    if (collected->size() < 16) collected->append(message);
                } else {
                    qDebug().noquote() << message;
                }
            },
            QVariant());
    });
}

struct Collecting {
    QStringList messages;
    Collecting() { collected = &messages; }
    ~Collecting() { collected = nullptr; }
    std::string detail(const char* what) const {
        return (QString::fromLatin1(what) + (messages.isEmpty() ? QString() : ": " + messages.join("; "))).toStdString();
    }
};

} // namespace

Expected<std::shared_ptr<DeckPdf>> DeckPdf::open(const QByteArray& bytes) {
    routePopplerErrors();
    Collecting errors;
    auto document = Poppler::Document::loadFromData(bytes);
    if (!document) return Error {"deck.notPdf", errors.detail("does not parse")};
    // Nothing else of a locked document may be asked: Poppler answers it with a crash.
    if (document->isLocked()) return Error {"deck.protected", errors.detail("locked")};
    document->setRenderHint(Poppler::Document::Antialiasing, true);
    document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    std::shared_ptr<DeckPdf> pdf(new DeckPdf());
    pdf->document_ = std::move(document);
    if (pdf->pageCount() < 1) return Error {"deck.noPages", errors.detail("no pages")};
    // A broken page tree still counts pages it cannot give: the first page has to draw.
    if (pdf->render(0, 64).isNull()) return Error {"deck.noPages", errors.detail("first page does not draw")};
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
