// The media deck as the program sees it: pictures and movies, the crop operations, and the
// session that follows the current item.

#include "Korvessa/MediaPanel/MediaDeck.hpp"
#include "KorvessaCore/Compositor/PictureSource.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

namespace korvessa {
namespace {

using namespace std::chrono_literals;

class MediaDeckTest : public ::testing::Test {
protected:
    void SetUp() override {
        DispatchQueue::main();
        folder = test::makeTempDir("deck");
        defaults = std::make_unique<UserDefaults>(folder / "defaults.json", "");
        playlist = std::make_unique<MediaPlaylist>(*defaults);
    }
    std::filesystem::path folder;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<MediaPlaylist> playlist;
};

void expectRect(const Rect& a, const Rect& b) {
    EXPECT_NEAR(a.x, b.x, 1e-9);
    EXPECT_NEAR(a.y, b.y, 1e-9);
    EXPECT_NEAR(a.width, b.width, 1e-9);
    EXPECT_NEAR(a.height, b.height, 1e-9);
}

TEST_F(MediaDeckTest, ProgramPictureAndCrop) {
    defaults->set("korvessa.media.crop", "0.1,0.2,0.5");  // three numbers: ignored
    MediaSession session(defaults.get(), playlist.get());
    auto& deck = *session.deck;
    expectRect(deck.crop(), {0, 0, 1, 1});
    auto empty = deck.programPicture();
    EXPECT_FALSE(empty.buffer);
    EXPECT_TRUE(empty.image.isNull());
    EXPECT_FALSE(deck.liveSurface());
    auto source = deck.pictureSource();
    EXPECT_FALSE(source->picture());

    const auto path = folder / "still.png";
    QImage image(160, 90, QImage::Format_RGB32);
    image.fill(Qt::yellow);
    ASSERT_TRUE(image.save(QString::fromStdString(path.string())));
    std::vector<std::optional<MediaItem>> seen;
    session.onItem = [&](const std::optional<MediaItem>& item) {
        EXPECT_EQ(session.item, item);  // stored before the callback
        seen.push_back(item);
    };
    deck.library.open({path.string()}, false, false);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return !seen.empty(); }, 10s));
    EXPECT_EQ(seen.back()->url, path.string());
    const auto still = deck.programPicture();
    EXPECT_FALSE(still.buffer);
    EXPECT_EQ(still.image.size(), QSize(160, 90));
    EXPECT_FALSE(deck.liveSurface());
    const auto picture = source->picture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->buffer.width(), 160);
    EXPECT_EQ(picture->buffer.plane(0)[2], 255);  // yellow: red byte of BGRA

    deck.zoomIn();
    expectRect(deck.crop(), {0.1, 0.1, 0.8, 0.8});
    for (int i = 0; i < 30; ++i) deck.zoomIn();
    EXPECT_NEAR(deck.crop().width, 0.08, 1e-9);
    deck.resetCrop();
    deck.zoomOut();
    expectRect(deck.crop(), {0, 0, 1, 1});
    deck.chooseShape(1);  // 4:3 of a 16:9 picture
    expectRect(deck.crop(), {0.125, 0, 0.75, 1});
    EXPECT_EQ(*defaults->string("korvessa.media.crop"), "0.125,0.0,0.75,1.0");
    deck.chooseShape(0);
    expectRect(deck.crop(), {0, 0, 1, 1});
    deck.chooseShape(7);
    expectRect(deck.crop(), {0, 0, 1, 1});
    expectRect(deck.library.stage.outputCrop, {0, 0, 1, 1});
    deck.library.clearCurrent();
    EXPECT_FALSE(session.item);
}

} // namespace
} // namespace korvessa
