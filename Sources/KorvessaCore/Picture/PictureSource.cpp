/*
 * Keeps the newest picture of a source and the registry through which sources and kind
 * descriptions are found. A producer publishes into a LatestPicture, and a reader asks
 * PictureSources by token, which finds the source under its lock and then asks it for the picture
 * with the lock released. One mutex guards both maps. Changes follow one pattern: swap the entry
 * under the lock, leave the lock, then send `changed`, while the replaced object is held in a
 * local so that its destructor runs unlocked.
 */
#include "KorvessaCore/Picture/PictureSource.hpp"

#include "KorvessaCore/Picture/PictureKind.hpp"

#include <algorithm>
#include <cstring>

namespace korvessa {

void LatestPicture::publish(SourceFrame picture) {
    std::optional<SourceFrame> old;  // released outside the lock
    // Locals are destroyed in reverse order, so this lock, declared after `old`, is released
    // first. With the two lines swapped, the last reference to a buffer could be freed while
    // readers wait.
    std::lock_guard lock(lock_);
    old = std::exchange(latest_, std::move(picture));
}

// An empty buffer counts as having no picture, so the previous one does not stay up.
void LatestPicture::publish(PixelBuffer buffer, double captureTime, Rect crop) {
    if (!buffer) return clear();
    SourceFrame picture;
    picture.buffer = std::move(buffer);
    picture.captureTime = captureTime;
    picture.crop = crop;
    publish(std::move(picture));
}

// The conversion runs before the lock is taken, so readers are not held up by it. The capture time
// stays 0, meaning unknown, and each call makes a new buffer, as the `frame` style requires.
void LatestPicture::publish(const QImage& image, Rect crop) {
    PixelBuffer buffer = pixelBufferFromImage(image);
    if (!buffer) return clear();
    SourceFrame picture;
    picture.buffer = std::move(buffer);
    picture.crop = crop;
    publish(std::move(picture));
}

void LatestPicture::clear() {
    // Declared before the lock for the same reason as in `publish`.
    std::optional<SourceFrame> old;
    std::lock_guard lock(lock_);
    old = std::exchange(latest_, std::nullopt);
}

// Returns a copy, so a later `publish` or `clear` does not change the frame a caller already
// holds.
std::optional<SourceFrame> LatestPicture::picture() {
    std::lock_guard lock(lock_);
    return latest_;
}

PixelBuffer pixelBufferFromImage(const QImage& image) {
    if (image.isNull()) return {};
    // An image already in this format is shared rather than converted. On a little-endian machine
    // its 32-bit pixels lie in memory as B, G, R, A.
    const QImage bgra = image.format() == QImage::Format_ARGB32_Premultiplied
                            ? image
                            : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    PixelBuffer buffer = PixelBuffer::create(bgra.width(), bgra.height(), PixelFormat::bgra);
    if (!buffer) return {};
    const std::size_t rowBytes = static_cast<std::size_t>(bgra.width()) * 4;
    auto plane = buffer.plane(0);
    // Copied row by row because the buffer's rows may be longer than the image's. At a width of
    // 101 a row has 404 bytes; if the buffer's stride were 448, row 2 would start at byte 896.
    for (int y = 0; y < bgra.height(); ++y)
        std::memcpy(plane.data() + buffer.bytesPerRow(0) * static_cast<std::size_t>(y), bgra.constScanLine(y), rowBytes);
    return buffer;
}

// A null source takes the token out of the registry.
void PictureSources::add(const std::string& token, std::shared_ptr<PictureSource> source) {
    std::shared_ptr<PictureSource> old;  // released outside the lock
    bool moved = false;  // a source came under the token or left it
    {
        std::lock_guard lock(lock_);
        auto& slot = sources_[token];
        old = std::exchange(slot, std::move(source));
        // Compares only whether there was a source before and after: empty to A or A to empty
        // counts, A to B does not and sends no signal. It has to be read before the erase below,
        // which ends the slot's life.
        moved = !old != !slot;
        if (!slot) sources_.erase(token);
    }
    // Sent after the lock's scope, because a listener that calls back into the registry would
    // otherwise deadlock on the mutex.
    if (moved) changed();
}

// The check and the insertion happen under one lock, so two threads racing for a token both get
// the source that came first.
std::shared_ptr<PictureSource> PictureSources::addIfAbsent(const std::string& token, std::shared_ptr<PictureSource> source) {
    std::shared_ptr<PictureSource> registered;
    bool came = false;
    {
        std::lock_guard lock(lock_);
        auto& slot = sources_[token];
        // Worked out before the move on the next line empties `source`.
        came = !slot && source;
        if (!slot) slot = std::move(source);
        registered = slot;
        // A null `source` on a free token leaves the slot that `operator[]` made empty; it is
        // erased so that no token stands without a source.
        if (!slot) sources_.erase(token);
    }
    if (came) changed();
    return registered;
}

// `only` is compared as an address and never dereferenced. It lets an owner withdraw its source
// late without taking out one that has since replaced it; in that case nothing changes and no
// signal is sent.
void PictureSources::remove(const std::string& token, const PictureSource* only) {
    std::shared_ptr<PictureSource> old;
    {
        std::lock_guard lock(lock_);
        const auto found = sources_.find(token);
        if (found == sources_.end() || (only && found->second.get() != only)) return;
        old = std::move(found->second);
        sources_.erase(found);
    }
    changed();
}

// The returned pointer keeps the source alive even if it is removed right afterwards.
std::shared_ptr<PictureSource> PictureSources::find(const std::string& token) const {
    std::lock_guard lock(lock_);
    const auto found = sources_.find(token);
    return found == sources_.end() ? nullptr : found->second;
}

std::optional<SourceFrame> PictureSources::picture(const std::string& token) const {
    const std::shared_ptr<PictureSource> source = find(token);
    if (!source) return std::nullopt;
    auto picture = source->picture();
    // A frame without a buffer is treated as no picture, so callers need not check the buffer
    // themselves.
    if (picture && !picture->buffer) return std::nullopt;
    return picture;
}

std::optional<SourceFrame> PictureSources::pictureAt(const std::string& token, double hostSeconds) const {
    const std::shared_ptr<PictureSource> source = find(token);
    if (!source) return std::nullopt;
    auto picture = source->pictureAt(hostSeconds);
    if (picture && !picture->buffer) return std::nullopt;
    return picture;
}

bool PictureSources::settling() const {
    // The pointers are copied first so that the sources' own `settling` runs without the
    // registry's lock.
    std::vector<std::shared_ptr<PictureSource>> all;
    {
        std::lock_guard lock(lock_);
        all.reserve(sources_.size());
        for (const auto& [token, source] : sources_) all.push_back(source);
    }
    return std::any_of(all.begin(), all.end(), [](const auto& source) { return source && source->settling(); });
}

std::vector<std::string> PictureSources::tokens() const {
    std::lock_guard lock(lock_);
    std::vector<std::string> all;
    all.reserve(sources_.size());
    for (const auto& entry : sources_) all.push_back(entry.first);
    return all;
}

void PictureSources::describe(StageFill::Kind kind, std::shared_ptr<PictureKind> description) {
    if (kind == StageFill::Kind::open) return;  // added kinds go by their names
    // Built-in kinds are stored with an empty name, the same key that `kind` builds for their
    // fills.
    place({kind, {}}, std::move(description));
}

bool PictureSources::describe(const std::string& kindName, std::shared_ptr<PictureKind> description) {
    // Taking a kind back succeeds even when the name was never described.
    if (!description) {
        std::shared_ptr<PictureKind> old;
        {
            std::lock_guard lock(lock_);
            if (const auto found = kinds_.find({StageFill::Kind::open, kindName}); found != kinds_.end()) old = found->second;
        }
        // The scene model is told before the registry drops the entry, and `old` keeps the
        // description alive until both are done.
        if (old) StageFill::withdraw(kindName, old.get());
        place({StageFill::Kind::open, kindName}, nullptr);
        return true;
    }
    // The scene model carries the kind's fills once it knows the name.
    if (!StageFill::admit(kindName, description)) return false;
    // Reached only once the name was admitted; a refused name leaves the registry as it was and
    // sends no signal.
    place({StageFill::Kind::open, kindName}, std::move(description));
    return true;
}

// Unlike `add`, this signals on every replacement, even of one description by another. Removing a
// key that is not there returns early without a signal.
void PictureSources::place(const KindKey& key, std::shared_ptr<PictureKind> description) {
    std::shared_ptr<PictureKind> old;  // released outside the lock
    {
        std::lock_guard lock(lock_);
        if (!description) {
            const auto found = kinds_.find(key);
            if (found == kinds_.end()) return;
            old = std::move(found->second);
            kinds_.erase(found);
        } else {
            old = std::exchange(kinds_[key], std::move(description));
        }
    }
    changed();
}

std::shared_ptr<PictureKind> PictureSources::kind(const StageFill& fill) const {
    // The name is part of the key only for open kinds, which all share one Kind value and would
    // otherwise collide.
    const KindKey key {fill.kind(), fill.kind() == StageFill::Kind::open ? fill.kindName() : std::string()};
    std::lock_guard lock(lock_);
    const auto found = kinds_.find(key);
    return found == kinds_.end() ? nullptr : found->second;
}

// Only a's description is asked, outside the lock, so swapping the arguments can change the answer
// when the kinds differ.
bool PictureSources::sameSource(const StageFill& a, const StageFill& b) const {
    const std::shared_ptr<PictureKind> described = kind(a);
    return described ? described->sameSource(a, b) : a == b;
}

std::vector<std::string> PictureSources::addedKinds() const {
    std::lock_guard lock(lock_);
    std::vector<std::string> names;
    // The map sorts by kind and then by name, so the open entries come out in name order without a
    // sort.
    for (const auto& entry : kinds_)
        if (entry.first.first == StageFill::Kind::open) names.push_back(entry.first.second);
    return names;
}

// `place` erases instead of storing null, so no pointer in the list is null, and the copies stay
// valid if a kind is taken back meanwhile.
std::vector<std::shared_ptr<PictureKind>> PictureSources::kinds() const {
    std::lock_guard lock(lock_);
    std::vector<std::shared_ptr<PictureKind>> all;
    all.reserve(kinds_.size());
    for (const auto& entry : kinds_) all.push_back(entry.second);
    return all;
}

} // namespace korvessa
