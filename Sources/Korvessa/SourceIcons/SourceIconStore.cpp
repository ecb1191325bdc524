#include "Korvessa/SourceIcons/SourceIconStore.hpp"

#include "Korvessa/SourceIcons/SourceIconData.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <QUuid>

#include <libheif/heif.h>

#include <poppler-qt6.h>

#include <functional>
#include <random>

namespace fs = std::filesystem;

namespace korvessa {

namespace {

// A decoded picture that can draw itself at any size: vector pictures stay sharp.
struct Picture {
    QSizeF size;
    std::function<void(QPainter&, const QRectF&)> draw;
};

std::optional<Picture> decodeSvg(const QByteArray& bytes) {
    auto renderer = std::make_shared<QSvgRenderer>(bytes);
    if (!renderer->isValid()) return std::nullopt;
    QSizeF size = renderer->viewBoxF().size();
    if (size.isEmpty()) size = renderer->defaultSize();
    return Picture {size, [renderer](QPainter& painter, const QRectF& target) { renderer->render(&painter, target); }};
}

std::optional<Picture> decodePdf(const QByteArray& bytes) {
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(bytes);
    if (!document || document->isLocked() || document->numPages() < 1) return std::nullopt;
    std::unique_ptr<Poppler::Page> page = document->page(0);
    if (!page) return std::nullopt;
    const QSizeF points = page->pageSizeF();
    if (points.isEmpty()) return std::nullopt;
    // Enough resolution for the largest raster we make.
    const double dpi = 72.0 * SourceIconStore::glyphSide / std::max(points.width(), points.height()) * 2;
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    document->setPaperColor(Qt::transparent);
    QImage image = page->renderToImage(dpi, dpi);
    if (image.isNull()) return std::nullopt;
    return Picture {points, [image](QPainter& painter, const QRectF& target) { painter.drawImage(target, image); }};
}

std::optional<Picture> decodeRaster(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return Picture {QSizeF(image.size()), [image](QPainter& painter, const QRectF& target) { painter.drawImage(target, image); }};
}

// HEIC and other HEIF pictures: Qt has no reader for them here, libheif decodes the primary image.
std::optional<Picture> decodeHeif(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    if (heif_check_filetype(data, static_cast<int>(std::min<qsizetype>(bytes.size(), 64))) != heif_filetype_yes_supported)
        return std::nullopt;
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (!context) return std::nullopt;
    if (heif_context_read_from_memory_without_copy(context.get(), data, static_cast<std::size_t>(bytes.size()), nullptr)
            .code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return std::nullopt;
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle, heif_image_handle_release);
    // The file size limit keeps imports small; the picture's own size is checked before decoding.
    const int width = heif_image_handle_get_width(handle.get()), height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || std::int64_t(width) * height > std::int64_t(8192) * 8192) return std::nullopt;
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
    int stride = 0;
    const std::uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!pixels || w <= 0 || h <= 0 || stride < w * 4) return std::nullopt;
    const QImage copy = QImage(pixels, w, h, stride, QImage::Format_RGBA8888).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (copy.isNull()) return std::nullopt;
    return Picture {QSizeF(copy.size()), [copy](QPainter& painter, const QRectF& target) { painter.drawImage(target, copy); }};
}

bool looksLikeSvg(const QByteArray& bytes) {
    const QByteArray head = bytes.left(4096);
    return head.contains("<svg");
}

std::optional<Picture> decodePicture(const QByteArray& bytes) {
    if (bytes.startsWith("%PDF")) return decodePdf(bytes);
    if (looksLikeSvg(bytes))
        if (auto svg = decodeSvg(bytes)) return svg;
    if (auto heif = decodeHeif(bytes)) return heif;
    return decodeRaster(bytes);
}

std::optional<QImage> raster(const Picture& picture, int side) {
    if (!(picture.size.width() > 0) || !(picture.size.height() > 0)) return std::nullopt;
    QImage bitmap(side, side, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull()) return std::nullopt;
    bitmap.fill(Qt::transparent);
    QPainter painter(&bitmap);
    if (!painter.isActive()) return std::nullopt;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(side / picture.size.height(), side / picture.size.width());
    const double w = picture.size.width() * s, h = picture.size.height() * s;
    picture.draw(painter, QRectF((side - w) / 2, (side - h) / 2, w, h));
    painter.end();
    return bitmap;
}

std::uint64_t runSeed() {
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }();
    return seed;
}

// FNV-1a over the bytes, started from this run's seed.
void feed(std::uint64_t& hash, const QByteArray& bytes) {
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
}

} // namespace

SourceIconStore& SourceIconStore::shared() {
    static SourceIconStore store;
    return store;
}

fs::path SourceIconStore::iconFolder() { return Paths::dataDir() / "SourceIcons"; }

SourceIconStore::SourceIconStore() {
    for (const auto& glyph : SourceIconData::all()) {
        builtins_.push_back({glyph.id, QString::fromStdString(SourceIconData::capitalised(SourceIconData::labelWords(glyph.id))),
                             SourceKind::fromRawValue(glyph.kind)});
        svgByID_.emplace(glyph.id, glyph.svg);
    }
    auto& defaults = UserDefaults::standard();
    if (auto stored = defaults.object(choiceKey); stored && stored->is_object()) {
        std::map<std::string, std::string> read;
        bool allText = true;
        for (const auto& [kind, id] : stored->items()) {
            if (!id.is_string()) {
                allText = false;
                break;
            }
            read.emplace(kind, id.get<std::string>());
        }
        if (allText) choices_ = std::move(read);
    }
    if (auto stored = defaults.object(customKey); stored && stored->is_array()) {
        std::vector<CustomIconRecord> read;
        bool valid = true;
        for (const auto& item : *stored) {
            if (!item.is_object() || !item.contains("id") || !item.contains("name") || !item.contains("file") ||
                !item["id"].is_string() || !item["name"].is_string() || !item["file"].is_string()) {
                valid = false;
                break;
            }
            read.push_back({item["id"].get<std::string>(), item["name"].get<std::string>(), item["file"].get<std::string>()});
        }
        if (valid) {
            std::error_code ec;
            for (auto& rec : read) {
                // A record may only name a file inside the icon folder.
                if (!Paths::isBareFileName(rec.file)) continue;
                if (!fs::is_regular_file(fs::symlink_status(iconFolder() / rec.file, ec))) continue;
                customRecords_.push_back(std::move(rec));
            }
        }
    }
}

const CustomIconRecord* SourceIconStore::record(const std::string& id) const {
    for (const auto& rec : customRecords_)
        if (rec.id == id) return &rec;
    return nullptr;
}

bool SourceIconStore::exists(const std::string& id) const { return svgByID_.contains(id) || record(id) != nullptr; }

std::string SourceIconStore::iconID(SourceKind kind) const {
    auto it = choices_.find(std::string(kind.rawValue()));
    if (it != choices_.end() && exists(it->second)) return it->second;
    return std::string(kind.defaultIconID());
}

bool SourceIconStore::isDefault(SourceKind kind) const { return iconID(kind) == kind.defaultIconID(); }

std::vector<SourceIconEntry> SourceIconStore::customIcons() const {
    std::vector<SourceIconEntry> out;
    for (const auto& rec : customRecords_) out.push_back({rec.id, QString::fromStdString(rec.name), std::nullopt});
    return out;
}

std::vector<SourceIconEntry> SourceIconStore::library(SourceKind kind) const {
    std::vector<SourceIconEntry> out;
    for (const auto& entry : builtins_)
        if (entry.kind == kind) out.push_back(entry);
    for (auto& entry : customIcons()) out.push_back(std::move(entry));
    for (const auto& entry : builtins_)
        if (entry.kind != kind) out.push_back(entry);
    return out;
}

void SourceIconStore::saveChoices() {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [kind, id] : choices_) object[kind] = id;
    UserDefaults::standard().set(choiceKey, object);
    NotificationCenter::defaultCenter().post(didChangeNotification);
}

void SourceIconStore::saveCustom() {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& rec : customRecords_) array.push_back({{"id", rec.id}, {"name", rec.name}, {"file", rec.file}});
    UserDefaults::standard().set(customKey, array);
}

void SourceIconStore::choose(const std::string& id, SourceKind kind) {
    if (!exists(id)) return;
    if (id == kind.defaultIconID()) choices_.erase(std::string(kind.rawValue()));
    else choices_[std::string(kind.rawValue())] = id;
    saveChoices();
}

void SourceIconStore::resetAllChoices() {
    choices_.clear();
    saveChoices();
}

void SourceIconStore::resetChoice(SourceKind kind) {
    choices_.erase(std::string(kind.rawValue()));
    saveChoices();
}

void SourceIconStore::removeCustom(const std::string& id) {
    auto it = std::find_if(customRecords_.begin(), customRecords_.end(), [&](const auto& rec) { return rec.id == id; });
    if (it == customRecords_.end()) return;
    std::error_code ec;
    if (Paths::isBareFileName(it->file)) fs::remove(iconFolder() / it->file, ec);
    customRecords_.erase(it);
    std::erase_if(choices_, [&](const auto& item) { return item.second == id; });
    masks_.erase(id);
    const std::string prefix = id + "|";
    std::erase_if(tinted_, [&](const auto& item) { return item.first.starts_with(prefix); });
    saveCustom();
    saveChoices();
}

SourceIconEntry SourceIconStore::addCustom(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (!ec && size > maxImportBytes) throw SourceIconImportError(SourceIconImportError::tooLarge, "file too large");
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly)) throw SourceIconImportError(SourceIconImportError::fileSystem, "cannot read the file");
    const QByteArray bytes = in.read(static_cast<qint64>(maxImportBytes) + 1);
    if (static_cast<std::uintmax_t>(bytes.size()) > maxImportBytes)
        throw SourceIconImportError(SourceIconImportError::tooLarge, "file too large");
    if (!decodePicture(bytes)) throw SourceIconImportError(SourceIconImportError::unreadable, "not a picture");

    const fs::path folder = iconFolder();
    if (!Paths::ensureDirectory(folder))
        throw SourceIconImportError(SourceIconImportError::fileSystem, "cannot create " + folder.string());
    const std::string id = "custom." + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    const QFileInfo info(QString::fromStdString(file.string()));
    std::string extension = info.suffix().toLower().toStdString();
    if (extension.empty()) extension = "png";
    const std::string fileName = id + "." + extension;
    if (!Paths::isBareFileName(fileName))
        throw SourceIconImportError(SourceIconImportError::fileSystem, "unusable file name");
    if (!Paths::writeFileAtomically(folder / fileName, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))))
        throw SourceIconImportError(SourceIconImportError::fileSystem, "cannot copy into " + folder.string());
    const std::string name = info.completeBaseName().toStdString();
    customRecords_.push_back({id, name, fileName});
    saveCustom();
    return {id, QString::fromStdString(name), std::nullopt};
}

std::optional<SourceIconStore::Glyph> SourceIconStore::glyph(const std::string& id) {
    if (auto cached = masks_.find(id); cached != masks_.end()) return cached->second;
    std::optional<Picture> picture;
    if (auto svg = svgByID_.find(id); svg != svgByID_.end()) {
        picture = decodeSvg(QByteArray::fromStdString(svg->second));
    } else if (const CustomIconRecord* rec = record(id); rec && Paths::isBareFileName(rec->file)) {
        std::string bytes;
        if (Paths::readFile(iconFolder() / rec->file, bytes, maxImportBytes + 1))
            picture = decodePicture(QByteArray::fromStdString(bytes));
    }
    if (!picture) return std::nullopt;
    auto bitmap = raster(*picture, glyphSide);
    if (!bitmap) return std::nullopt;
    Glyph made {*bitmap, id.starts_with("custom.") && isColorful(*bitmap)};
    masks_.emplace(id, made);
    return made;
}

bool SourceIconStore::isColorful(const QImage& raster) {
    if (raster.height() <= 0) return false;
    int opaque = 0, colorful = 0;
    for (int y = 0; y < raster.height(); y += 4) {
        for (int x = 0; x < raster.width(); x += 4) {
            const QColor c = raster.pixelColor(x, y);
            if (!c.isValid() || c.alphaF() <= 0.5f) continue;
            ++opaque;
            const float r = c.redF(), g = c.greenF(), b = c.blueF();
            if (std::max({r, g, b}) - std::min({r, g, b}) > 0.2f) ++colorful;
        }
    }
    return opaque > 0 && static_cast<double>(colorful) / opaque > 0.25;
}

QString SourceIconStore::hexKey(const QColor& color) {
    const QColor rgb = color.toRgb();
    auto part = [](float v) { return static_cast<int>(v * 255.0f); };
    return QString::asprintf("%02x%02x%02x", part(rgb.redF()), part(rgb.greenF()), part(rgb.blueF()));
}

std::optional<QImage> SourceIconStore::image(const std::string& id, const QColor& ink) {
    auto g = glyph(id);
    if (!g) return std::nullopt;
    if (g->colorful) return g->image;
    const std::string key = id + "|" + (ink.isValid() ? hexKey(ink).toStdString() : std::string("x"));
    if (auto cached = tinted_.find(key); cached != tinted_.end()) return cached->second;
    QImage tinted = g->image.copy();
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), ink);
    painter.end();
    tinted_.emplace(key, tinted);
    return tinted;
}

std::optional<QByteArray> SourceIconStore::remotePayload() {
    nlohmann::json icons = nlohmann::json::object();
    std::uint64_t hash = runSeed() ^ 0xcbf29ce484222325ull;
    for (SourceKind kind : SourceKind::allCases()) {
        auto g = glyph(iconID(kind));
        if (!g) continue;
        QImage small(payloadSide, payloadSide, QImage::Format_ARGB32_Premultiplied);
        if (small.isNull()) continue;
        small.fill(Qt::transparent);
        QPainter painter(&small);
        if (!painter.isActive()) continue;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, payloadSide, payloadSide), g->image);
        painter.end();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!small.convertToFormat(QImage::Format_RGBA8888).save(&buffer, "PNG")) continue;
        icons[std::string(kind.payloadName())] = {{"png", png.toBase64().toStdString()}, {"mono", !g->colorful}};
        feed(hash, png);
    }
    if (icons.empty()) return std::nullopt;
    nlohmann::json document = {{"rev", static_cast<std::int64_t>(hash)}, {"icons", icons}};
    return QByteArray::fromStdString(document.dump());
}

} // namespace korvessa
