#pragma once
// The jingles: short video clips with sound that play full frame over the program. The list
// and jingles.json live in <data>/Jingles next to the copied clips; playing hands a clip and
// its volume to its `Player` (the graphics store's jingle player in the studio). Main thread;
// jingles.json is written on a queue of its own.

#include "KorvessaCore/Soundboard/SoundPad.hpp"
#include "Platform/Signal.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

class FileSaver;

class JingleLibrary {
public:
    static std::optional<std::filesystem::path>& folderOverride();
    static JingleLibrary& shared();

    explicit JingleLibrary(std::filesystem::path folder);
    ~JingleLibrary();

    std::filesystem::path folder() const;
    const std::vector<Jingle>& jingles() const { return jingles_; }
    std::optional<Jingle> jingle(const std::string& id) const;
    // Clips whose length is not above 0.1 s are left out (and their copy removed) with a note.
    std::vector<Jingle> add(const std::vector<std::filesystem::path>& files);
    void update(const Jingle& jingle);
    // Ends it on air first when it is the current one.
    void remove(const std::string& id);
    void play(const std::string& id);
    // Ends the current jingle on air.
    void stopOnAir();
    // Whether a jingle shows now (none without a player).
    bool clipOnAir() const;

    // What plays the clips; main thread.
    class Player {
    public:
        virtual ~Player() = default;
        virtual void play(const std::filesystem::path& file, float volume) = 0;
        virtual void stop() = 0;
        virtual bool onAir() const = 0;
    };
    // Set at launch; without one nothing plays.
    void setPlayer(std::shared_ptr<Player> player) { player_ = std::move(player); }

    std::optional<std::string> currentID;

    Signal<> onChange;
    Signal<const std::string&> onNote;
    Signal<> onShortcutsChanged;
    // A clip's length in seconds (0 when it has none); the movie probe by default.
    std::function<double(const std::filesystem::path&)> clipLength;
    // Waits until the jingles saved so far are in jingles.json (saves are written off the
    // caller's thread).
    void flushSaves();

private:
    void load();
    void save();
    std::filesystem::path listFile() const { return folder() / "jingles.json"; }

    std::filesystem::path folder_;
    std::vector<Jingle> jingles_;
    std::shared_ptr<Player> player_;
    bool keepUnwritten_ = false;  // jingles.json is there but could be neither read nor moved aside
    std::unique_ptr<FileSaver> saver_;
};

} // namespace korvessa
