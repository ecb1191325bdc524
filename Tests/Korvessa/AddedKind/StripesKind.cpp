#include "StripesKind.hpp"

#include "Platform/HostClock.hpp"

namespace korvessa::test {

std::shared_ptr<LatestPicture> stripesSource() {
    PixelBuffer picture = PixelBuffer::create(64, 64, PixelFormat::bgra);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = picture.plane(0).data() + y * picture.bytesPerRow(0) + x * 4;
            p[0] = 0, p[1] = x < 32 ? 255 : 0, p[2] = x < 32 ? 0 : 255, p[3] = 255;
        }
    auto source = std::make_shared<LatestPicture>();
    source->publish(picture, HostClock::nowSeconds());
    return source;
}

StageFill installStripes(PictureSources& pictures, const std::string& id) {
    pictures.describe(StripesKind::name, std::make_shared<StripesKind>());
    const StageFill fill = *StageFill::open(StripesKind::name, id);
    pictures.add(fill.token(), stripesSource());
    return fill;
}

void removeStripes(PictureSources& pictures, const std::string& id) {
    if (const auto fill = StageFill::open(StripesKind::name, id)) pictures.remove(fill->token());
    pictures.describe(StripesKind::name, nullptr);
}

} // namespace korvessa::test
