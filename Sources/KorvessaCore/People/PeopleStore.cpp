/*
 * Serves the people from a list in memory that is filled once, at construction, from the user
 * defaults. A call that alters the list does so under the lock and releases it before the shared
 * tail runs: raise the stamp, copy the list, encode and store the copy, post the notification.
 * Flush joins that tail after the stamp, so a cache keyed on the stamp stays valid. When encoding
 * fails, the list in memory keeps the change and the post still goes out.
 */
#include "KorvessaCore/People/PeopleStore.hpp"

#include <algorithm>
#include <ctime>

#include "Platform/DispatchQueue.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SettingsSetAside.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa {

PeopleStore& PeopleStore::shared() {
    static PeopleStore store(Options {});
    return store;
}

PeopleStore::PeopleStore(Options options) : options_(std::move(options)) {
    if (!options_.defaults) options_.defaults = &UserDefaults::standard();
    if (options_.asideFolder.empty()) options_.asideFolder = Paths::dataDir();
    auto stored = options_.defaults->object(documentKey);
    if (!stored || stored->is_null()) return;
    // The document may be stored as text or as a JSON value; dumping the latter gives the reader,
    // and the copy kept aside, one text form.
    std::string text = stored->is_string() ? stored->get<std::string>() : stored->dump();
    auto read = PeopleCodec::readDocument(text);
    list_ = std::move(read.people);
    if (read.isClean()) return;
    unread_ = read.failures.size();
    for (const auto& failure : read.failures) SystemLog::error("people: a stored person does not read: " + failure.detail);
    // Kept before the next change writes the readable people over it.
    auto aside = options_.asideFolder / ("people.v1-" + std::to_string(std::time(nullptr)) + ".json");
    Paths::ensureDirectory(options_.asideFolder);
    if (Paths::writeFileAtomically(aside, text)) {
        keptAside_ = aside;
        SettingsSetAside::note({"people", options_.defaults->file(), aside, !list_.empty(), Paths::StoredRead::Reason::none,
                                static_cast<int>(unread_)});
    } else {
        SystemLog::error("people: the unreadable document could not be kept aside");
    }
}

std::vector<Person> PeopleStore::list() const {
    std::lock_guard guard(lock_);
    return list_;
}

std::int64_t PeopleStore::stamp() const {
    std::lock_guard guard(lock_);
    return stamp_;
}

std::optional<Person> PeopleStore::person(const std::string& id) const {
    std::lock_guard guard(lock_);
    auto it = std::find_if(list_.begin(), list_.end(), [&](const Person& p) { return p.id == id; });
    if (it == list_.end()) return std::nullopt;
    return *it;
}

Person PeopleStore::add(const Person& person) {
    {
        std::lock_guard guard(lock_);
        list_.push_back(person);
    }
    changed();
    return person;
}

void PeopleStore::update(const Person& person) {
    {
        std::lock_guard guard(lock_);
        auto it = std::find_if(list_.begin(), list_.end(), [&](const Person& p) { return p.id == person.id; });
        // An unknown id or an equal person ends here: no new stamp, no write and no notification.
        if (it == list_.end() || *it == person) return;
        *it = person;
    }
    changed();
}

// Every entry with the id goes. An id that matches none still raises the stamp, writes and posts.
void PeopleStore::remove(const std::string& id) {
    {
        std::lock_guard guard(lock_);
        std::erase_if(list_, [&](const Person& p) { return p.id == id; });
    }
    changed();
}

void PeopleStore::flush() { persistAndPost(list()); }

void PeopleStore::changed() {
    std::vector<Person> copy;
    {
        // Stamp and copy are taken under one lock, so the copy is the list as it stood at that
        // stamp. The block ends before the write because onSaveFailed runs on this thread and may
        // call list(), and one thread cannot lock a std::mutex twice.
        std::lock_guard guard(lock_);
        ++stamp_;
        copy = list_;
    }
    persistAndPost(copy);
}

void PeopleStore::persistAndPost(const std::vector<Person>& people) {
    persist(people);
    // Observers redraw from memory either way; a failed write was reported by persist.
    if (DispatchQueue::isMainThread()) NotificationCenter::defaultCenter().post(didChangeNotification);
    else DispatchQueue::main().async([] { NotificationCenter::defaultCenter().post(didChangeNotification); });
}

bool PeopleStore::persist(const std::vector<Person>& people) {
    PeopleCodec::Failure failure;
    // Encoding comes before the store, so a person with a number that is not finite leaves the
    // previously stored document as it was.
    auto text = PeopleCodec::writeDocument(people, &failure);
    if (!text) {
        SystemLog::error("people: the directory was not saved: " + failure.detail);
        if (onSaveFailed) onSaveFailed(failure.detail);
        return false;
    }
    options_.defaults->set(documentKey, *text);
    return true;
}

} // namespace korvessa
