#include "KorvessaCore/Portrait/PortraitCatalog.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/InstallPlace.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SystemLog.hpp"

#include <QImageReader>
#include <QPainter>
#include <QUuid>

#include <algorithm>
#include <mutex>

#ifndef KORVESSA_PORTRAIT_DEMOS_DIR
#define KORVESSA_PORTRAIT_DEMOS_DIR ""
#endif

namespace korvessa {
namespace {

struct Demo {
    const char* id;
    const char* key;
    const char* file;
};
constexpr Demo demos[] = {
    {"demo-a", "look.portrait.demoA", "demo-a.jpg"},
    {"demo-b", "look.portrait.demoB", "demo-b.jpg"},
    {"demo-c", "look.portrait.demoC", "demo-c.jpg"},
};

std::mutex overrideLock;
std::filesystem::path portraitsOverride, demosOverride;

std::filesystem::path demoFolder() {
    {
        std::lock_guard hold(overrideLock);
        if (!demosOverride.empty()) return demosOverride;
    }
    const auto prefix = InstallPlace::prefix();
    if (!prefix.empty()) return prefix / "share" / "korvessa" / "Portraits";
    return KORVESSA_PORTRAIT_DEMOS_DIR;
}

bool hidden(const std::filesystem::path& p) { return p.filename().string().starts_with("."); }

} // namespace

void PortraitCatalog::setFoldersForTesting(std::filesystem::path portraits, std::filesystem::path demoPictures) {
    std::lock_guard hold(overrideLock);
    portraitsOverride = std::move(portraits);
    demosOverride = std::move(demoPictures);
}

std::filesystem::path PortraitCatalog::portraitsDirectory() {
    std::filesystem::path folder;
    {
        std::lock_guard hold(overrideLock);
        folder = portraitsOverride;
    }
    if (folder.empty()) folder = Paths::dataDir() / "Portraits";
    Paths::ensureDirectory(folder);
    seedIfNeeded(folder);
    return folder;
}

void PortraitCatalog::seedIfNeeded(const std::filesystem::path& folder) {
    // Only the pictures the studio ships are copied in; no other place is searched.
    const auto source = demoFolder();
    std::error_code ec;
    for (const auto& demo : demos) {
        const auto target = folder / demo.file;
        if (std::filesystem::exists(target, ec) || source.empty()) continue;
        const auto from = source / demo.file;
        if (std::filesystem::is_regular_file(from, ec)) std::filesystem::copy_file(from, target, ec);
    }
}

void PortraitCatalog::notify() {
    DispatchQueue::main().async([] { NotificationCenter::defaultCenter().post(didChangeNotification); });
}

std::vector<PortraitCatalog::Preset> PortraitCatalog::presets() {
    const auto folder = portraitsDirectory();
    std::vector<Preset> out;
    std::error_code ec;
    for (const auto& demo : demos) {
        const auto path = folder / demo.file;
        if (std::filesystem::is_regular_file(path, ec)) out.push_back({demo.id, L10n::t(demo.key), path.string()});
    }
    return out;
}

std::vector<PortraitCatalog::Preset> PortraitCatalog::userPortraits() {
    const auto folder = portraitsDirectory();
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (hidden(it->path()) || !name.starts_with("user-")) continue;
        files.push_back(it->path());
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    std::vector<Preset> out;
    for (const auto& file : files) {
        const std::string id = file.stem().string();
        std::string name = id.substr(5);
        out.push_back({id, name.empty() ? id : name, file.string()});
    }
    return out;
}

std::optional<std::filesystem::path> PortraitCatalog::importUserPortrait(const std::filesystem::path& file) {
    const auto folder = portraitsDirectory();
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    const auto target = folder / ("user-" + uuid.substr(0, 8) + "." + extension);
    std::error_code ec;
    if (std::filesystem::exists(target, ec) && !std::filesystem::remove(target, ec)) {
        SystemLog::warning("[PortraitCatalog] import failed: " + ec.message());
        return std::nullopt;
    }
    if (!std::filesystem::copy_file(file, target, ec)) {
        SystemLog::warning("[PortraitCatalog] import failed: " + ec.message());
        return std::nullopt;
    }
    notify();
    return target;
}

void PortraitCatalog::removeUserPortrait(const std::string& id) {
    if (!id.starts_with("user-")) return;
    const auto folder = portraitsDirectory();
    std::vector<std::filesystem::path> doomed;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().stem().string() == id) doomed.push_back(it->path());
    for (const auto& path : doomed) std::filesystem::remove(path, ec);
    notify();
}

std::optional<QImage> PortraitCatalog::thumbnail(const std::filesystem::path& file, int side) {
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAutoTransform(true);
    const QImage picture = reader.read();
    if (picture.isNull() || side <= 0) return std::nullopt;
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::black);
    const double w = picture.width(), h = picture.height();
    if (w > 0 && h > 0) {
        const double k = std::max(side / w, side / h);
        QPainter painter(&out);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QRectF((side - w * k) / 2, (side - h * k) / 2, w * k, h * k), picture);
    }
    return out;
}

} // namespace korvessa
