/*
 * Recognises HEIF stills by their first bytes, reads their size without decoding, and decodes them
 * into a QImage. The size and the decoding share one path that opens the file and takes the handle
 * of its primary image; the recognition reads the file by itself. Failures come back as false,
 * nullopt or a null image.
 */
#include "KorvessaCore/Media/HeifPicture.hpp"

#include <libheif/heif.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>

namespace korvessa::HeifPicture {

namespace {

using Context = std::unique_ptr<heif_context, decltype(&heif_context_free)>;
using Handle = std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)>;
using Image = std::unique_ptr<heif_image, decltype(&heif_image_release)>;

// The order of the members matters: they are destroyed in reverse, so the handle is released
// before the context it came from.
struct Primary {
    Context context {nullptr, heif_context_free};
    Handle handle {nullptr, heif_image_handle_release};
};

std::optional<Primary> primary(const std::string& path) {
    Primary opened;
    opened.context.reset(heif_context_alloc());
    if (!opened.context || heif_context_read_from_file(opened.context.get(), path.c_str(), nullptr).code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(opened.context.get(), &handle).code != heif_error_Ok) return std::nullopt;
    // Ownership is taken only after success; on the earlier returns the context frees itself.
    opened.handle.reset(handle);
    return opened;
}

} // namespace

bool is(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::uint8_t head[64];
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const auto length = static_cast<int>(in.gcount());
    // A file that cannot be opened gives a length of 0 and ends here too, as does one too short
    // for the type box at its start.
    if (length < 12) return false;
    // AVIF and the sequences share the container but are not these stills.
    const char* type = heif_get_file_mime_type(head, length);
    return type && (std::strcmp(type, "image/heic") == 0 || std::strcmp(type, "image/heif") == 0);
}

std::optional<QSize> size(const std::string& path) {
    const auto opened = primary(path);
    if (!opened) return std::nullopt;
    const QSize found(heif_image_handle_get_width(opened->handle.get()), heif_image_handle_get_height(opened->handle.get()));
    if (found.isEmpty()) return std::nullopt;
    return found;
}

QImage read(const std::string& path, long long maxPixels) {
    const auto opened = primary(path);
    if (!opened) return {};
    // The header's size is checked before anything is decoded.
    const int width = heif_image_handle_get_width(opened->handle.get());
    const int height = heif_image_handle_get_height(opened->handle.get());
    // The product is taken in 64 bits: 50000 x 50000 is 2.5 billion, which would overflow an int
    // and could slip under maxPixels.
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > maxPixels) return {};
    heif_image* decoded = nullptr;
    if (heif_decode_image(opened->handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok)
        return {};
    // From here the decoded image is released on every return.
    const Image image(decoded, heif_image_release);
    int stride = 0;
    const std::uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    // The row length libheif reports may include padding but must hold four bytes a pixel: a width
    // of 1000 needs at least 4000, or QImage would read past the rows.
    if (!pixels || w <= 0 || h <= 0 || stride < w * 4) return {};
    // A copy: the decoded planes go with the image.
    return QImage(pixels, w, h, stride, QImage::Format_RGBA8888).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace korvessa::HeifPicture
