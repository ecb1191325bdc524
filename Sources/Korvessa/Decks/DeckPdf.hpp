#pragma once
// One parsed PDF behind a lock: Poppler documents are not safe for concurrent use, and the
// server's thread renders and searches while the owner publishes.

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "Platform/Expected.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Poppler {
class Document;
}

namespace korvessa {

class DeckPdf {
public:
    struct Hit {
        int page = 0;
        std::vector<QRectF> rects; // fractions of the page shape, origin top left
    };

    // A PDF that can be shown: it parses, is not locked by a password ("deck.protected"), has a
    // page and its first page draws. Else "deck.notPdf" or "deck.noPages", with what Poppler
    // reported while it tried as the detail.
    static Expected<std::shared_ptr<DeckPdf>> open(const QByteArray& bytes);
    ~DeckPdf();

    int pageCount() const;
    // The page's crop box in points, sides exchanged for a page turned by 90 or 270 degrees;
    // none when the page is missing or a side is 1 point or less.
    std::optional<QSizeF> pageShape(int page) const;
    // The page drawn on white at `width` pixels, height from the shape; null without a page.
    QImage render(int page, int width) const;
    // Case-insensitive occurrences in page order, at most `limit`.
    std::vector<Hit> find(const QString& query, std::size_t limit) const;

private:
    DeckPdf() = default;
    std::optional<QSizeF> shapeLocked(int page) const;
    mutable std::mutex lock_;
    std::unique_ptr<Poppler::Document> document_;
};

} // namespace korvessa
