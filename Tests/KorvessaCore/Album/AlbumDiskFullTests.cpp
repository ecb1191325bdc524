// The album index on a small disk that fills up: what it cannot write is told, with its reason,
// and the trouble ends with the next write the disk takes.

#include "KorvessaCore/Album/AlbumIndex.hpp"
#include "Platform/SaveTrouble.hpp"
#include "Support/PrivateMounts.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace korvessa {
namespace {

namespace fs = std::filesystem;

// Before main, while the process has one thread.
const std::string privateMounts = test::enterPrivateMounts();

TEST(AlbumIndexDisk, PlaysRecordedOnAFullDiskAreToldAndTheTroubleEndsWhenItHasRoom) {
    ASSERT_EQ(privateMounts, "");
    const fs::path dir = test::makeTempDir("album-disk");
    ASSERT_EQ(test::mountSmallDisk(dir, 1 << 20), "");
    {
        AlbumIndex index(dir / "index.sqlite");
        ASSERT_TRUE(index.isOpen());
        const fs::path filler = test::fillDisk(dir);
        ASSERT_FALSE(filler.empty());
        // Long paths, so that the log outgrows what the file already holds.
        const std::string stem = "/pictures/" + std::string(400, 'p') + "/";
        int played = 0;
        for (; played < 400 && SaveTrouble::current().empty(); ++played) {
            index.recordPlayed(stem + std::to_string(played) + ".jpg", AlbumKind::photo);
            index.waitForQueues();
        }
        auto troubles = SaveTrouble::current();
        ASSERT_EQ(troubles.size(), 1u) << played << " plays recorded without a word";
        EXPECT_EQ(troubles[0].document, "album");
        EXPECT_EQ(troubles[0].file, dir / "index.sqlite");
        EXPECT_EQ(troubles[0].error, ENOSPC);
        // The next refused write, and one that changes nothing, leave it as it is.
        index.recordPlayed(stem + "again.jpg", AlbumKind::photo);
        index.waitForQueues();
        EXPECT_EQ(SaveTrouble::current(), troubles);

        ASSERT_TRUE(fs::remove(filler));
        index.recordPlayed(stem + "room.jpg", AlbumKind::photo);
        index.waitForQueues();
        EXPECT_TRUE(SaveTrouble::current().empty());
    }
    test::unmount(dir);
}

} // namespace
} // namespace korvessa
