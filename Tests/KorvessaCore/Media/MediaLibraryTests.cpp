// The media engine's tables: stored lines, web links, moves through the playlist, resume
// points and quarter turns, with real files and movies made by ffmpeg.

#include "KorvessaCore/Media/MediaLibrary.hpp"
#include "KorvessaCore/Media/MediaLinks.hpp"
#include "KorvessaCore/Media/MediaMovies.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "KorvessaCore/Media/MediaSurface.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace korvessa {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(MediaLinks, YouTubeTwitchAndDirectAddresses) {
    // An empty id means the address is not taken as a YouTube video. The rows pin down that v= is
    // found behind other parameters and loses its escaped spaces, that six characters are enough
    // and five are not, that a dot is refused, and that a host merely beginning with "youtube"
    // does not count.
    const struct { const char* address; std::optional<std::string> id; } youtube[] = {
        {"https://www.youtube.com/watch?feature=x&v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {"https://m.youtube.co.uk/watch?v=%20dQw4w9WgXcQ%20", "dQw4w9WgXcQ"},
        {"https://www.youtube.com/watch?list=1", std::nullopt},
        {"https://youtu.be/dQw4w9WgXcQ/extra", "dQw4w9WgXcQ"},
        {"https://www.youtube.com/shorts/abcdef", "abcdef"},
        {"https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {"https://www.youtube.com/live/abcdefghijklmnopqrstu", std::nullopt},  // 21 characters
        {"https://www.youtube.com/watch?v=abcde", std::nullopt},
        {"https://www.youtube.com/watch?v=abc.def", std::nullopt},
        {"https://www.youtube.com/@channel", std::nullopt},
        {"https://youtubefan.com/watch?v=dQw4w9WgXcQ", std::nullopt},
    };
    for (const auto& row : youtube) EXPECT_EQ(YouTubeLink::videoID(row.address), row.id) << row.address;

    using K = TwitchLink::Target::Kind;
    // A channel name comes back in lower case while a clip's slug keeps its case. "directory" has
    // the form of a channel address but is refused, as is a name of 26 letters. When the player
    // address carries both a video and a channel, the channel wins.
    const struct { const char* address; std::optional<TwitchLink::Target> target; } twitch[] = {
        {"https://www.twitch.tv/SomeOne", TwitchLink::Target {K::channel, "someone"}},
        {"https://twitch.tv/videos/12345", TwitchLink::Target {K::video, "12345"}},
        {"https://twitch.tv/videos/v12345", std::nullopt},
        {"https://www.twitch.tv/someone/clip/FunnySlug", TwitchLink::Target {K::clip, "FunnySlug"}},
        {"https://www.twitch.tv/directory", std::nullopt},
        {"https://www.twitch.tv/abcdefghijklmnopqrstuvwxyz", std::nullopt},
        {"https://clips.twitch.tv/FunnySlug", TwitchLink::Target {K::clip, "FunnySlug"}},
        {"https://clips.twitch.tv/embed?clip=Other", TwitchLink::Target {K::clip, "Other"}},
        {"https://clips.twitch.tv/embed", std::nullopt},
        {"https://player.twitch.tv/?video=v99&channel=Streamer", TwitchLink::Target {K::channel, "streamer"}},
        {"https://player.twitch.tv/?video=99", TwitchLink::Target {K::video, "99"}},
    };
    for (const auto& row : twitch) EXPECT_EQ(TwitchLink::target(row.address), row.target) << row.address;
    // The slug is escaped when the address is built, so a space becomes %20 instead of breaking
    // the link.
    EXPECT_EQ((TwitchLink::Target {K::clip, "a b"}).watch(), "https://clips.twitch.tv/a%20b");

    // The ending is matched in either case, with a query after it and blanks around the address
    // allowed. The address needs its http scheme, and .mkv is not among the endings taken.
    EXPECT_TRUE(DirectVideo::url("https://example.com/a/Movie.MP4"));
    EXPECT_TRUE(DirectVideo::url(" https://example.com/live.m3u8?token=1 "));
    EXPECT_FALSE(DirectVideo::url("ftp://example.com/a.mp4"));
    EXPECT_FALSE(DirectVideo::url("https://example.com/a.mkv"));
    EXPECT_FALSE(DirectVideo::url("example.com/a.mp4"));
}

TEST(MediaSurfaceAspect, FollowsPicturesTallerThanOneRowAndIgnoresSmallChanges) {
    // The column told is how often onAspect must be called. 178 / 100 is 1.78 against 1.7778 for
    // 16:9, a difference of 0.0022, so the surface keeps exactly 16:9 and tells nobody; 400 / 300
    // is 1.3333 and is taken and told once.
    const struct { int w, h; double expected; int told; } cases[] = {
        {1920, 1080, 16.0 / 9.0, 0},  // already 16:9
        {400, 300, 4.0 / 3.0, 1},
        {178, 100, 16.0 / 9.0, 0},     // 1.78: within 0.01 of 16:9
        {500, 1, 16.0 / 9.0, 0},       // one row high: no shape to take
        {0, 0, 16.0 / 9.0, 0},         // no picture
    };
    for (const auto& c : cases) {
        // A new surface for each row, so that a row starts from 16:9 and not from the shape the
        // row before it left behind.
        MediaSurface surface;
        int told = 0;
        surface.onAspect = [&](double) { ++told; };
        QImage image;
        // For the 0 x 0 row the image stays null, which is how the surface is told that there is
        // no picture.
        if (c.w > 0) {
            image = QImage(c.w, c.h, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::black);
        }
        surface.showImage(image);
        EXPECT_NEAR(surface.contentAspect(), c.expected, 1e-9) << c.w << "x" << c.h;
        EXPECT_EQ(told, c.told) << c.w << "x" << c.h;
    }
}

// GoogleTest builds this fixture anew for each test, so the tests share neither stored values nor
// files. The playlist is built on *defaults and is declared after it: members are destroyed in
// reverse order, so the playlist goes first.
class MediaLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        DispatchQueue::main();
        folder = test::makeTempDir("media");
        defaults = std::make_unique<UserDefaults>(folder / "defaults.json", "");
        playlist = std::make_unique<MediaPlaylist>(*defaults);
    }
    // Writes a plain grey picture and answers its path. QImage::save picks the file format from
    // the name's ending, so the name needs one Qt can write.
    fs::path picture(const std::string& name, int w = 40, int h = 30) {
        const auto path = folder / name;
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::gray);
        EXPECT_TRUE(image.save(QString::fromStdString(path.string())));
        return path;
    }
    // Reads the list as it is stored, not as the playlist holds it in memory, so a test can check
    // what was written back. A missing key gives an empty list.
    std::vector<std::string> storedLines() {
        std::vector<std::string> out;
        for (const auto& l : defaults->object("korvessa.media.list").value_or(nlohmann::json::array())) out.push_back(l.get<std::string>());
        return out;
    }
    fs::path folder;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<MediaPlaylist> playlist;
};

// Ten stored lines go in and seven items come out, in the same order. Dropped are the Twitch
// directory page, a text file that exists but is no media, and a picture that does not exist.
TEST_F(MediaLibraryTest, StoredLinesComeBackOrAreDropped) {
    // One byte is enough for the movie: a stored file is kept by its name and by being there, and
    // its content is not looked at while the list loads.
    const auto movie = folder / "clip.mp4";
    { std::ofstream(movie) << "x"; }
    const auto scans = folder / "scans";
    fs::create_directories(scans);
    { std::ofstream(folder / "notes.txt") << "x"; }
    defaults->set("korvessa.media.list",
                  nlohmann::json::array({movie.string(), "dcm:" + scans.string() + "\t1.2.3\tHead", "yt:dQw4w9WgXcQ\t",
                                         "vid:https://example.com/v/a.webm\tTalk", "dcm:" + scans.string(),
                                         "dcm:" + scans.string() + "\t\tName", "tw:https://clips.twitch.tv/Slug\t",
                                         "tw:https://www.twitch.tv/directory\t", (folder / "notes.txt").string(),
                                         (folder / "gone.png").string()}));
    playlist->loadIfNeeded();
    // The order differs from the stored line: a dcm line has the series number before the name,
    // the item has the name before the number. "1.2.3", "Head" therefore becomes "Head", "1.2.3".
    const std::vector<MediaItem> expected {
        {movie.string(), MediaKind::video, std::nullopt, std::nullopt},
        {scans.string(), MediaKind::dicom, "Head", "1.2.3"},
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", MediaKind::youtube, std::nullopt, std::nullopt},
        {"https://example.com/v/a.webm", MediaKind::video, "Talk", std::nullopt},
        {scans.string(), MediaKind::dicom, std::nullopt, std::nullopt},
        {scans.string(), MediaKind::dicom, "Name", std::nullopt},
        {"https://clips.twitch.tv/Slug", MediaKind::twitch, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(playlist->items, expected);
    // Loading also writes the list back, without the dropped lines and in one form: the bare dcm
    // line gains its two tabs, while a local file stays a plain path with no prefix.
    EXPECT_EQ(storedLines(), (std::vector<std::string> {movie.string(), "dcm:" + scans.string() + "\t1.2.3\tHead", "yt:dQw4w9WgXcQ\t",
                                                        "vid:https://example.com/v/a.webm\tTalk", "dcm:" + scans.string() + "\t\t",
                                                        "dcm:" + scans.string() + "\t\tName", "tw:https://clips.twitch.tv/Slug\t"}));
    // Without a name of its own an item is titled from its address: the video id, the file name
    // without its ending, or the channel.
    EXPECT_EQ(expected[2].title(), "dQw4w9WgXcQ");
    EXPECT_EQ(expected[0].title(), "clip");
    // The key is the path of the address and a '#'; the query, and with it the video id, is not
    // part of it.
    EXPECT_EQ(expected[2].key(), "/watch#");
    EXPECT_EQ((MediaItem {"https://www.twitch.tv/someone", MediaKind::twitch, {}, {}}).title(), "someone");
    EXPECT_TRUE(expected[3].isBrowserOnly());
}

TEST_F(MediaLibraryTest, ResumePointsKeepTheNewestWithinTheirLimit) {
    // Fills the store to its limit of 300 with values from 10 to 309. The next one, 5.0, is the
    // smallest of them and must still be kept, so what makes room is not chosen by the lowest
    // time.
    for (int i = 0; i < 300; ++i) ResumePoints::set(i + 10.0, "k" + std::to_string(i), *defaults);
    ResumePoints::set(5.0, "new", *defaults);
    EXPECT_EQ(defaults->object("korvessa.resume.points")->size(), 300u);
    EXPECT_EQ(ResumePoints::value("new", *defaults), 5.0);
    // Setting no value for a key that is not there must leave it absent and not store an empty
    // entry.
    ResumePoints::set(std::nullopt, "absent", *defaults);
    EXPECT_FALSE(ResumePoints::value("absent", *defaults));
    defaults->set("korvessa.resume.points", nlohmann::json {{"a", 1}, {"b", "text"}});
    EXPECT_FALSE(ResumePoints::value("a", *defaults));  // a wrong value spoils the whole dictionary
}

// A photo as a phone or libheif's own encoder writes it (HEIF, named .heic or .heif) opens in
// the media tab like any other picture: it is not refused and the stage shows its pixels.
TEST_F(MediaLibraryTest, AHeifPhotoOpensAsAPicture) {
    if (!test::haveProgram("heif-enc") || !test::haveProgram("heif-convert")) GTEST_SKIP() << "libheif-examples missing";
    // Red on the left and blue on the right, so that a picture shown flipped would fail as well as
    // one with wrong colours.
    QImage made(96, 64, QImage::Format_RGB32);
    made.fill(QColor(200, 40, 40));
    for (int y = 0; y < 64; ++y)
        for (int x = 48; x < 96; ++x) made.setPixelColor(x, y, QColor(40, 60, 210));
    const auto png = folder / "photo.png";
    ASSERT_TRUE(made.save(QString::fromStdString(png.string())));
    for (const char* name : {"photo.heic", "photo.heif"}) {
        SCOPED_TRACE(name);
        const auto file = folder / name;
        const auto encoded = ChildProcess::run({"heif-enc", "-q", "90", "-o", file.string(), png.string()});
        ASSERT_TRUE(encoded && encoded->status == 0) << (encoded ? encoded->err : "heif-enc did not start");
        // libheif's own decoder reads the file back: a valid HEIF.
        const auto decoded = ChildProcess::run({"heif-convert", file.string(), (folder / "check.png").string()});
        ASSERT_TRUE(decoded && decoded->status == 0) << (decoded ? decoded->err : "heif-convert did not start");

        const auto item = MediaItem::fromFile(file.string());
        ASSERT_TRUE(item);
        EXPECT_EQ(item->kind, MediaKind::picture);
        const auto refused = MediaLibrary::refusal(*item);
        // The message is evaluated only when the check fails, and then there is a refusal to read
        // the code from.
        EXPECT_FALSE(refused) << refused->code;
        MediaLibrary library(defaults.get(), playlist.get());
        library.open({file.string()}, true, false);
        // The list fills through work on the main queue, which runs here only while the test
        // drains it.
        ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return library.items().size() == 1; }, 10s));
        const QImage shown = library.stage.mirroredImage();
        ASSERT_EQ(shown.size(), QSize(96, 64));
        // Both columns lie well away from the edge at 48, where lossy coding mixes the two
        // colours. The tolerance of 16 allows for the loss at quality 90 inside the flat halves.
        for (const auto& [x, colour] : {std::pair {20, QColor(200, 40, 40)}, std::pair {76, QColor(40, 60, 210)}}) {
            const QColor seen = shown.pixelColor(x, 32);
            EXPECT_NEAR(seen.red(), colour.red(), 16) << x;
            EXPECT_NEAR(seen.green(), colour.green(), 16) << x;
            EXPECT_NEAR(seen.blue(), colour.blue(), 16) << x;
        }
    }
}

TEST_F(MediaLibraryTest, MovesThroughThePlaylist) {
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) files.push_back(picture("p" + std::to_string(i) + ".png").string());
    MediaLibrary library(defaults.get(), playlist.get());
    std::vector<std::string> played;
    library.onPlayed = [&](const std::string& path, MediaKind) { played.push_back(path); };
    // Four paths are given and three items are expected: the missing file is left out without
    // holding back the others.
    library.open({files[0], files[1], files[2], (folder / "missing.png").string()}, false, false);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return library.items().size() == 3; }, 10s));
    EXPECT_EQ(library.index(), 0);
    EXPECT_EQ(library.current()->url, files[0]);
    EXPECT_EQ(defaults->integer("korvessa.media.index"), 0);
    EXPECT_FALSE(library.stage.mirroredImage().isNull());
    EXPECT_FALSE(library.currentFrame());  // pictures reach the program as stills

    // Added, as the add dialog says, at the end of the list, and shown.
    library.open({files[3]}, false, false);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return library.items().size() == 4; }, 10s));
    EXPECT_EQ(library.items().back().url, files[3]);
    EXPECT_EQ(library.index(), 3);
    EXPECT_EQ(library.current()->url, files[3]);
    // Enqueued items go in front of the list and the one shown stays shown: p3 moves from row 3 to
    // row 5, and the list is now p4 p5 p0 p1 p2 p3.
    library.enqueue({*MediaItem::fromFile(files[4]), *MediaItem::fromFile(files[5])});
    EXPECT_EQ(library.index(), 5);
    EXPECT_EQ(library.current()->url, files[3]);

    library.setLoop(MediaLoop::off);
    library.select(5);
    library.next();  // last row: stays
    EXPECT_EQ(library.index(), 5);
    library.setLoop(MediaLoop::all);
    // From the last row with looping on, next wraps round to row 0; with looping off again,
    // previous at row 0 stays where it is.
    library.next();
    EXPECT_EQ(library.index(), 0);
    library.setLoop(MediaLoop::off);
    library.previous();
    EXPECT_EQ(library.index(), 0);
    library.select(3);
    library.remove(1);  // [p4 p5 p0 p1 p2 p3] at p1 loses p5: the same item, one row up
    EXPECT_EQ(library.index(), 2);
    EXPECT_EQ(library.current()->url, files[1]);
    // Clearing takes away what is shown and leaves the list alone, so selecting a row brings an
    // item back.
    library.clearCurrent();
    EXPECT_FALSE(library.current());
    library.select(0);
    EXPECT_TRUE(library.current());
    while (!library.items().empty()) library.remove(0);
    // An empty list has index 0, not -1, so the index alone does not tell whether there is an
    // item; current() does.
    EXPECT_EQ(library.index(), 0);
    EXPECT_FALSE(library.current());
    EXPECT_GE(played.size(), 4u);

    // An album play-now keeps the list; next goes back to the list's row.
    library.open({files[0], files[1]}, true, false);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return library.items().size() == 2; }, 10s));
    // The second row is chosen so that the last check can tell "back to the list's row" from
    // "start of the list": next must give files[1], not files[0].
    library.select(1);
    library.adhoc = *MediaItem::fromFile(files[5]);
    library.clearCurrent();
    library.adhoc = *MediaItem::fromFile(files[5]);
    library.next();  // drops the ad-hoc item
    EXPECT_EQ(library.current()->url, files[1]);
}

// A movie far larger than any program reaches it at most 4096 on its longer side (at 8192 x
// 8192 each picture held ahead took 100 MB and the studio grew by half a gigabyte); one beyond
// the largest picture any codec level allows is refused, with the reason.
TEST_F(MediaLibraryTest, AHugeMovieReachesTheProgramNoLargerThanItCanShow) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    // Two pictures in all (two a second for one second) keep the encoding of such large sizes
    // short. A failure is noted with EXPECT because GoogleTest's ASSERT cannot be used in a
    // function that returns a value.
    const auto make = [&](const char* name, const char* size) {
        const auto movie = folder / name;
        const auto made = ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                             std::string("color=c=blue:size=") + size + ":rate=2:duration=1", "-c:v", "libx264",
                                             "-preset", "ultrafast", movie.string()});
        EXPECT_TRUE(made && made->status == 0) << (made ? made->err : "ffmpeg did not start");
        return movie.string();
    };
    const std::string wide = make("wide.mp4", "8192x4096"), square = make("square.mp4", "8192x8192");
    MediaLibrary library(defaults.get(), playlist.get());
    // The outer optional says whether onOpened was called, the inner one whether it brought a
    // refusal. With a single one, "opened well" and "no answer yet" would look the same.
    std::optional<std::optional<Error>> opened;
    library.onOpened = [&](const std::optional<Error>& refused) { opened = refused; };
    library.open({wide}, true, false);
    std::optional<PixelBuffer> frame;
    // The assignment inside the condition keeps the very frame that ended the wait for the checks
    // below.
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return (frame = library.currentFrame()).has_value(); }, 30s));
    EXPECT_EQ(frame->width(), 4096);
    EXPECT_EQ(frame->height(), 2048) << "the picture keeps its shape";

    // Clears an answer to the first open, which would otherwise end the next wait at once.
    opened.reset();
    library.open({square}, false, false);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return opened.has_value(); }, 30s));
    ASSERT_TRUE(opened->has_value()) << "an 8192 x 8192 movie was taken";
    EXPECT_EQ((*opened)->code, "media.movieTooLarge");
    // The refused movie must not enter the list: the wide one is still its only item.
    EXPECT_EQ(library.items().size(), 1u);
}

TEST_F(MediaLibraryTest, ResumePositionsAndQuarterTurns) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const auto movie = test::makeMovie({"long", 60, 0, false});
    const auto other = picture("big.png", 400, 300);
    MediaLibrary library(defaults.get(), playlist.get());
    library.open({movie.string(), other.string()}, true, false);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return library.items().size() == 2; }, 10s));
    auto& player = library.player();
    auto ready = [&] { return DispatchQueue::main().drainUntil([&] { return player.status() == MediaPlayer::Status::ready; }, 20s); };
    ASSERT_TRUE(ready());
    // The key of a local file is its path and '#', the form in which the library stores its place.
    const std::string key = movie.string() + "#";
    // A place near the start (2.9) or near the end (58 of 60) is not stored. The row for 58 comes
    // after a stored 10 and so also shows that the old place is removed; the last row stores 10
    // again for the checks after the loop.
    const struct { double at; std::optional<double> stored; } rows[] = {{2.9, std::nullopt}, {10, 10.0}, {58, std::nullopt}, {10, 10.0}};
    for (const auto& row : rows) {
        library.seekTo(row.at);
        library.select(1);  // leaving stores the place
        EXPECT_EQ(ResumePoints::value(key, *defaults), row.stored) << row.at;
        library.select(0);
        ASSERT_TRUE(ready());
    }
    EXPECT_DOUBLE_EQ(library.elapsed(), 10);  // shown again at its place
    // At 30 frames a second, 10 seconds is frame 300, and the eight blocks show 300 - 256 = 44.
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { auto f = library.currentFrame(); return f && test::frameNumber(*f) == 300 % 256; }, 10s));  // eight bits of the number
    // Relative seeks stop at the ends: 10 - 15 gives 0, and 100 seconds on from there gives the
    // movie's 60.
    library.seekBy(-15);
    EXPECT_EQ(library.elapsed(), 0);
    library.seekBy(100);
    EXPECT_NEAR(library.elapsed(), 60, 0.05);
    // While scrubbing is set, fraction() does not follow the player: it reads 0 although the movie
    // stands at its end. Ending the scrub at 0.5 seeks to half of 60 seconds.
    library.scrubbing = true;
    EXPECT_EQ(library.fraction(), 0);
    library.endScrub(0.5);
    EXPECT_NEAR(library.elapsed(), 30, 0.05);
    library.select(1);
    // Written while the picture is shown, because leaving the movie stores its own place and would
    // replace this one. A stored 0.8 is too near the start to return to, so the movie begins at 0.
    ResumePoints::set(0.8, key, *defaults);
    library.select(0);
    ASSERT_TRUE(ready());
    EXPECT_EQ(library.elapsed(), 0);

    // Turns: stored clockwise, 0 removes; a turned movie has the turned size.
    library.rotate(-90);
    // -90 is stored as 270. The turn back by 90 makes 360, which is 0, and the entry goes away.
    EXPECT_EQ(mediaRotationStore(*defaults).at(key), 270);
    // The test movie is 320 x 96, so a quarter turn swaps it to 96 x 320.
    EXPECT_EQ(player.displaySize(), std::make_pair(96, 320));
    library.rotate(90);
    EXPECT_FALSE(mediaRotationStore(*defaults).count(key));
    library.select(1);
    library.rotate(90);
    EXPECT_EQ(library.stage.mirroredImage().size(), QSize(300, 400));
    // A quarter turn swaps the sides and a half turn keeps them, also for a negative angle.
    EXPECT_EQ(MediaLibrary::rotated(QImage(4000, 3000, QImage::Format_RGB32), 90).size(), QSize(3000, 4000));
    EXPECT_EQ(MediaLibrary::rotated(QImage(4000, 3000, QImage::Format_RGB32), -180).size(), QSize(4000, 3000));
    library.select(0);
    ASSERT_TRUE(ready());
    // The turn belongs to the item: the movie is back at 0 while the picture keeps its 90.
    EXPECT_EQ(library.rotation(), 0);
    library.select(1);
    EXPECT_EQ(library.rotation(), 90);  // kept for the picture
    EXPECT_FALSE(library.currentFrame());
}

} // namespace
} // namespace korvessa
