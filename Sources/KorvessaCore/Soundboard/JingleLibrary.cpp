#include "KorvessaCore/Soundboard/JingleLibrary.hpp"

#include "KorvessaCore/Media/MediaProbe.hpp"
#include "KorvessaCore/Scene/Uuid.hpp"
#include "Platform/FileSaver.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SettingsSetAside.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace korvessa {

namespace fs = std::filesystem;

std::optional<fs::path>& JingleLibrary::folderOverride() {
    static std::optional<fs::path> folder;
    return folder;
}

JingleLibrary& JingleLibrary::shared() {
    static JingleLibrary* library = new JingleLibrary(folderOverride().value_or(Paths::dataDir() / "Jingles"));
    return *library;
}

JingleLibrary::JingleLibrary(fs::path folder) : folder_(std::move(folder)), saver_(std::make_unique<FileSaver>("korvessa.jingles.save", "jingles")) {
    clipLength = [](const fs::path& file) {
        const auto facts = probeMovie(file.string());
        return facts ? facts->duration : 0.0;
    };
    load();
}

JingleLibrary::~JingleLibrary() = default;

void JingleLibrary::flushSaves() { saver_->flush(); }

fs::path JingleLibrary::folder() const {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    return folder_;
}

void JingleLibrary::load() {
    std::string text;
    const fs::path file = listFile();
    const auto read = Paths::readStored(file, text);
    if (read.state == Paths::StoredRead::State::missing) return;
    StoredList<Jingle> loaded;
    if (read.state == Paths::StoredRead::State::read) loaded = jinglesFrom(text);
    else loaded.lost = 1;
    if (!loaded.whole()) {
        // Every entry that reads stays; the file goes aside and the user is told which it was.
        const auto aside = SettingsSetAside::keepAside("jingles", file, !loaded.items.empty(), read.reason,
                                                       static_cast<int>(loaded.lost));
        keepUnwritten_ = aside.empty();
        if (!keepUnwritten_ && !loaded.items.empty()) Paths::writeFileAtomically(file, jinglesJSON(loaded.items));
    }
    std::erase_if(loaded.items, [&](const Jingle& j) {
        std::error_code ec;
        return !fs::is_regular_file(folder_ / j.file, ec);
    });
    jingles_ = std::move(loaded.items);
}

void JingleLibrary::save() {
    const fs::path file = listFile();
    // A file that could be neither read nor moved aside is never written over.
    if (!keepUnwritten_) saver_->write(file, jinglesJSON(jingles_));
    onShortcutsChanged();
    onChange();
}

std::optional<Jingle> JingleLibrary::jingle(const std::string& id) const {
    for (const Jingle& j : jingles_)
        if (j.id == id) return j;
    return std::nullopt;
}

std::vector<Jingle> JingleLibrary::add(const std::vector<fs::path>& files) {
    std::vector<Jingle> made;
    const fs::path dir = folder();
    for (const fs::path& source : files) {
        const std::string id = makeUUIDString();
        const std::string name = storedFileName(id, source.string());
        std::error_code ec;
        if (!fs::copy_file(source, dir / name, fs::copy_options::none, ec)) {
            onNote(source.filename().string() + " could not be copied.");
            continue;
        }
        const double length = clipLength ? clipLength(dir / name) : 0.0;
        if (!std::isfinite(length) || length <= 0.1) {
            fs::remove(dir / name, ec);
            onNote(source.filename().string() + " is not a readable video.");
            continue;
        }
        made.push_back({id, titleFromPath(source.string()), name, 1.0f, std::nullopt});
    }
    if (made.empty()) return made;
    jingles_.insert(jingles_.end(), made.begin(), made.end());
    save();
    return made;
}

void JingleLibrary::update(const Jingle& jingle) {
    auto it = std::find_if(jingles_.begin(), jingles_.end(), [&](const Jingle& j) { return j.id == jingle.id; });
    if (it == jingles_.end()) return;
    *it = jingle;
    save();
}

void JingleLibrary::remove(const std::string& id) {
    const auto existing = jingle(id);
    if (!existing) return;
    if (currentID == id) stopOnAir();
    std::erase_if(jingles_, [&](const Jingle& j) { return j.id == id; });
    std::error_code ec;
    fs::remove(folder() / existing->file, ec);
    save();
}

void JingleLibrary::play(const std::string& id) {
    const auto found = jingle(id);
    if (!found) return;
    currentID = found->id;
    if (player_) player_->play(folder() / found->file, found->volume);
}

void JingleLibrary::stopOnAir() {
    currentID.reset();
    if (player_) player_->stop();
}

bool JingleLibrary::clipOnAir() const { return player_ && player_->onAir(); }

} // namespace korvessa
