#pragma once
// Office documents to HTML through LibreOffice without a window: a private profile and work
// folder per conversion (removed on every way out) and a time limit, so a broken or hostile
// document cannot hang the studio or touch the user's own office settings.

#include "Platform/Expected.hpp"

#include <QByteArray>

#include <chrono>
#include <filesystem>
#include <string>

namespace korvessa::OfficeConvert {

// The converted bytes; "deck.unreadable" when the converter fails, times out or writes nothing.
Expected<QByteArray> convert(const std::filesystem::path& file, const std::string& format,
                             std::chrono::seconds limit = std::chrono::seconds(120));
// UTF-8 HTML with the viewer's style block before its head end tag (or in front).
Expected<QByteArray> html(const std::filesystem::path& file);
// The style block, and putting it into a page.
const std::string& styleBlock();
QByteArray withStyle(const QByteArray& html);

} // namespace korvessa::OfficeConvert
