#include "Korvessa/Decks/LocalDeckService.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"

#include "Korvessa/Decks/DeckPdf.hpp"
#include "Korvessa/Decks/OfficeConvert.hpp"
#include "Korvessa/Decks/SlideNotes.hpp"
#include "Platform/InstallPlace.hpp"
#include "Platform/LoopbackHTTP.hpp"
#include "Platform/Paths.hpp"
#include "Sorrelin/Core/ZipArchive.hpp"

#include <nlohmann/json.hpp>

#include <QBuffer>
#include <QImageWriter>

#include <sys/random.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

namespace korvessa {

namespace {

std::mutex viewerFolderLock;
std::filesystem::path viewerFolderOverride;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(std::string_view text) {
    std::size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r')) --b;
    return std::string(text.substr(a, b - a));
}

std::optional<std::int64_t> integer(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data() + (text->front() == '+' ? 1 : 0), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::optional<double> number(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    if (auto whole = integer(text)) return static_cast<double>(*whole);
    double value = 0;
    const char* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool validUtf8(const std::string& text) { return isValidUtf8(text); }

std::optional<std::string> item(const std::map<std::string, std::string>& items, const char* name) {
    auto it = items.find(name);
    if (it == items.end()) return std::nullopt;
    return it->second;
}

std::string http(int status, const std::string& type, std::string_view body) {
    const char* reason = status == 200 ? "OK"
                       : status == 204 ? "No Content"
                       : status == 403 ? "Forbidden"
                       : status == 404 ? "Not Found"
                                       : "Internal Server Error";
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    out += "Content-Type: " + type + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    out.append(body);
    return out;
}

// Error replies are read by the user (a page left open, a browser), in the studio's language.
std::string errorReply(int status, const char* key) { return http(status, "text/plain; charset=utf-8", L10n::t(key)); }
std::string text404() { return errorReply(404, "deckServer.notFound"); }

std::string mimeType(const std::string& name) {
    auto ends = [&](std::string_view e) { return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0; };
    if (ends(".js")) return "application/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".html")) return "text/html; charset=utf-8";
    return "application/octet-stream";
}

std::string fromBytes(const QByteArray& bytes) { return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())); }

} // namespace

struct LocalDeckService::State {
    mutable std::mutex lock;
    std::string name, kind;
    std::int64_t slide = 0;
    double scroll = 0;
    std::vector<double> pdfRatios;
    QByteArray deck;
    std::string mime = "application/octet-stream";
    std::vector<QString> notes;
    bool mediaPlaying = false;
    double mediaTime = 0;
    std::int64_t mediaIndex = 0, mediaSlide = 0, pages = 0;
    std::string findQuery;
    std::int64_t findIndex = 0, findCount = 0;
    std::shared_ptr<DeckPdf> pdf;
    std::optional<std::filesystem::path> sourceURL;
    std::map<std::string, QByteArray> pictures;
    // The HTML rendition is made once per publish (failures too): `htmlGeneration` names it.
    std::uint64_t generation = 0;
    std::optional<std::uint64_t> htmlGeneration;
    std::optional<QByteArray> html;

    std::atomic<std::uint16_t> hostPort {0};

    void clampSlide(std::int64_t value) {
        slide = std::max<std::int64_t>(value, 0);
        if (pages > 0) slide = std::min(slide, pages - 1);
    }
};

// The listener and its connections on one thread, "dudud.deck.http"; only the head is read.
struct LocalDeckService::Server {
    explicit Server(LocalDeckService& owner)
        : http("dudud.deck.http", [&owner](std::string_view received) {
              const auto end = received.find("\r\n\r\n");
              if (end == std::string_view::npos)
                  return received.size() > maxHeadBytes ? LoopbackHTTPServer::Answer::drop() : LoopbackHTTPServer::Answer {};
              if (end > maxHeadBytes) return LoopbackHTTPServer::Answer::drop();
              std::string reply = owner.response(received.substr(0, end));
              return reply.empty() ? LoopbackHTTPServer::Answer::drop() : LoopbackHTTPServer::Answer::respond(std::move(reply));
          }) {}
    LoopbackHTTPServer http;
};

LocalDeckService::LocalDeckService()
    : state_(std::make_shared<State>()), secret_(loopbackToken()) {
    server_ = std::make_unique<Server>(*this);
}

LocalDeckService::~LocalDeckService() { server_.reset(); }

LocalDeckService::BindResult LocalDeckService::bind(std::uint16_t port) {
    const auto result = server_->http.bind(port);
    if (result.ready) state_->hostPort = port;
    return {result.ready, result.message};
}

Expected<std::uint16_t> LocalDeckService::start(std::uint16_t first, std::uint16_t last) {
    std::string failure = "The local service could not start.";
    for (std::uint32_t p = first; p <= last; ++p) {
        auto result = bind(static_cast<std::uint16_t>(p));
        if (result.ready) {
            port = static_cast<std::uint16_t>(p);
            return port;
        }
        failure = result.message;
    }
    return Error{"deck.bindFailure", failure};
}

bool LocalDeckService::listening() const { return state_->hostPort != 0; }

std::string LocalDeckService::baseURL() const { return "http://127.0.0.1:" + std::to_string(port) + "/" + secret_ + "/"; }

const std::string& LocalDeckService::secret() const { return secret_; }

void LocalDeckService::step(std::int64_t delta) {
    std::lock_guard hold(state_->lock);
    state_->clampSlide(state_->slide + delta);
    state_->scroll = static_cast<double>(state_->slide);
}

void LocalDeckService::jump(std::int64_t index) {
    std::lock_guard hold(state_->lock);
    state_->clampSlide(index);
    state_->scroll = static_cast<double>(state_->slide);
}

std::int64_t LocalDeckService::slide() const {
    std::lock_guard hold(state_->lock);
    return state_->slide;
}

std::int64_t LocalDeckService::pages() const {
    std::lock_guard hold(state_->lock);
    return state_->pages;
}

std::string LocalDeckService::kind() const {
    std::lock_guard hold(state_->lock);
    return state_->kind;
}

void LocalDeckService::setViewerFolder(std::filesystem::path folder) {
    std::lock_guard hold(viewerFolderLock);
    viewerFolderOverride = std::move(folder);
}

std::filesystem::path LocalDeckService::viewerFolder() {
    {
        std::lock_guard hold(viewerFolderLock);
        if (!viewerFolderOverride.empty()) return viewerFolderOverride;
    }
    const auto prefix = InstallPlace::prefix();
    if (!prefix.empty()) return prefix / "share" / "korvessa" / "ViewerWeb";
    return std::filesystem::path(KORVESSA_RESOURCE_DIR) / "ViewerWeb";
}

Expected<LocalDeckService::Document> LocalDeckService::read(const std::filesystem::path& file) {
    static const std::map<std::string, std::pair<std::string, std::string>> kinds = {
        {".pptx", {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"}},
        {".pdf", {"pdf", "application/pdf"}},
        {".docx", {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"}},
        {".doc", {"html", "text/html; charset=utf-8"}},
        {".xlsx", {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}},
    };
    auto chosen = kinds.find(lower(file.extension().string()));
    if (chosen == kinds.end()) return Error{"deck.unsupported", file.extension().string()};
    Document document;
    document.source = file;
    document.name = file.filename().string();
    document.kind = chosen->second.first;
    document.mime = chosen->second.second;
    const std::string& kind = document.kind;

    if (kind == "html") {
        auto converted = OfficeConvert::html(file);
        if (!converted) return converted.error();
        document.bytes = *converted;
        document.html = *converted;
    } else {
        std::string raw;
        if (!Paths::readFile(file, raw)) return Error{"deck.unreadable", "read failed"};
        if (raw.empty()) return Error{"deck.empty", "no bytes"};
        document.bytes = QByteArray(raw.data(), static_cast<qsizetype>(raw.size()));
    }
    if (kind == "pptx") document.notes = SlideNotes::extract(file);
    if (kind == "pdf") {
        auto pdf = DeckPdf::open(document.bytes);
        if (!pdf) return pdf.error();
        document.pdf = *pdf;
        const int count = document.pdf->pageCount();
        for (int i = 0; i < count; ++i) {
            const auto shape = document.pdf->pageShape(i);
            document.ratios.push_back(shape ? shape->width() / shape->height() : 0.7071);
        }
    }
    if (kind == "docx" || kind == "xlsx") {
        // Anything else the converter would take in as plain text and show as such.
        const auto package = sorrelin::ZipArchive::open(file);
        if (!package || !package->contains(QStringLiteral("[Content_Types].xml")))
            return Error{"deck.notOffice", "not an office package"};
        // Shown through this rendition: a file it cannot be made of does not open.
        auto converted = OfficeConvert::html(file);
        if (!converted) return converted.error();
        document.html = *converted;
    }
    return document;
}

std::string LocalDeckService::publish(Document document) {
    std::lock_guard hold(state_->lock);
    State& s = *state_;
    s.sourceURL = document.source;
    s.pdf = document.pdf;
    s.pages = document.pdf ? static_cast<std::int64_t>(document.ratios.size()) : 0;
    s.pdfRatios = std::move(document.ratios);
    s.findQuery.clear();
    s.findIndex = s.findCount = 0;
    s.pictures.clear();
    s.name = document.name;
    s.kind = document.kind;
    s.mime = document.mime;
    s.deck = document.bytes;
    s.notes = std::move(document.notes);
    s.mediaPlaying = false;
    s.slide = 0;
    s.scroll = 0;
    s.mediaIndex = s.mediaSlide = 0;
    s.mediaTime = 0;
    ++s.generation;
    s.htmlGeneration.reset();
    s.html.reset();
    if (document.html) {
        s.htmlGeneration = s.generation;
        s.html = std::move(document.html);
    }
    return s.name;
}

Expected<std::string> LocalDeckService::publish(const std::filesystem::path& file) {
    auto document = read(file);
    if (!document) return document.error();
    return publish(std::move(*document));
}

std::optional<QByteArray> LocalDeckService::pdfJPEG(std::int64_t page, int width) {
    const std::string key = std::to_string(page) + "@" + std::to_string(width);
    std::shared_ptr<DeckPdf> pdf;
    {
        std::lock_guard hold(state_->lock);
        auto hit = state_->pictures.find(key);
        if (hit != state_->pictures.end()) return hit->second;
        pdf = state_->pdf;
    }
    if (!pdf || page < 0 || page > std::numeric_limits<int>::max()) return std::nullopt;
    const QImage image = pdf->render(static_cast<int>(page), width);
    if (image.isNull()) return std::nullopt;
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32))) return std::nullopt;
    std::lock_guard hold(state_->lock);
    if (state_->pdf == pdf) {
        if (state_->pictures.size() > 40) state_->pictures.clear();
        state_->pictures[key] = jpeg;
    }
    return jpeg;
}

std::string LocalDeckService::pdfFind(const std::string& query) {
    std::shared_ptr<DeckPdf> pdf;
    {
        std::lock_guard hold(state_->lock);
        pdf = state_->pdf;
    }
    if (query.empty() || !pdf) return "[]";
    nlohmann::json out = nlohmann::json::array();
    for (const auto& hit : pdf->find(QString::fromStdString(query), 2000)) {
        nlohmann::json rects = nlohmann::json::array();
        for (const QRectF& r : hit.rects) rects.push_back({r.x(), r.y(), r.width(), r.height()});
        out.push_back({{"p", hit.page}, {"r", rects}});
    }
    return out.dump();
}

std::string LocalDeckService::infoJSON() const {
    nlohmann::json info;
    {
        std::lock_guard hold(state_->lock);
        const State& s = *state_;
        const std::string note = s.slide >= 0 && s.slide < static_cast<std::int64_t>(s.notes.size())
                                     ? s.notes[static_cast<std::size_t>(s.slide)].toStdString()
                                     : std::string();
        info = {{"name", s.name},           {"kind", s.kind},         {"slide", s.slide},
                {"note", note},             {"mediaPlaying", s.mediaPlaying},
                {"mediaTime", s.mediaTime}, {"mediaIndex", s.mediaIndex}, {"mediaSlide", s.mediaSlide},
                {"pages", s.pages},         {"scroll", s.scroll},     {"ratios", s.pdfRatios},
                {"findQ", s.findQuery},     {"findI", s.findIndex},   {"findC", s.findCount}};
    }
    try {
        return info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        return "{}";
    }
}

std::string LocalDeckService::response(std::string_view head) {
    const std::string text = validUtf8(std::string(head)) ? std::string(head) : std::string();
    const auto lineEnd = text.find("\r\n");
    const std::string requestLine = text.substr(0, lineEnd);
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= requestLine.size();) {
        const auto space = requestLine.find(' ', at);
        const std::string piece = requestLine.substr(at, space == std::string::npos ? std::string::npos : space - at);
        if (!piece.empty()) parts.push_back(piece);
        if (space == std::string::npos) break;
        at = space + 1;
    }
    if (parts.size() < 2) return text404();
    const std::string& method = parts[0];
    const std::string& target = parts[1];

    // Only pages of this server, addressed to it by its loopback name, reach the state.
    std::optional<std::string> host, origin;
    if (lineEnd != std::string::npos) {
        std::string_view rest = std::string_view(text).substr(lineEnd + 2);
        while (!rest.empty()) {
            const auto end = rest.find("\r\n");
            const std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
            const auto colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string field = lower(std::string(line.substr(0, colon)));
            if (field == "host") host = trim(line.substr(colon + 1));
            else if (field == "origin") origin = trim(line.substr(colon + 1));
        }
    }
    const std::uint16_t bound = state_->hostPort ? state_->hostPort.load() : port;
    const std::string self = "127.0.0.1:" + std::to_string(bound);
    const auto refused = errorReply(403, "deckServer.forbidden");
    if (host != self) return refused;
    if (origin && *origin != "http://" + self) return refused;

    std::string path = target.substr(0, target.find('?'));
    if (!target.empty() && target[0] == '?') {
        const auto next = target.find('?', 1);
        path = target.substr(1, next == std::string::npos ? std::string::npos : next - 1);
    }
    const std::string prefix = "/" + secret_;
    if (path.compare(0, prefix.size(), prefix) != 0 || (path.size() > prefix.size() && path[prefix.size()] != '/'))
        return refused;
    path = path.substr(prefix.size());
    if (path.empty()) path = "/";
    const auto items = queryItems(target);

    State& s = *state_;
    const std::string noContent = http(204, "text/plain", "");
    if (method == "POST") {
        if (path == "/media") {
            std::lock_guard hold(s.lock);
            s.mediaPlaying = item(items, "playing") == std::optional<std::string>("1");
            if (auto t = number(item(items, "time"))) s.mediaTime = *t;
            s.mediaIndex = integer(item(items, "index")).value_or(0);
            s.mediaSlide = integer(item(items, "slide")).value_or(0);
            return noContent;
        }
        if (path.rfind("/slide/", 0) == 0) {
            const auto n = integer(path.substr(7)).value_or(0);
            std::lock_guard hold(s.lock);
            s.clampSlide(n);
            s.scroll = static_cast<double>(s.slide);
            return noContent;
        }
        if (path == "/scroll") {
            std::lock_guard hold(s.lock);
            const double y = number(item(items, "y")).value_or(0);
            const double top = s.pages >= 2 ? static_cast<double>(s.pages) : 1.0;
            s.scroll = std::clamp(y, 0.0, top);
            const auto whole = integer(item(items, "s"));
            s.clampSlide(whole ? *whole : static_cast<std::int64_t>(std::floor(s.scroll)));
            return noContent;
        }
        if (path == "/pages") {
            std::lock_guard hold(s.lock);
            if (auto n = integer(item(items, "n"))) s.pages = std::max<std::int64_t>(*n, 0);
            return noContent;
        }
        if (path == "/find") {
            std::lock_guard hold(s.lock);
            s.findQuery = item(items, "q").value_or("");
            s.findIndex = integer(item(items, "i")).value_or(0);
            s.findCount = integer(item(items, "c")).value_or(0);
            return noContent;
        }
        return text404();
    }
    if (method != "GET") return text404();

    auto pageOf = [&]() -> std::int64_t {
        std::string last;
        std::size_t at = 0;
        while (at < path.size()) {
            const auto slash = path.find('/', at);
            const std::string piece = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
            if (!piece.empty()) last = piece;
            if (slash == std::string::npos) break;
            at = slash + 1;
        }
        return integer(last).value_or(0);
    };
    if (path.rfind("/pdf/page/", 0) == 0 || path.rfind("/pdf/thumb/", 0) == 0) {
        int width = 240;
        if (path.rfind("/pdf/page/", 0) == 0) {
            const auto w = integer(item(items, "w"));
            width = w ? static_cast<int>(std::clamp<std::int64_t>(*w, 400, 3200)) : 1600;
        }
        auto jpeg = pdfJPEG(pageOf(), width);
        if (!jpeg) return text404();
        return http(200, "image/jpeg", fromBytes(*jpeg));
    }
    if (path == "/pdf/find") return http(200, "application/json", pdfFind(item(items, "q").value_or("")));
    if (path == "/deck.html") {
        std::optional<std::filesystem::path> source;
        std::uint64_t generation = 0;
        {
            std::lock_guard hold(s.lock);
            source = s.sourceURL;
            generation = s.generation;
            if (s.htmlGeneration == generation) {
                if (!s.html) return text404();
                return http(200, "text/html; charset=utf-8", fromBytes(*s.html));
            }
        }
        if (!source) return text404();
        auto converted = OfficeConvert::html(*source);
        std::lock_guard hold(s.lock);
        if (s.generation == generation) {
            s.htmlGeneration = generation;
            s.html = converted ? std::optional<QByteArray>(*converted) : std::nullopt;
        }
        if (!converted) return text404();
        return http(200, "text/html; charset=utf-8", fromBytes(*converted));
    }
    if (path == "/info") return http(200, "application/json", infoJSON());
    if (path == "/deck") {
        QByteArray deck;
        std::string mime;
        {
            std::lock_guard hold(s.lock);
            deck = s.deck;
            mime = s.mime;
        }
        if (deck.isEmpty()) return errorReply(404, "deckServer.noDeck");
        return http(200, mime, fromBytes(deck));
    }

    std::string name = path == "/" || path == "/index.html" ? std::string("index.html") : path.substr(1);
    if (name.find("..") != std::string::npos || name.empty()) return text404();
    const auto folder = viewerFolder();
    if (folder.empty()) return errorReply(500, "deckServer.viewerMissing");
    std::error_code ec;
    const auto root = std::filesystem::weakly_canonical(folder, ec);
    const auto file = std::filesystem::weakly_canonical(folder / name, ec);
    const std::string rootText = root.string() + "/";
    if (ec || file.string().compare(0, rootText.size(), rootText) != 0) return text404();
    std::string bytes;
    if (!std::filesystem::is_regular_file(file, ec) || !Paths::readFile(file, bytes, 64u << 20)) return text404();
    return http(200, name == "index.html" ? "text/html; charset=utf-8" : mimeType(name), bytes);
}

} // namespace korvessa
