/*
 * Copies, cuts and pastes boxes and graphic layers within the editor, and takes in pictures from
 * the system clipboard. A copy stores whole values in the static `clip_`, shared by every
 * instance, and then puts a marker text on the system clipboard. A cut is that copy followed by
 * removal. A paste uses clipboard ownership to decide whether `clip_` or the system clipboard is
 * tried first. Pasted boxes and layers get new ids, and without a desk nothing is pasted.
 */
#include "Korvessa/SceneEditor/EditorClipboard.hpp"

#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/Scene/ShowContainers.hpp"
#include "KorvessaCore/Scene/Uuid.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UniqueFd.hpp"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace korvessa {

// Holds values, not references, and stays set until the next copy, so a paste can be repeated and
// still works after the copied item is gone.
std::optional<EditorClipboard::Clip> EditorClipboard::clip_;

namespace {

QClipboard* board() { return QGuiApplication::clipboard(); }

// Remote URLs and files that are not pictures are dropped from a mixed list. An empty result sends
// `pasteFromBoard` on to raw image data.
std::vector<std::filesystem::path> pictureFiles(const QMimeData* data) {
    std::vector<std::filesystem::path> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) {
            const std::filesystem::path file = url.toLocalFile().toStdString();
            if (GraphicsDesk::isPicture(file)) files.push_back(file);
        }
    return files;
}

// PNG or TIFF image data, decoded.
QImage pastedImage(const QMimeData* data) {
    if (!data) return {};
    // PNG is tried first; if it is offered but does not decode, the loop goes on to TIFF.
    for (const char* type : {"image/png", "image/tiff"})
        if (data->hasFormat(QString::fromLatin1(type))) {
            QImage image;
            if (image.loadFromData(data->data(QString::fromLatin1(type)))) return image;
        }
    return {};
}

// A new private file "Pasted XXXXXX.png" (mode 0600, never an existing file or a link).
std::optional<std::filesystem::path> writePasted(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encoding happens in memory, before any file exists, so a failed encode leaves nothing on
    // disk.
    if (!image.save(&buffer, "PNG") || png.isEmpty()) return std::nullopt;
    const std::filesystem::path folder = EditorClipboard::pasteFolder();
    if (folder.empty()) return std::nullopt;
    // O_EXCL makes a name clash fail with EEXIST. Only that error earns another random name, up to
    // eight tries; any other ends the paste.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::filesystem::path file = folder / ("Pasted " + makeUUIDString().substr(0, 6) + ".png");
        UniqueFd fd = Paths::openPrivateFile(file, O_WRONLY | O_CREAT | O_EXCL);
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        const char* bytes = png.constData();
        std::size_t left = static_cast<std::size_t>(png.size());
        // One write may take fewer bytes than asked: of 100000, a first write of 65536 leaves
        // 34464 for the next pass. An interrupted call is repeated, while any other failure
        // removes the partial file.
        while (left > 0) {
            const ssize_t wrote = ::write(fd.get(), bytes, left);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                std::error_code ignored;
                std::filesystem::remove(file, ignored);
                return std::nullopt;
            }
            bytes += wrote;
            left -= static_cast<std::size_t>(wrote);
        }
        return file;
    }
    return std::nullopt;
}

} // namespace

std::filesystem::path EditorClipboard::pasteFolder() {
    const std::filesystem::path runtime = Paths::runtimeDir();
    if (runtime.empty()) return {};
    const std::filesystem::path folder = runtime / "pasted";
    return Paths::ensureDirectory(folder) ? folder : std::filesystem::path();
}

EditorClipboard::EditorClipboard(Surface& surface, EditorHistory& history, ShowGraphicsStore* store)
    : surface_(surface), history_(history), store_(store) {}

// The store's overlays are searched first, then the canvas's plate layers. That second step lets a
// nameplate be copied although it is not in the store.
std::optional<ShowGraphic> EditorClipboard::selectedLayer() const {
    GraphicsDesk* d = desk();
    if (!d || d->selectedID.empty()) return std::nullopt;
    if (store_)
        for (const ShowGraphic& g : store_->graphics(d->setID).overlays)
            if (g.id == d->selectedID) return g;
    if (d->canvas())
        if (auto plate = d->canvas()->plateLayer(d->selectedID)) return plate;
    return std::nullopt;
}

// For a box, a selected id is not enough: it must still be in the surface's list. `doCopy` relies
// on this when it dereferences its `find_if` result unchecked.
bool EditorClipboard::canCopySelection() const {
    switch (surface_.focus()) {
    case Focus::box: {
        const auto boxes = surface_.boxes();
        const std::string selected = surface_.selectedBoxID();
        return std::any_of(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == selected; });
    }
    case Focus::graphics: return selectedLayer().has_value();
    case Focus::background: return false;
    }
    return false;
}

bool EditorClipboard::doCopy() {
    if (!canCopySelection()) return false;
    if (surface_.focus() == Focus::box) {
        const auto boxes = surface_.boxes();
        const std::string selected = surface_.selectedBoxID();
        const ShowContainer box = *std::find_if(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == selected; });
        clip_ = CopiedBox {box, desk() ? desk()->graphics(box.id) : std::vector<ShowGraphic> {}};
    } else {
        const auto layer = selectedLayer();
        if (!layer) return false;
        // The layer's box travels with it, so `pasteGraphic` can bring the box back if it has been
        // deleted by then.
        std::optional<ShowContainer> host;
        if (!layer->boxID.empty())
            for (const ShowContainer& b : surface_.boxes())
                if (b.id == layer->boxID) {
                    host = b;
                    break;
                }
        clip_ = CopiedGraphic {*layer, host};
    }
    // Setting the text makes this process the clipboard's owner, which `doPaste` tests. Without
    // it, an older picture from another program would be pasted instead of this copy.
    board()->setText(QString::fromLatin1(marker));
    return true;
}

bool EditorClipboard::doCut() {
    const Focus focus = surface_.focus();
    if (!doCopy()) return false;
    if (focus == Focus::box) {
        const auto& copied = std::get<CopiedBox>(*clip_);
        // The ids come from the copy just made, which keeps the layers' full values for a later
        // paste.
        std::vector<std::string> layerIDs;
        for (const ShowGraphic& g : copied.layers) layerIDs.push_back(g.id);
        std::vector<ShowContainer> boxes = surface_.boxes();
        // Noted before the erase, so the history receives the list that still contains the box.
        history_.noteUndo(boxes);
        std::erase_if(boxes, [&](const ShowContainer& b) { return b.id == copied.box.id; });
        surface_.apply(boxes, boxes.empty() ? std::optional<std::string>() : boxes.front().id);
        surface_.refreshChrome();
        surface_.refreshFocus();
        if (desk())
            history_.silently([&] {
                for (const std::string& id : layerIDs) desk()->remove(id);
            });
    } else if (desk() && store_) {
        // A nameplate is not one of the set's layers: it is copied and stays.
        const std::string id = desk()->selectedID;
        const auto layers = store_->graphics(desk()->setID).overlays;
        if (std::any_of(layers.begin(), layers.end(), [&](const ShowGraphic& g) { return g.id == id; })) desk()->remove(id);
    }
    return true;
}

// A quick check of formats only. URLs count even if none is a local picture, so `doPaste` can
// still return false.
bool EditorClipboard::canPasteHere() const {
    if (!desk()) return false;
    if (clip_) return true;
    const QMimeData* data = board()->mimeData();
    return data && (data->hasUrls() || data->hasFormat(QStringLiteral("image/png")) || data->hasFormat(QStringLiteral("image/tiff")));
}

bool EditorClipboard::doPaste() {
    // Our marker is the newest copy while this process still owns the clipboard.
    const bool ours = clip_ && board()->ownsClipboard();
    // When another program owns the clipboard, its picture wins. If it holds only plain text, this
    // fails and the earlier `clip_` is pasted instead.
    if (!ours && pasteFromBoard()) {
        surface_.focusCanvas();
        return true;
    }
    if (!clip_ || !desk()) return false;
    if (const auto* box = std::get_if<CopiedBox>(&*clip_)) {
        pasteBox(box->box, box->layers);
    } else {
        const auto& graphic = std::get<CopiedGraphic>(*clip_);
        pasteGraphic(graphic.layer, graphic.host);
        surface_.focusCanvas();
    }
    return true;
}

bool EditorClipboard::pasteFromBoard() {
    if (!desk()) return false;
    const QMimeData* data = board()->mimeData();
    std::vector<std::filesystem::path> files = pictureFiles(data);
    // Set only for the temporary file written here, so the removal below never touches files the
    // user copied.
    std::optional<std::filesystem::path> pasted;
    if (files.empty()) {
        const QImage image = pastedImage(data);
        if (image.isNull()) return false;
        pasted = writePasted(image);
        if (!pasted) return false;
        files = {*pasted};
    }
    desk()->dropPictures(files, surface_.pictureSpot());
    // The desk has its own copy in the graphics assets now.
    if (pasted) {
        std::error_code ignored;
        std::filesystem::remove(*pasted, ignored);
    }
    return true;
}

void EditorClipboard::pasteGraphic(const ShowGraphic& layer, const std::optional<ShowContainer>& host) {
    GraphicsDesk* d = desk();
    if (!d) return;
    ShowGraphic copy = layer;
    copy.id = makeUUIDString();
    copy.locked = false;
    std::vector<ShowContainer> boxes = surface_.boxes();
    bool recreate = false;
    // If the layer's box is gone, the copied host is put back under its old id; with no host, the
    // layer is detached from any box.
    if (!copy.boxID.empty() && std::none_of(boxes.begin(), boxes.end(), [&](const ShowContainer& b) { return b.id == copy.boxID; })) {
        if (host) recreate = true;
        else copy.boxID.clear();
    }
    if (store_) {
        const auto layers = store_->graphics(d->setID).overlays;
        // Only an exact match of box and rectangle counts as covered; a layer that has since moved
        // leaves the copy at its original place.
        const bool onTop = std::any_of(layers.begin(), layers.end(),
                                       [&](const ShowGraphic& g) { return g.boxID == copy.boxID && g.norm == layer.norm; });
        if (onTop) {
            // Shifts the copy so it stays visible, but not past the edge: x 0.5 with width 0.2
            // becomes 0.52, while x 0.9 with width 0.1 stays at 0.9.
            copy.norm.x = std::min(layer.norm.x + 0.02, std::max(0.0, 1 - layer.norm.width));
            copy.norm.y = std::max(0.0, layer.norm.y - 0.02);
        }
    }
    if (recreate) {
        // The list is noted before the host returns, and the box is applied before the layer that
        // refers to it is inserted.
        history_.noteUndo(boxes);
        boxes.push_back(*host);
        surface_.apply(boxes, std::nullopt);
        history_.silently([&] { d->insert({copy}, true); });
        surface_.refreshChrome();
    } else {
        d->insert({copy}, true);
    }
}

void EditorClipboard::pasteBox(const ShowContainer& box, const std::vector<ShowGraphic>& layers) {
    std::vector<ShowContainer> boxes = surface_.boxes();
    history_.noteUndo(boxes);
    ShowContainer copy = box;
    copy.id = ShowContainers::freshID('c');
    // A box within 0.005 on both axes counts as the same place, whatever its size.
    const bool taken = std::any_of(boxes.begin(), boxes.end(), [&](const ShowContainer& b) {
        return std::abs(b.x - box.x) < 0.005 && std::abs(b.y - box.y) < 0.005;
    });
    if (taken) {
        // At x 0.3 with w 0.4 the copy lands at 0.33; at x 0.6 it stays at 0.6, because the right
        // edge is already reached.
        copy.x = std::min(box.x + 0.03, std::max(0.0, 1 - box.w));
        copy.y = std::max(0.0, box.y - 0.03);
    }
    boxes.push_back(copy);
    surface_.apply(boxes, copy.id);
    std::vector<ShowGraphic> ordered = layers;
    // Inserts from lowest to highest z; layers with equal z keep their copied order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const ShowGraphic& a, const ShowGraphic& b) { return a.z < b.z; });
    for (ShowGraphic& g : ordered) {
        g.id = makeUUIDString();
        // Layers must point to the new box's id, or they would belong to the box they were copied
        // from.
        g.boxID = copy.id;
        g.locked = false;
    }
    if (desk() && !ordered.empty()) history_.silently([&] { desk()->insert(ordered, false); });
    surface_.focusBox();
    surface_.refreshChrome();
}

} // namespace korvessa
