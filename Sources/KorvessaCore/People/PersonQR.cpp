/*
 * Turns an address into a QR picture in the graphics folder and hands back its file name. The
 * address is derived from the person or link, then hashed into a name; a file of that name ends
 * the work early, otherwise the code is encoded, enlarged onto a white canvas, written and made
 * known to the store. No state is kept here: the folder itself is the cache.
 */
#include "KorvessaCore/People/PersonQR.hpp"

#include <cstdio>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <qrencode.h>

#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "Platform/Paths.hpp"

namespace korvessa::PersonQR {

std::string assetName(std::string_view text) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(PersonText::fnv1a64(text)));
    return std::string("qr-") + hex + ".png";
}

namespace {

// The code at one pixel per module, black on white, without a quiet zone.
std::optional<QImage> modules(std::string_view text) {
    const std::string message(text);
    // Version 0 lets the library pick the smallest code that holds the bytes; null comes back when
    // it cannot, for instance when the text is too long.
    QRcode* code = QRcode_encodeData(static_cast<int>(message.size()), reinterpret_cast<const unsigned char*>(message.data()),
                                     0, QR_ECLEVEL_M);
    if (!code) return std::nullopt;
    QImage picture(code->width, code->width, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    // The lowest bit of a module's byte is its colour, 1 for black; the other bits describe its
    // role and are masked off.
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1) picture.setPixel(x, y, qRgb(0, 0, 0));
    QRcode_free(code);
    return picture;
}

} // namespace

std::optional<std::string> asset(ShowGraphicsStore& store, std::string_view text) {
    auto name = assetName(text);
    if (store.fileExists(name)) return name;
    auto code = modules(text);
    if (!code) return std::nullopt;
    QImage canvas(640, 640, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // 56 pixels of white remain on each side (640 - 2 * 56 = 528). A code 33 modules wide gets
        // 16 pixels per module; one of 25 gets 21.12, and with smoothing off its modules keep hard
        // edges at 21 or 22 pixels.
        painter.drawImage(QRect(56, 56, 528, 528), *code);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(canvas)) return std::nullopt;
    Paths::ensureDirectory(store.graphicsFolder());
    // Written under a temporary name and renamed in, so a reader never sees half a picture.
    if (!Paths::writeFileAtomically(store.graphicsFolder() / name, std::string_view(bytes.constData(), bytes.size())))
        return std::nullopt;
    store.rememberAsset(name, true);
    return name;
}

std::optional<std::string> ownAddress(const Person& person) {
    if (!person.showQR) return std::nullopt;
    return PersonLink::webAddress(person.website);
}

// What was typed wins when it already reads as a web address. Otherwise a known kind builds the
// profile address from the handle, less one leading "@": "@ana" is looked up as "ana". A custom
// link has no such pattern and gets no code.
std::optional<std::string> linkAddress(const PersonLink& link) {
    if (!link.showQR) return std::nullopt;
    auto value = PersonText::trimmed(link.value);
    if (value.empty()) return std::nullopt;
    if (auto address = PersonLink::webAddress(value)) return address;
    if (link.kind == LinkKind::custom) return std::nullopt;
    if (!value.empty() && value.front() == '@') value.erase(0, 1);
    return PersonLink::webAddress(LinkKinds::address(link.kind, value));
}

// A code that cannot be made is left out and the others go on; links with the same address share
// one file.
Assets assets(ShowGraphicsStore& store, const Person& person) {
    Assets result;
    if (auto address = ownAddress(person)) result.own = asset(store, *address);
    for (const auto& link : person.links)
        if (auto address = linkAddress(link))
            if (auto name = asset(store, *address)) result.links[link.id] = *name;
    return result;
}

} // namespace korvessa::PersonQR
