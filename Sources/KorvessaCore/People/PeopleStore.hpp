#pragma once
// The one people directory of the process: copies out, whole-list writes of the document
// "korvessa.people.v1" into the user defaults after every change, and "korvessa.people" posted
// on the main thread. A stored document that does not read whole is kept aside under a
// time-stamped name before anything is written over it; its readable people still load.
//
// Threads: any thread may read or change; `lock_` is held only to read or change the list and
// the stamp, never while encoding, writing or posting.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KorvessaCore/People/PeopleModel.hpp"

namespace korvessa {

class UserDefaults;

class PeopleStore {
public:
    static constexpr const char* documentKey = "korvessa.people.v1";
    static constexpr const char* didChangeNotification = "korvessa.people";

    struct Options {
        UserDefaults* defaults = nullptr;       // none: the standard defaults
        std::filesystem::path asideFolder;      // empty: Paths::dataDir()
    };

    static PeopleStore& shared();
    explicit PeopleStore(Options options);
    PeopleStore(const PeopleStore&) = delete;
    PeopleStore& operator=(const PeopleStore&) = delete;

    std::vector<Person> list() const;
    std::int64_t stamp() const;
    std::optional<Person> person(const std::string& id) const;
    Person add(const Person& person);
    void update(const Person& person);
    void remove(const std::string& id);
    // Writes the list and posts without counting a change (after the graphics editor's edits).
    void flush();

    // Where the unreadable stored document was kept at start; empty when it read whole (or
    // could not be kept).
    const std::filesystem::path& keptAside() const { return keptAside_; }
    // How many stored people could not be read at start.
    std::size_t unreadPeople() const { return unread_; }
    // Told (on the calling thread) when a change could not be written; the change stays in memory.
    std::function<void(const std::string& reason)> onSaveFailed;

private:
    void changed();
    void persistAndPost(const std::vector<Person>& people);
    bool persist(const std::vector<Person>& people);

    Options options_;
    mutable std::mutex lock_;
    std::vector<Person> list_;
    std::int64_t stamp_ = 0;
    std::filesystem::path keptAside_;
    std::size_t unread_ = 0;
};

} // namespace korvessa
