#include "Korvessa/Decks/SlideMedia.hpp"

#include "Platform/Paths.hpp"
#include "Platform/UniqueFd.hpp"
#include "Sorrelin/Core/PPTXDocument.hpp"
#include "Sorrelin/Core/Slide.hpp"

#include <QCryptographicHash>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>

namespace korvessa::SlideMedia {

namespace {

std::mutex folderLock;
// One extraction at a time: two canvases of a deck ask for the same part from their own threads.
std::mutex extractionLock;
std::filesystem::path folderOverride;
std::map<std::string, std::filesystem::path> extracted; // deck path "|" part path

// The value of `name="..."` inside `window`, or none.
std::optional<QString> attribute(QStringView window, const QString& name) {
    const QString marker = name + QStringLiteral("=\"");
    const auto at = window.indexOf(marker);
    if (at < 0) return std::nullopt;
    const auto start = at + marker.size();
    const auto end = window.indexOf(QLatin1Char('"'), start);
    if (end < 0) return std::nullopt;
    return window.mid(start, end - start).toString();
}

std::optional<QRectF> position(QStringView window) {
    const auto off = window.indexOf(QLatin1String("<a:off "));
    if (off < 0) return std::nullopt;
    const auto ext = window.indexOf(QLatin1String("<a:ext "), off);
    if (ext < 0) return std::nullopt;
    const QStringView offText = window.mid(off, ext - off), extText = window.mid(ext);
    auto number = [](std::optional<QString> text) -> std::optional<double> {
        if (!text) return std::nullopt;
        bool ok = false;
        const double value = text->toDouble(&ok);
        if (!ok) return std::nullopt;
        return value;
    };
    const auto x = number(attribute(offText, "x")), y = number(attribute(offText, "y"));
    const auto cx = number(attribute(extText, "cx")), cy = number(attribute(extText, "cy"));
    if (!x || !y || !cx || !cy || *cx <= 0 || *cy <= 0) return std::nullopt;
    return QRectF(*x / 12700.0, *y / 12700.0, *cx / 12700.0, *cy / 12700.0);
}

enum class Order { linkFirst, embedFirst };

std::vector<Clip> find(const QString& xml, const QString& marker, int span, Order order, bool positioned,
                       const std::function<bool(const QString&)>& accept = {},
                       const std::function<void(Clip&, qsizetype at)>& found = {}) {
    std::vector<Clip> clips;
    qsizetype from = 0;
    while (true) {
        const auto at = xml.indexOf(marker, from);
        if (at < 0) break;
        from = at + marker.size();
        const QStringView window = QStringView(xml).mid(at, span);
        const auto link = attribute(window, "r:link"), embed = attribute(window, "r:embed");
        const auto id = order == Order::linkFirst ? (link ? link : embed) : (embed ? embed : link);
        if (!id) continue;
        if (accept && !accept(*id)) continue;
        Clip clip {*id, QRectF()};
        if (positioned) {
            auto frame = position(window);
            if (!frame) continue;
            clip.frame = *frame;
        }
        if (found) found(clip, at);
        clips.push_back(clip);
    }
    return clips;
}

QString slideText(const sorrelin::Slide& slide) {
    if (!slide.rawXMLData) return {};
    const QString text = QString::fromUtf8(*slide.rawXMLData);
    if (text.toUtf8() != *slide.rawXMLData) return {};
    return text;
}

std::string safeName(const QString& text) {
    std::string out;
    for (QChar c : text) out += (c.isLetterOrNumber() && c.unicode() < 128) || c == '.' || c == '-' || c == '_' ? char(c.unicode()) : '_';
    return out;
}

// Whether an item whose place is written after `from` (drawn later, so above) overlaps `frame`.
// Every later offset counts, a group's too: an overlap is never missed for a nested item.
bool coveredAfter(const QString& xml, qsizetype from, const QRectF& frame) {
    for (auto at = xml.indexOf(QLatin1String("<a:off "), from); at >= 0; at = xml.indexOf(QLatin1String("<a:off "), at + 1)) {
        const auto place = position(QStringView(xml).mid(at, 400));
        if (place && place->intersected(frame).width() > 0.01 && place->intersected(frame).height() > 0.01) return true;
    }
    return false;
}

} // namespace

std::vector<Clip> videoClips(const QString& xml) {
    return find(xml, "a:videoFile", 3000, Order::linkFirst, true, {}, [&](Clip& clip, qsizetype at) {
        // The clip's own element ends before anything drawn above it.
        const auto end = xml.indexOf(QLatin1String("</p:pic>"), at);
        clip.covered = coveredAfter(xml, end < 0 ? at : end, clip.frame);
    });
}

std::vector<Clip> audioClips(const QString& xml) {
    std::vector<Clip> unique;
    for (const auto& clip : find(xml, "a:audioFile", 3000, Order::linkFirst, false)) {
        bool seen = false;
        for (const auto& u : unique) seen = seen || u.relationshipID == clip.relationshipID;
        if (!seen) unique.push_back(clip);
    }
    return unique;
}

std::vector<Clip> gifClips(const QString& xml, const std::vector<std::pair<QString, QString>>& relationships) {
    return find(xml, "a:blip", 8000, Order::embedFirst, true, [&](const QString& id) {
        for (const auto& [rid, target] : relationships)
            if (rid == id) return target.toLower().endsWith(QLatin1String(".gif"));
        return false;
    });
}

std::vector<Clip> videoClips(const sorrelin::Slide& slide) { return videoClips(slideText(slide)); }
std::vector<Clip> audioClips(const sorrelin::Slide& slide) { return audioClips(slideText(slide)); }
std::vector<Clip> gifClips(const sorrelin::Slide& slide) {
    std::vector<std::pair<QString, QString>> rels;
    for (const auto& r : slide.relationships) rels.emplace_back(r.id, r.target);
    return gifClips(slideText(slide), rels);
}

QString zipPath(const QString& target) {
    QStringList parts {QStringLiteral("ppt"), QStringLiteral("slides")};
    for (const QString& piece : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("..")) {
            if (!parts.isEmpty()) parts.removeLast();
        } else if (piece != QLatin1String(".")) {
            parts << piece;
        }
    }
    return parts.join(QLatin1Char('/'));
}

std::filesystem::path folder() {
    std::lock_guard hold(folderLock);
    if (!folderOverride.empty()) return folderOverride;
    return Paths::cacheDir() / "deck-media";
}

void setFolder(std::filesystem::path value) {
    std::lock_guard hold(folderLock);
    folderOverride = std::move(value);
    extracted.clear();
}

std::optional<std::filesystem::path> mediaFile(const QString& relationshipID, const sorrelin::Slide& slide,
                                               const std::filesystem::path& deck, const sorrelin::PPTXDocument& document) {
    const sorrelin::Relationship* rel = nullptr;
    for (const auto& r : slide.relationships)
        if (r.id == relationshipID) rel = &r;
    if (!rel || !document.archive()) return std::nullopt;
    const QString part = zipPath(rel->target);
    // The part's checksum is in the key: a deck saved again with other media under the same
    // names gets its new clips, while an unchanged deck reuses what it extracted before.
    const auto checksum = document.archive()->entryChecksum(part);
    const std::string key = deck.string() + "|" + part.toStdString() + "|" + std::to_string(checksum.value_or(0));
    const auto dir = folder();
    {
        std::lock_guard hold(folderLock);
        auto hit = extracted.find(key);
        std::error_code ec;
        if (hit != extracted.end() && std::filesystem::is_regular_file(hit->second, ec)) return hit->second;
    }
    if (!document.archive()->contains(part)) return std::nullopt;
    std::lock_guard extracting(extractionLock);
    // Private folder: created 0700 and refused when it is not ours or is reachable by others.
    ::mkdir(dir.parent_path().c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077))
        return std::nullopt;
    // One name per deck path, part and contents: the deck's name for reading, a digest of the
    // full key so two decks of the same name never share a file.
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256).toHex().left(16);
    const QString base = QString::fromStdString(deck.stem().string());
    const QString last = part.section(QLatin1Char('/'), -1);
    const auto file = dir / (safeName(base) + "-" + digest.toStdString() + "-" + safeName(last));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        const auto temporary = dir / (file.filename().string() + ".part");
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) return std::nullopt;
        bool ok = true;
        auto failed = document.archive()->extract(part, [&](std::span<const char> chunk) {
            if (ok && ::write(fd.get(), chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) ok = false;
        }, sorrelin::ZipArchive::kMediaLimit);
        fd.reset();
        if (failed || !ok || ::rename(temporary.c_str(), file.c_str()) != 0) {
            ::unlink(temporary.c_str());
            return std::nullopt;
        }
    }
    std::lock_guard hold(folderLock);
    extracted[key] = file;
    return file;
}

} // namespace korvessa::SlideMedia
