// The media deck as the program sees it: pictures and movies, the crop operations, and the
// session that follows the current item.

#include "Korvessa/MediaPanel/MediaDeck.hpp"
#include "KorvessaCore/Picture/PictureSource.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include "KorvessaCore/Media/MediaMovies.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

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
    const Connection itemLink = session.onItem.connect([&](const std::optional<MediaItem>& item) {
        EXPECT_EQ(session.item, item);  // stored before the report
        seen.push_back(item);
    });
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

// The program asks from its render queue while the operator adds, removes, reorders, selects,
// plays, turns and stops items, and another tab changes the shared list under this one. Run it
// in the ThreadSanitizer tree (KORVESSA_TSAN) too: there every unguarded access is reported.
TEST_F(MediaDeckTest, ProgramPictureFromAnotherThreadWhileItemsChange) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const auto movie = test::makeMovie({"deckmovie", 4, 0, true});
    const auto still = folder / "still.png";
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(Qt::cyan);
    ASSERT_TRUE(image.save(QString::fromStdString(still.string())));
    auto session = std::make_unique<MediaSession>(defaults.get(), playlist.get());
    auto& deck = *session->deck;
    auto& library = deck.library;
    // Relaxed: reading the count must not order the sound thread before the deck goes.
    std::atomic<int> deckSound {0};
    library.onProgramSound = [&](std::span<const float>, double, bool) { deckSound.fetch_add(1, std::memory_order_relaxed); };
    library.open({movie.string(), still.string()}, true, false);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return library.items().size() == 2; }, 10s));
    // Made as the studio makes a tab: its restored movie loads before the sound hook is set.
    MediaSession otherTab(defaults.get(), playlist.get());
    otherTab.deck->library.onProgramSound = [](std::span<const float>, double, bool) {};
    auto source = deck.pictureSource();
    std::atomic<bool> stop {false}, deckGone {false}, inDeck {false}, deckFreed {false};
    std::atomic<int> buffers {0}, stills {0}, odd {0};
    std::thread render([&] {
        while (!stop) {
            inDeck = true;
            if (deckGone) {
                inDeck = false;
                const bool freed = deckFreed;
                if (source->picture() && freed) ++odd;  // a source outliving its deck shows nothing
                continue;
            }
            const auto p = deck.programPicture();
            const auto surface = deck.liveSurface();
            const Rect crop = deck.crop();
            inDeck = false;
            const auto movieWidth = [](int w) { return w == 320 || w == 96; };  // upright or turned
            const auto stillWidth = [](int w) { return w == 64 || w == 36; };
            if (p.buffer) {
                ++buffers;
                if (!movieWidth(p.buffer->width())) ++odd;
            } else if (!p.image.isNull()) {
                ++stills;
                if (!stillWidth(p.image.width())) ++odd;
            }
            if (surface && !movieWidth(surface->first.width())) ++odd;
            if (crop.width <= 0 || crop.width > 1) ++odd;
            if (auto s = source->picture(); s && !movieWidth(s->buffer.width()) && !stillWidth(s->buffer.width())) ++odd;
        }
    });

    const auto rowOf = [&](MediaKind kind) {
        const auto& items = library.items();
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].kind == kind) return static_cast<int>(i);
        return -1;
    };
    const auto count = [&] { return static_cast<int>(library.items().size()); };
    const std::vector<std::function<void()>> steps {
        [&] {  // add both at the end, playing
            const int before = count();
            library.open({still.string(), movie.string()}, false, true);
            DispatchQueue::main().drainUntil([&] { return count() > before; }, 10s);
        },
        [&] { library.select(rowOf(MediaKind::video)); library.play(); },
        [&] { library.rotate(90); library.rate = 2; library.applySpeed(); },
        [&] { library.pause(); library.rotate(-90); library.rate = 1; },
        [&] { library.select(rowOf(MediaKind::picture)); },
        [&] {  // another tab adds at the head: this tab's rows move under it
            otherTab.deck->library.enqueue({library.items().back()});
            library.syncIndexToPin();
        },
        [&] { library.playFromStart(rowOf(MediaKind::video)); },
        [&] { deck.zoomIn(); library.next(); },
        [&] { library.remove(count() - 1); deck.resetCrop(); },
        [&] { library.removeCurrent(); },
        [&] { otherTab.deck->library.select(0); otherTab.deck->library.play(); library.previous(); },
        [&] { library.clearCurrent(); library.select(0); },
        [&] { while (count() > 6) library.remove(count() - 1); },
    };
    const auto until = std::chrono::steady_clock::now() + 4s;
    for (std::size_t i = 0; std::chrono::steady_clock::now() < until || i % steps.size() != 0; ++i) {
        steps[i % steps.size()]();
        DispatchQueue::main().drainUntil([] { return false; }, std::chrono::milliseconds(10 + static_cast<int>(i % 3) * 20));
    }
    library.setLoop(MediaLoop::one);  // a slow machine may take longer than the movie to get here
    library.select(rowOf(MediaKind::video));
    library.play();
    EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return buffers.load() > 0; }, 30s));
    deckGone = true;
    while (inDeck) std::this_thread::yield();
    // The deck goes while its movie's sound flows and its picture source is still asked.
    const int heard = deckSound.load(std::memory_order_relaxed);
    EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return deckSound.load(std::memory_order_relaxed) > heard + 1; }, 30s));
    session.reset();
    deckFreed = true;
    std::this_thread::sleep_for(50ms);
    stop = true;
    render.join();
    EXPECT_EQ(odd.load(), 0);
    EXPECT_GT(stills.load(), 0);
    EXPECT_FALSE(source->picture());
}

} // namespace
} // namespace korvessa
