#include "KorvessaCore/Album/AlbumExif.hpp"

#include <exiv2/exiv2.hpp>

#include <mutex>

namespace korvessa {

std::optional<PictureExif> readPictureExif(const std::string& path) {
    // exiv2's XMP toolkit must be set up once before threads read pictures at the same time.
    static std::once_flag xmp;
    std::call_once(xmp, [] { Exiv2::XmpParser::initialize(); });
    try {
        auto image = Exiv2::ImageFactory::open(path);
        if (!image.get()) return std::nullopt;
        image->readMetadata();
        PictureExif out;
        out.width = image->pixelWidth();
        out.height = image->pixelHeight();
        const Exiv2::ExifData& exif = image->exifData();
        for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized", "Exif.Image.DateTime"}) {
            const auto it = exif.findKey(Exiv2::ExifKey(key));
            if (it != exif.end() && it->typeId() == Exiv2::asciiString) {
                out.date = it->toString();
                break;
            }
        }
        return out;
    } catch (const Exiv2::AnyError&) {
        return std::nullopt;  // not a picture exiv2 knows, or unreadable
    }
}

} // namespace korvessa
