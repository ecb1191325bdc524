#pragma once
// The loopback document server of one document session: serves the viewer page and the one
// published document to the studio's web views, and keeps the viewer state every copy of the
// page shares (slide, scroll, page count, find and media state) through POSTs and `/info`.
// Listener and requests run on the server's own thread ("dudud.deck.http"); the owner calls the
// rest from the main thread. Every route lives under a per-launch secret path, and only requests
// addressed to 127.0.0.1:<port> from no foreign origin are answered.

#include "Platform/Expected.hpp"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa {

class DeckPdf;

class LocalDeckService {
public:
    struct BindResult {
        bool ready = false;
        std::string message; // when not ready
    };

    static constexpr std::uint16_t firstPort = 8740;
    static constexpr std::uint16_t lastPort = 8764;
    // Request heads longer than this are dropped without an answer.
    static constexpr std::size_t maxHeadBytes = 16 * 1024;

    LocalDeckService();
    ~LocalDeckService();
    LocalDeckService(const LocalDeckService&) = delete;
    LocalDeckService& operator=(const LocalDeckService&) = delete;

    // Listens on 127.0.0.1:`port`, replacing a running listener once the new one is up. Blocks
    // until the listener is ready or failed. Does not write `port`.
    BindResult bind(std::uint16_t port);
    // Binds the first free port of `first`..`last` and stores it; "deck.bindFailure" with the
    // last failure text as detail when none is free.
    Expected<std::uint16_t> start(std::uint16_t first = firstPort, std::uint16_t last = lastPort);
    bool listening() const;

    std::uint16_t port = firstPort;
    // "http://127.0.0.1:<port>/<secret>/"
    std::string baseURL() const;
    const std::string& secret() const;

    void step(std::int64_t delta);
    void jump(std::int64_t index);
    std::int64_t slide() const;
    std::int64_t pages() const;
    std::string kind() const;

    // A document read and checked, ready to be served.
    struct Document {
        std::filesystem::path source;
        std::string name, kind, mime;
        QByteArray bytes;
        std::vector<QString> notes;
        std::shared_ptr<DeckPdf> pdf;
        std::vector<double> ratios;
        std::optional<QByteArray> html; // the rendition of an office file
    };
    // Reads a .pptx, .pdf, .docx, .doc or .xlsx file and checks that it can be shown: a PDF
    // through Poppler, a Word or Excel file through its HTML rendition. Errors:
    // "deck.unsupported", "deck.unreadable", "deck.empty", "deck.notPdf", "deck.protected",
    // "deck.noPages", "deck.notOffice" (and the conversion's). Blocks while it reads, converts
    // and checks: call it off the main thread.
    static Expected<Document> read(const std::filesystem::path& file);
    // Serves `document` in place of the one before; answers its file name.
    std::string publish(Document document);
    // `read`, then `publish`; a file that does not read leaves the document before in place.
    Expected<std::string> publish(const std::filesystem::path& file);

    // PDF page picture of `width` pixels (JPEG), none without a page.
    std::optional<QByteArray> pdfJPEG(std::int64_t page, int width);
    // Hits as JSON: [{"p": page, "r": [[left, top, width, height], ...]}, ...], fractions of the page.
    std::string pdfFind(const std::string& query);
    std::string infoJSON() const;

    // The whole HTTP answer to one request head (without its blank line); empty when the
    // request is to be dropped without an answer.
    std::string response(std::string_view head);

    // Where viewer files come from; by default the installed or source-tree "ViewerWeb".
    static void setViewerFolder(std::filesystem::path folder);
    static std::filesystem::path viewerFolder();

private:
    struct State;
    struct Server;
    std::shared_ptr<State> state_;
    std::unique_ptr<Server> server_;
    std::string secret_;
};

} // namespace korvessa
