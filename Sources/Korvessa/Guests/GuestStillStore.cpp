/*
 * Keeps stills in a map and as JPEG files, and turns still files into pictures for the compositor.
 * A lookup tries the map first, then reads and decodes the file outside the lock and stores the
 * result in the map. Decoding tries libheif, then Qt's readers, so both the store and a picked
 * file go through the same path.
 */
#include "Korvessa/Guests/GuestStillStore.hpp"

#include "KorvessaCore/Picture/PictureSource.hpp"
#include "Platform/Paths.hpp"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <libheif/heif.h>

#include <cmath>
#include <memory>

namespace korvessa {

namespace {

// 64 MiB, the most image() reads from a stored file.
constexpr std::size_t kFileLimit = 64u << 20;

std::optional<QImage> decodeHeif(const std::string& bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (heif_check_filetype(data, static_cast<int>(std::min<std::size_t>(bytes.size(), 64))) != heif_filetype_yes_supported)
        return std::nullopt;
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    // The context reads the bytes in place, so they must outlive it. Here the caller's string
    // does.
    if (!context || heif_context_read_from_memory_without_copy(context.get(), data, bytes.size(), nullptr).code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return std::nullopt;
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle, heif_image_handle_release);
    // The picture's own size is checked before anything is decoded.
    const int width = heif_image_handle_get_width(handle.get()), height = heif_image_handle_get_height(handle.get());
    // The product is taken in 64 bits so large sides cannot overflow. The limit is on area, not on
    // a side: 16384 by 4096 gives exactly 67108864 pixels and still passes.
    if (width <= 0 || height <= 0 || std::int64_t(width) * height > std::int64_t(8192) * 8192) return std::nullopt;
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
    int stride = 0;
    const std::uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    // Rows may be padded beyond four bytes per pixel, but a shorter stride would make QImage read
    // past a row.
    if (!pixels || w <= 0 || h <= 0 || stride < w * 4) return std::nullopt;
    // The first QImage merely wraps libheif's plane. Converting to another format makes a copy
    // that survives the release of the image.
    QImage copy = QImage(pixels, w, h, stride, QImage::Format_RGBA8888).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (copy.isNull()) return std::nullopt;
    return copy;
}

std::filesystem::path defaultDirectory() {
    const auto data = Paths::dataDir();
    if (data.empty()) return {};
    const auto folder = data / "GuestStills";
    Paths::ensureDirectory(folder);
    return folder;
}

} // namespace

GuestStillStore& GuestStillStore::shared() {
    static GuestStillStore store(defaultDirectory());
    return store;
}

GuestStillStore::GuestStillStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

// Hex keeps separators and other special characters out of the name, and keeps "Ana" and "ana"
// apart where the file system ignores case. Two digits per byte plus the extension let keys up to
// 125 bytes through (254 characters), while 126 bytes give 256 and no file.
std::optional<std::filesystem::path> GuestStillStore::file(const std::string& key) const {
    if (directory_.empty() || key.empty()) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    // Unsigned, so bytes above 127 index the digit table with 0 to 15 instead of a negative
    // number.
    for (unsigned char c : key) {
        name += kHex[c >> 4];
        name += kHex[c & 15];
    }
    // Longer keys would pass the file system's name limit: such a guest keeps its still in memory.
    if (name.size() + 4 > 255) return std::nullopt;
    return directory_ / (name + ".jpg");
}

void GuestStillStore::save(const QImage& picture, const std::string& key) {
    if (key.empty() || picture.isNull()) return;
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(88);
    // JPEG has no alpha channel. If encoding fails, neither the file nor the map changes.
    if (!writer.write(picture.hasAlphaChannel() ? picture.convertToFormat(QImage::Format_RGB32) : picture)) return;
    if (const auto path = file(key)) Paths::writeFileAtomically(*path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    std::lock_guard hold(lock_);
    // The map gets the picture as given, even when there is no path or the write failed. After a
    // restart the JPEG copy is what comes back.
    cache_[key] = picture;
}

std::optional<QImage> GuestStillStore::image(const std::string& key) {
    if (key.empty()) return std::nullopt;
    {
        std::lock_guard hold(lock_);
        if (const auto it = cache_.find(key); it != cache_.end()) return it->second;
    }
    const auto path = file(key);
    std::string bytes;
    // A miss is not remembered, so the next call looks at the disk again.
    if (!path || !Paths::readFile(*path, bytes, kFileLimit)) return std::nullopt;
    auto picture = GuestStillImage::decode(bytes);
    if (!picture) return std::nullopt;
    std::lock_guard hold(lock_);
    cache_[key] = *picture;
    return picture;
}

void GuestStillStore::remove(const std::string& key) {
    if (key.empty()) return;
    {
        std::lock_guard hold(lock_);
        cache_.erase(key);
    }
    if (const auto path = file(key)) {
        // The error_code overload keeps a missing file from throwing.
        std::error_code ignored;
        std::filesystem::remove(*path, ignored);
    }
}

namespace GuestStillImage {

// A 4000 by 3000 picture with maxEdge 1920 has scale 0.48 and becomes 1920 by 1440. One of 1001 by
// 667 keeps scale 1 and becomes 1000 by 666.
std::optional<Size> fittedSize(int width, int height, int maxEdge) {
    if (width < 2 || height < 2) return std::nullopt;
    const double s = std::min(1.0, static_cast<double>(maxEdge) / std::max(width, height));
    const auto even = [](double side) {
        const auto n = static_cast<long long>(std::round(side));
        // Odd sides go down by one, and very thin pictures stop at 2 instead of reaching 0.
        return n <= 2 ? 2 : static_cast<int>(n - (n % 2));
    };
    return Size {even(s * width), even(s * height)};
}

PixelBuffer buffer(const QImage& picture, int maxEdge) {
    const auto size = fittedSize(picture.width(), picture.height(), maxEdge);
    if (!size) return {};
    return pixelBufferFromImage(picture.scaled(size->width, size->height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

std::optional<QImage> decode(const std::string& bytes) {
    if (bytes.empty()) return std::nullopt;
    if (auto heif = decodeHeif(bytes)) return heif;
    // Wraps the string without copying, so the bytes must stay in place until the reader is done.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer in(&data);
    in.open(QIODevice::ReadOnly);
    QImageReader reader(&in);
    reader.setAutoTransform(true);
    QImage picture = reader.read();
    if (picture.isNull()) return std::nullopt;
    return picture;
}

std::optional<QImage> read(const std::filesystem::path& file) {
    std::string bytes;
    if (!Paths::readFile(file, bytes)) return std::nullopt;
    return decode(bytes);
}

} // namespace GuestStillImage

} // namespace korvessa
