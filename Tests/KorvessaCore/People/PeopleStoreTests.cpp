// The people store: changes, counting, writing, notifications across threads, relaunch, a
// damaged document kept aside and a change that cannot be encoded.
#include "Platform/SettingsSetAside.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "KorvessaCore/People/PeopleStore.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

// The observer's callback captures this, so a fixture has to stay where it was built. Stores get a
// raw pointer to defaults, so a test declares its fixture first and the store after it, and the
// store is destroyed first.
struct Fixture {
    std::filesystem::path dir = test::makeTempDir("people");
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(dir / "defaults.json", "");
    int posted = 0;
    NotificationObserver observer;
    Fixture() {
        // The test's thread becomes the main thread, which is why posts from changes made in a
        // test body arrive before the call returns.
        DispatchQueue::bindMainThread();
        observer = NotificationCenter::defaultCenter().addObserver(PeopleStore::didChangeNotification, nullptr, nullptr,
                                                                    [this](const Notification&) { ++posted; });
    }
    // Opening again over the same defaults plays the part of a relaunch.
    std::unique_ptr<PeopleStore> open() {
        return std::make_unique<PeopleStore>(PeopleStore::Options {defaults.get(), dir / "aside"});
    }
    // The document is kept as one string of JSON text. A missing or differently typed value reads
    // as an empty string.
    std::string stored() const {
        auto value = defaults->object(PeopleStore::documentKey);
        return value && value->is_string() ? value->get<std::string>() : std::string();
    }
    // The ids come from the stored text, not from the store's memory, so they prove what was
    // really written, and in which order.
    std::vector<std::string> storedIDs() const {
        std::vector<std::string> ids;
        for (auto& p : PeopleCodec::readDocument(stored()).people) ids.push_back(p.id);
        return ids;
    }
};

Person named(std::string id, std::string name) {
    Person p(std::move(id));
    p.name = std::move(name);
    return p;
}

} // namespace

TEST(PeopleStore, ChangesAreCountedWrittenAndAnnounced) {
    Fixture f;
    auto store = f.open();
    EXPECT_TRUE(store->list().empty());
    EXPECT_EQ(store->stamp(), 0);

    store->add(named("A", "Ada"));
    EXPECT_EQ(store->person("A"), named("A", "Ada"));
    EXPECT_EQ(store->stamp(), 1);
    EXPECT_EQ(f.posted, 1) << "a change on the main thread has notified before it returns";
    EXPECT_EQ(f.storedIDs(), std::vector<std::string>({"A"}));

    store->add(named("B", "Bo"));
    auto changed = named("A", "Ada L.");
    store->update(changed);
    EXPECT_EQ(store->list().front(), changed);
    // Two adds and one update that changed something make 3.
    EXPECT_EQ(store->stamp(), 3);
    EXPECT_EQ(f.posted, 3);
    store->update(changed);  // equal: nothing
    store->update(named("Z", "Nobody"));  // unknown: nothing, not added
    EXPECT_EQ(store->stamp(), 3);
    EXPECT_EQ(f.posted, 3);
    EXPECT_EQ(store->list().size(), 2u);

    store->remove("nobody");  // still counts, writes and posts
    EXPECT_EQ(store->stamp(), 4);
    EXPECT_EQ(f.posted, 4);
    // Adding does not look for an existing id, so two people may share one; removing takes both in
    // a single change.
    store->add(named("A", "Twin"));
    store->remove("A");  // both entries with the id
    EXPECT_EQ(f.storedIDs(), std::vector<std::string>({"B"}));

    auto before = store->stamp();
    // A flush posts but does not count as a change. The posts stood at 4, the twin's add and the
    // removal make 6, and the flush makes 7, while the stamp stays where it was.
    store->flush();
    EXPECT_EQ(store->stamp(), before);
    EXPECT_EQ(f.posted, 7);

    store->add(named("C", "Cy"));
    store.reset();
    auto again = f.open();
    // The stamp is not stored: it starts at 0 in each new store, while the people come back in
    // their order, B and then C.
    EXPECT_EQ(again->stamp(), 0);
    ASSERT_EQ(again->list().size(), 2u);
    EXPECT_EQ(again->list()[1], named("C", "Cy"));
}

TEST(PeopleStore, AChangeOnAnotherThreadIsReadAtOnceAndAnnouncedLaterOnTheMainThread) {
    Fixture f;
    auto store = f.open();
    // Joining first means that the add has returned before anything is checked. Its notification
    // still waits in the main queue, which nothing has run yet, so the count is 0 until the drain
    // below.
    std::thread([&] { store->add(named("T", "Thread")); }).join();
    EXPECT_TRUE(store->person("T"));
    EXPECT_EQ(store->stamp(), 1);
    EXPECT_EQ(f.posted, 0);
    DispatchQueue::main().drainUntil([&] { return f.posted == 1; }, 10s);
    EXPECT_EQ(f.posted, 1);
}

TEST(PeopleStore, ADamagedDocumentLoadsItsReadablePeopleAndIsKeptAside) {
    Fixture f;
    // Two of the three are unreadable: B names an unknown template and C has a link without its
    // required keys.
    const std::string original =
        R"([{"id":"A","name":"Ada"},{"id":"B","name":"Bo","template":"sparkly"},{"id":"C","name":"Cy","links":[{"id":"x"}]}])";
    f.defaults->set(PeopleStore::documentKey, original);
    // Takes away notices left from earlier, so that the single one expected below must come from
    // this opening.
    SettingsSetAside::takeAll();
    auto store = f.open();
    // The user is told it was the people list, not the whole settings.
    const auto notices = SettingsSetAside::takeAll();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].document, "people");
    EXPECT_TRUE(notices[0].partly);
    EXPECT_EQ(notices[0].keptAs, store->keptAside());
    ASSERT_EQ(store->list().size(), 1u);
    EXPECT_EQ(store->list()[0].name, "Ada");
    EXPECT_EQ(store->unreadPeople(), 2u);
    ASSERT_FALSE(store->keptAside().empty());
    // The file is opened anew at each call, so the second comparison sees its contents after the
    // save.
    auto readAside = [&] {
        std::ifstream in(store->keptAside());
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(readAside(), original);
    // The next save writes the readable people; the original stays where it was kept.
    store->add(named("D", "Dee"));
    // B and C are gone from the stored document after this save, so the copy kept aside is the one
    // place that still holds them.
    EXPECT_EQ(f.storedIDs(), std::vector<std::string>({"A", "D"}));
    EXPECT_EQ(readAside(), original);

    // A document that is not JSON at all is kept too.
    f.defaults->set(PeopleStore::documentKey, std::string("{not json"));
    auto broken = f.open();
    EXPECT_TRUE(broken->list().empty());
    EXPECT_FALSE(broken->keptAside().empty());
}

TEST(PeopleStore, AChangeThatCannotBeEncodedIsReportedAndLeavesTheStoredDocument) {
    Fixture f;
    auto store = f.open();
    store->add(named("A", "Ada"));
    // The last good document, which the refused save must leave as it is.
    auto saved = f.stored();
    std::vector<std::string> reasons;
    store->onSaveFailed = [&](const std::string& reason) { reasons.push_back(reason); };
    auto bad = named("A", "Ada");
    // JSON cannot hold NaN, so the save fails. NaN is also unequal to itself, so the person can't
    // be compared with == afterwards, and the last check uses isnan.
    bad.holdSeconds = std::numeric_limits<double>::quiet_NaN();
    store->update(bad);
    EXPECT_EQ(f.stored(), saved);
    ASSERT_EQ(reasons.size(), 1u);
    // One for the add and one for the update: a failed save does not take the count back.
    EXPECT_EQ(store->stamp(), 2);  // the change stays in memory
    EXPECT_TRUE(std::isnan(store->person("A")->holdSeconds));
}
