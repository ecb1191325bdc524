#pragma once
// The jingles: short video clips with sound that play full frame over the program. The list
// and jingles.json live in <data>/Jingles next to the copied clips; playing hands a clip and
// its volume to the graphics store through `playClip`. Main thread.

#include "KorvessaCore/Soundboard/SoundPad.hpp"
#include "Platform/Signal.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class JingleLibrary {
public:
    static std::optional<std::filesystem::path>& folderOverride();
    static JingleLibrary& shared();

    explicit JingleLibrary(std::filesystem::path folder);

    std::filesystem::path folder() const;
    const std::vector<Jingle>& jingles() const { return jingles_; }
    std::optional<Jingle> jingle(const std::string& id) const;
    // Clips whose length is not above 0.1 s are left out (and their copy removed) with a note.
    std::vector<Jingle> add(const std::vector<std::filesystem::path>& files);
    void update(const Jingle& jingle);
    // Ends it on air first when it is the current one.
    void remove(const std::string& id);
    void play(const std::string& id);

    std::optional<std::string> currentID;

    Signal<> onChange;
    Signal<const std::string&> onNote;
    Signal<> onShortcutsChanged;
    // The graphics store's jingle player, installed at launch.
    std::function<void(const std::filesystem::path& file, float volume)> playClip;
    std::function<void()> stopClip;
    // Whether the graphics store shows a jingle now.
    std::function<bool()> clipOnAir;
    // A clip's length in seconds (0 when it has none); the movie probe by default.
    std::function<double(const std::filesystem::path&)> clipLength;

private:
    void load();
    void save();
    std::filesystem::path listFile() const { return folder() / "jingles.json"; }

    std::filesystem::path folder_;
    std::vector<Jingle> jingles_;
    bool keepUnwritten_ = false;  // jingles.json is there but could be neither read nor moved aside
};

} // namespace korvessa
