// The album index against the sqlite3 shell: the schema it writes, the rows a real folder tree
// gives (dates written by exiftool and ffmpeg), rescans that change nothing, reads while a scan
// writes, and queries that answer what the same SQL answers in sqlite3.

#include "KorvessaCore/Album/AlbumIndex.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <QImage>

#include <sys/stat.h>

// Queries are written as short aggregates; the fields left out keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

namespace korvessa {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives the shell's output as it stands: columns joined by "|", a newline after each row. If the
// process could not be run, the text is empty and status is -1, so a caller that must tell failure
// from an empty result has to pass status.
std::string sqlite(const fs::path& db, const std::string& sql, int* status = nullptr) {
    const auto run = ChildProcess::run({"sqlite3", "-batch", "-noheader", db.string(), sql});
    if (status) *status = run ? run->status : -1;
    return run ? run->out : std::string();
}

// Turns a bound value into an SQL literal, so that the shell can run the SQL the index runs with
// placeholders. Single quotes are doubled (it's becomes 'it''s'), and a value that is neither
// text, double nor integer becomes NULL.
std::string quote(const AlbumValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) {
        std::string out = "'";
        for (char c : *s) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }
    if (const auto* d = std::get_if<double>(&v)) {
        char text[64];
        // Seventeen significant digits bring a double back unchanged, so a comparison in the shell
        // sees the same value the index bound.
        std::snprintf(text, sizeof text, "%.17g", *d);
        return text;
    }
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    return "NULL";
}

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves this helper alone, and
// the calling test runs on.
void writeJpeg(const fs::path& path, int w = 64, int h = 48) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "JPEG"));
}

// The "@" form hands touch seconds since the epoch, so the result does not depend on the time
// zone.
void setTimes(const fs::path& path, std::time_t mtime) {
    const auto run = ChildProcess::run({"touch", "-m", "-d", "@" + std::to_string(mtime), path.string()});
    ASSERT_TRUE(run && run->status == 0);
}

// Every test gets its own temporary folder and a database path inside it. The index reports
// through the main queue, which the tests drain themselves; the two helpers below turn those
// callbacks into plain return values.
class AlbumIndexTest : public ::testing::Test {
protected:
    // A skip here also keeps the test body from running, so the tests can count on the shell being
    // there.
    void SetUp() override {
        if (!test::haveProgram("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
        DispatchQueue::main();
        folder = test::makeTempDir("album");
        db = folder / "index.sqlite";
    }
    // Runs a rescan to its end; answers the final progress.
    AlbumIndex::Progress rescanned(AlbumIndex& index) {
        // The observer is in place before the rescan starts, so the closing report cannot be
        // missed. It writes to a local variable and must therefore be removed before returning.
        // Without a closing report the result is {true, -1}, which no expected file count matches.
        std::optional<AlbumIndex::Progress> last;
        const int id = index.addObserver({{}, [&](AlbumIndex::Progress p) { if (!p.scanning) last = p; }, {}});
        index.rescan();
        EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return last.has_value() && !index.scanning(); }, 60s));
        index.removeObserver(id);
        return last.value_or(AlbumIndex::Progress {true, -1});
    }
    // Waits for a query that answers through a callback: call receives the callback to pass on,
    // and the main queue is drained until it has run. After 20 seconds the test fails and a
    // default T comes back. With T itself an optional, an empty answer still counts as an answer,
    // because the outer optional is then filled.
    template <typename T, typename Call>
    T answer(Call call) {
        std::optional<T> out;
        call([&](T value) { out = std::move(value); });
        EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return out.has_value(); }, 20s));
        return out.value_or(T {});
    }
    fs::path folder, db;
};

TEST_F(AlbumIndexTest, SchemaIsTheElevenStatements) {
    { AlbumIndex index(db); ASSERT_TRUE(index.isOpen()); }
    std::string expected;
    for (auto statement : AlbumIndex::schema()) {
        // SQLite keeps the text of a CREATE statement without IF NOT EXISTS, so the 14 characters,
        // leading space included, are cut before comparing. A schema statement lacking the phrase
        // would make replace throw.
        statement.replace(statement.find(" IF NOT EXISTS"), 14, "");
        expected += statement + ";\n";
    }
    EXPECT_EQ(sqlite(db, ".schema"), expected);
    EXPECT_EQ(sqlite(db, "PRAGMA journal_mode;"), "wal\n");
    EXPECT_EQ(sqlite(db, "PRAGMA user_version;"), "1\n");
}

// The text is written in its own scope so that the stream is flushed and closed before the index
// opens the path.
TEST_F(AlbumIndexTest, ABrokenDatabaseIsKeptAsideAndANewOneStarts) {
    { std::ofstream(db) << "this is not a database, just some words of text that fill a page."; }
    AlbumIndex index(db);
    EXPECT_TRUE(index.isOpen());
    int aside = 0;
    // The prefix test passes over the new database and its companion files. Exactly one file must
    // be set aside, with its old contents intact.
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("index.sqlite.broken-", 0) == 0) {
            ++aside;
            std::ifstream in(e.path());
            std::string text((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(text.rfind("this is not a database", 0), 0u);
        }
    EXPECT_EQ(aside, 1);
    // Indexes that SQLite makes by itself have a NULL sql, so the count covers just the schema's
    // own statements.
    EXPECT_EQ(sqlite(db, "SELECT COUNT(*) FROM sqlite_master WHERE sql IS NOT NULL;"), "11\n");
}

TEST_F(AlbumIndexTest, ATreeGivesTheRightRowsAndARescanChangesNone) {
    if (!test::haveProgram("exiftool") || !test::haveProgram("ffmpeg")) GTEST_SKIP() << "exiftool or ffmpeg missing";
    const fs::path root = folder / "Photos";
    writeJpeg(root / "dated.jpg", 80, 60);
    ASSERT_EQ(ChildProcess::run({"exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=2019:07:14 18:30:00",
                                 (root / "dated.jpg").string()})->status, 0);
    // A date before 1990 is not accepted as a taken date, so this picture is expected to fall back
    // to its file time.
    writeJpeg(root / "old.jpg");
    ASSERT_EQ(ChildProcess::run({"exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=1985:01:01 10:00:00",
                                 (root / "old.jpg").string()})->status, 0);
    writeJpeg(root / "UPPER.JPG");
    // The next four folders come in pairs that differ where one has a LIKE wildcard: "_" in
    // trips_1 matches the X of tripsX1, and "%" in 100% matches the X of 100X. A pattern left
    // unescaped would make the exclusions below take the sibling too.
    writeJpeg(root / "trips_1" / "Été 01.jpg");
    writeJpeg(root / "tripsX1" / "sibling.jpg");
    writeJpeg(root / "100%" / "full.jpg");
    writeJpeg(root / "100X" / "other.jpg");
    writeJpeg(root / ".hidden" / "secret.jpg");
    writeJpeg(root / ".dot.jpg");
    writeJpeg(root / "looks.jpg" / "inside.jpg");  // a folder named like a picture
    { std::ofstream(root / "notes.txt") << "text"; }
    fs::create_directories(root / "Trips" / "İzmir");
    // The creation time is UTC and comes out as 1614834367, ahead of the file time. The length of
    // 1.5 seconds is rounded to 2 in the query below.
    ASSERT_EQ(ChildProcess::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=s=64x48:d=1.5", "-c:v", "libx264",
                                 "-metadata", "creation_time=2021-03-04T05:06:07Z", (root / "Trips" / "İzmir" / "clip.mp4").string()})
                  ->status, 0);
    // Set after exiftool and ffmpeg have written, since writing changes the modification time. All
    // files share one time, so a row showing 1600000000 has taken its date from the file.
    const std::time_t fileTime = 1600000000;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) setTimes(e.path(), fileTime);

    AlbumIndex index(db);
    int changes = 0, progress = 0;
    index.addObserver({[&] { ++changes; }, [&](AlbumIndex::Progress) { ++progress; }, {}});
    int second = 0;
    index.addObserver({[&] { ++second; }, {}, {}});  // every open album hears the reports
    // The root is given in a roundabout form on purpose: it must be stored as the plain folder
    // path, which roots() is checked for below.
    index.addRoot(root / "sub" / "..");
    std::optional<AlbumIndex::Progress> finished;
    index.addObserver({{}, [&](AlbumIndex::Progress p) { if (!p.scanning) finished = p; }, {}});
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return finished.has_value(); }, 60s));
    // Nine files count: eight pictures and the clip. The two dotted paths and notes.txt are left
    // out, while the picture inside the folder looks.jpg is in.
    EXPECT_EQ(finished->files, 9);
    EXPECT_EQ(index.roots(), std::vector<std::string> {root.string()});
    EXPECT_GT(changes, 0);
    EXPECT_EQ(second, changes);

    // EXIF dates carry no zone and are read as local time, so the expected value is built with
    // mktime. A tm_isdst of -1 lets it work out daylight saving for that date.
    const auto local = [](int y, int mo, int d, int h, int mi, int s) {
        std::tm parts {};
        parts.tm_year = y - 1900; parts.tm_mon = mo - 1; parts.tm_mday = d; parts.tm_hour = h; parts.tm_min = mi; parts.tm_sec = s;
        parts.tm_isdst = -1;
        return static_cast<long long>(std::mktime(&parts));
    };
    // substr counts from 1, so length(root) + 2 skips the root and the slash after it. Ordering by
    // path goes by bytes: capitals come before small letters, and tripsX1 before trips_1.
    const std::string rows = sqlite(db, "SELECT substr(path, length(root) + 2), dir = rtrim(path, replace(path, '/', '')) || '' OR 1, kind,"
                                        " CAST(taken AS INTEGER), width, height, CAST(round(duration) AS INTEGER), meta, search"
                                        " FROM media ORDER BY path;");
    // The last column is the search text: the folded file name followed by the last two folder
    // names. For files directly in the root these are the temporary folder and "photos"; for the
    // clip they are "trips izmir".
    const std::string expected =
        "100%/full.jpg|1|0|" + std::to_string(fileTime) + "|64|48|0|1|full.jpg photos 100%\n" +
        "100X/other.jpg|1|0|" + std::to_string(fileTime) + "|64|48|0|1|other.jpg photos 100x\n" +
        "Trips/İzmir/clip.mp4|1|1|" + std::to_string(1614834367) + "|0|0|2|1|clip.mp4 trips izmir\n" +
        "UPPER.JPG|1|0|" + std::to_string(fileTime) + "|64|48|0|1|upper.jpg " + albumFold(folder.filename().string()) + " photos\n" +
        "dated.jpg|1|0|" + std::to_string(local(2019, 7, 14, 18, 30, 0)) + "|80|60|0|1|dated.jpg " + albumFold(folder.filename().string()) + " photos\n" +
        "looks.jpg/inside.jpg|1|0|" + std::to_string(fileTime) + "|64|48|0|1|inside.jpg photos looks.jpg\n" +
        "old.jpg|1|0|" + std::to_string(fileTime) + "|64|48|0|1|old.jpg " + albumFold(folder.filename().string()) + " photos\n" +
        "tripsX1/sibling.jpg|1|0|" + std::to_string(fileTime) + "|64|48|0|1|sibling.jpg photos tripsx1\n" +
        "trips_1/Été 01.jpg|1|0|" + std::to_string(fileTime) + "|64|48|0|1|ete 01.jpg photos trips_1\n";
    EXPECT_EQ(rows, expected);

    // A second rescan with nothing changed on disk writes nothing.
    const std::string before = sqlite(db, "SELECT * FROM media ORDER BY id;");
    const std::string dataVersion = sqlite(db, "SELECT COUNT(*), SUM(meta) FROM media;");
    const auto again = rescanned(index);
    EXPECT_EQ(again.files, 9);
    EXPECT_EQ(sqlite(db, "SELECT * FROM media ORDER BY id;"), before);

    // Touching a file by less than half a second changes nothing; a real change re-reads it.
    const std::string oldId = sqlite(db, "SELECT id FROM media WHERE name = 'dated.jpg';");
    // The new time is 0.3 seconds past the stored one, so the row must stay exactly as it was.
    ASSERT_EQ(ChildProcess::run({"touch", "-m", "-d", "@1600000000.3", (root / "dated.jpg").string()})->status, 0);
    rescanned(index);
    EXPECT_EQ(sqlite(db, "SELECT * FROM media ORDER BY id;"), before);
    setTimes(root / "dated.jpg", fileTime + 100);
    rescanned(index);
    EXPECT_EQ(sqlite(db, "SELECT id, CAST(modified AS INTEGER), meta FROM media WHERE name = 'dated.jpg';"),
              oldId.substr(0, oldId.size() - 1) + "|" + std::to_string(fileTime + 100) + "|1\n");
    // A renamed file is a new row.
    fs::rename(root / "old.jpg", root / "older.jpg");
    rescanned(index);
    // One row for the two names means that the old path's row went when the new one came.
    EXPECT_EQ(sqlite(db, "SELECT COUNT(*) FROM media WHERE name IN ('old.jpg', 'older.jpg');"), "1\n");

    // Excluding a folder with _ or % in its name takes only that folder.
    bool done = false;
    index.exclude((root / "trips_1").string(), [&] { done = true; });
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return done; }, 20s));
    done = false;
    index.exclude((root / "100%").string(), [&] { done = true; });
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return done; }, 20s));
    // GLOB treats "_" and "%" as plain characters and respects case, so "Trips" does not match
    // here. The siblings' pictures are what must remain.
    EXPECT_EQ(sqlite(db, "SELECT name FROM media WHERE dir GLOB '*trips*' OR dir GLOB '*100*' ORDER BY name;"), "other.jpg\nsibling.jpg\n");
    EXPECT_TRUE(index.isExcluded((root / "trips_1" / "deeper").string()));
    // trips_10 starts with the excluded name but is another folder, so a bare prefix comparison
    // would be wrong.
    EXPECT_FALSE(index.isExcluded((root / "trips_10").string()));
    const auto after = rescanned(index);  // the walk never enters them again
    // The rename kept the total at nine, and each excluded folder held one picture.
    EXPECT_EQ(after.files, 7);
    EXPECT_EQ(sqlite(db, "SELECT path FROM excluded ORDER BY path;"), (root / "100%").string() + "\n" + (root / "trips_1").string() + "\n");

    // Counts take in deeper levels: Trips holds no file itself, yet gives 1 for the clip in İzmir.
    // The order ignores case, since by bytes Trips would come before looks.jpg. Excluded and
    // hidden folders do not appear.
    const auto folders = answer<std::vector<std::pair<std::string, std::int64_t>>>([&](auto done) { index.subfolders(root.string(), done); });
    std::vector<std::pair<std::string, std::int64_t>> wanted {{(root / "100X").string(), 1}, {(root / "looks.jpg").string(), 1},
                                                              {(root / "Trips").string(), 1}, {(root / "tripsX1").string(), 1}};
    EXPECT_EQ(folders, wanted);
}

// Write-ahead logging lets another process read while the index writes. The pictures are tiny
// copies of one file, 500 to a folder, enough to give the scan some length.
TEST_F(AlbumIndexTest, Sqlite3ReadsWhileAScanWrites) {
    const fs::path root = folder / "many";
    fs::create_directories(root);
    {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(QString::fromStdString((root / "seed.png").string())));
    }
    for (int i = 0; i < 6000; ++i) {
        const auto sub = root / ("d" + std::to_string(i / 500));
        fs::create_directories(sub);
        fs::copy_file(root / "seed.png", sub / ("p" + std::to_string(i) + ".png"));
    }
    AlbumIndex index(db);
    std::optional<AlbumIndex::Progress> finished;
    index.addObserver({{}, [&](AlbumIndex::Progress p) { if (!p.scanning) finished = p; }, {}});
    index.addRoot(root);
    int reads = 0, failures = 0;
    // Each round drains the main queue for at most 50 ms, so that the closing report can arrive,
    // then reads once through a new shell process. The limit of 2000 reads ends the test if the
    // scan never does.
    while (!finished) {
        DispatchQueue::main().drainUntil([&] { return finished.has_value(); }, 50ms);
        int status = 0;
        const auto count = sqlite(db, "SELECT COUNT(*) FROM media;", &status);
        ++reads;
        // COUNT(*) gives a row even for an empty table, so empty output is a failure whatever the
        // status says.
        if (status != 0 || count.empty()) ++failures;
        ASSERT_LT(reads, 2000);
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GE(reads, 1);
    // The 6000 copies and the seed they were made from.
    EXPECT_EQ(finished->files, 6001);
    EXPECT_EQ(sqlite(db, "SELECT COUNT(*), SUM(meta) FROM media;"), "6001|6001\n");
}

// The index is opened once to create the schema, since the trigger needs the media table, and
// opened again to scan. RAISE(IGNORE) drops an update without an error, so the rows keep meta at
// 0. A pass that took up such rows again until none were left would never finish.
TEST_F(AlbumIndexTest, AMetadataPassThatCannotWriteEnds) {
    const fs::path root = folder / "ro";
    writeJpeg(root / "a.jpg");
    writeJpeg(root / "b.jpg");
    { AlbumIndex index(db); }
    // Updates of media rows silently do nothing, as on a database that takes no writes.
    sqlite(db, "CREATE TRIGGER frozen BEFORE UPDATE ON media BEGIN SELECT RAISE(IGNORE); END;");
    AlbumIndex index(db);
    index.addRoot(root);
    std::optional<AlbumIndex::Progress> finished;
    index.addObserver({{}, [&](AlbumIndex::Progress p) { if (!p.scanning) finished = p; }, {}});
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return finished.has_value(); }, 30s));
    // Inserts are not touched by the trigger: both rows are there, neither marked as read.
    EXPECT_EQ(sqlite(db, "SELECT COUNT(*), SUM(meta) FROM media;"), "2|0\n");
}

// Each query runs twice, once through the index and once as literal SQL in the shell, and the ids
// must agree in content and order. Both use albumClause and albumSortOrderBy, so this checks
// binding, order and month keys; the clause text is checked separately further down.
TEST_F(AlbumIndexTest, QueriesAnswerWhatTheirSqlAnswersInSqlite3) {
    AlbumIndex index(db);
    index.waitForQueues();
    // Rows with known values: written through the shell, as a scan would have.
    std::string insert = "BEGIN;";
    // The names differ in case, accents and wildcard characters, and the folder /r/Photos2 shares
    // its beginning with /r/Photos.
    const char* names[] = {"Beach.jpg", "beach.JPG", "50%_off.png", "50X_off.png", "Deniz İzmir.mov", "zeta.mp4", "alpha.heic", "Été.jpg"};
    const char* dirs[] = {"/r/Photos", "/r/Photos/2024", "/r/Photos2", "/r/Photos", "/r/Trips/izmir", "/r/Photos", "/r/x", "/r/Photos"};
    // The first two times are equal, which puts the order of ties to the test. Several lie on a
    // month's first midnight in UTC, so their local month depends on the machine's zone; the shell
    // therefore also converts with 'localtime'.
    const double taken[] = {1706745600, 1706745600, 1709251200, 1704067200, 1710000000, 1735689600, 0, 1706800000};
    for (int i = 0; i < 8; ++i) {
        const std::string path = std::string(dirs[i]) + "/" + names[i];
        // ".m" matches the .mov and .mp4 names and nothing else here, giving the two videos and
        // six photos that stats must report.
        const int kind = std::string(names[i]).find(".m") != std::string::npos ? 1 : 0;
        insert += "INSERT INTO media(path, root, dir, name, search, kind, size, modified, taken, meta) VALUES(" + quote(path) + ",'/r'," +
                  quote(std::string(dirs[i])) + "," + quote(std::string(names[i])) + "," +
                  quote(AlbumIndex::searchText(names[i], dirs[i])) + "," + std::to_string(kind) + "," + std::to_string(1000 * (i % 3)) +
                  ",0," + quote(taken[i]) + ",1);";
    }
    sqlite(db, insert + "COMMIT;");

    std::vector<AlbumQuery> queries;
    for (int sort = 0; sort < 5; ++sort) queries.push_back({"", AlbumFilter::all, {}, {}, {}, {}, static_cast<AlbumSort>(sort)});
    queries.push_back({"  beach   PHOTOS ", AlbumFilter::photos});
    queries.push_back({"50%_off"});
    queries.push_back({"deniz izmir", AlbumFilter::videos});
    queries.push_back({"ete"});
    queries.push_back({"", AlbumFilter::all, std::string("/r/Photos")});
    queries.push_back({"", AlbumFilter::all, {}, 2024, 2});
    queries.push_back({"", AlbumFilter::all, {}, 2024, {}, {}, AlbumSort::oldest});
    queries.push_back({"", AlbumFilter::all, {}, 1999, 5, 1706800000.0});
    queries.push_back({"", AlbumFilter::all, {}, {}, 3});  // a month alone is no date
    for (const auto& query : queries) {
        SCOPED_TRACE(query.search + " sort " + std::to_string(static_cast<int>(query.sort)));
        const auto entries = answer<std::vector<AlbumEntry>>([&](auto done) { index.fetch(query, done); });
        const auto clause = albumClause(query, true);
        std::string sql = "SELECT id, CAST(strftime('%Y%m', taken, 'unixepoch', 'localtime') AS INTEGER) FROM media WHERE ";
        std::size_t arg = 0;
        // Placeholders are filled from args in order, so the clause must hold exactly one "?" for
        // each argument and none inside a literal.
        for (char c : clause.sql) sql += c == '?' ? quote(clause.args[arg++]) : std::string(1, c);
        sql += std::string(" ORDER BY ") + albumSortOrderBy(query.sort) + ";";
        // The bucket is the local year and month as one number: a picture from March 2024 gives
        // 202403.
        std::string ours;
        for (const auto& e : entries) ours += std::to_string(e.id) + "|" + std::to_string(e.bucket) + "\n";
        EXPECT_EQ(ours, sqlite(db, sql)) << sql;
    }
    // The clause itself, for the cases that matter.
    const auto words = albumClause({"  Deniz   İzmir "}, true);
    // Surrounding and repeated spaces give no empty words, and each word adds its own condition,
    // so all of them must match in whatever order they were typed.
    EXPECT_EQ(words.sql, "search LIKE ? ESCAPE '\\' AND search LIKE ? ESCAPE '\\'");
    EXPECT_EQ(words.args, (std::vector<AlbumValue> {std::string("%deniz%"), std::string("%izmir%")}));
    // The wildcards typed by the user are escaped and the outer ones are not, so "50%_off" does
    // not find 50X_off.png.
    EXPECT_EQ(albumClause({"50%_off"}, true).args, std::vector<AlbumValue> {std::string("%50\\%\\_off%")});
    // An empty query still needs a condition that holds, as the text is put straight after WHERE.
    EXPECT_EQ(albumClause({}, true).sql, "1");
    EXPECT_FALSE((AlbumQuery {"", AlbumFilter::all, {}, {}, 2}).hasDate());

    // stats calls back with two numbers, while answer stores a single value, so they are packed
    // into a pair.
    const auto stats = answer<std::pair<std::int64_t, std::int64_t>>([&](auto done) {
        index.stats([done](std::int64_t p, std::int64_t v) { done(std::make_pair(p, v)); });
    });
    EXPECT_EQ(stats, std::make_pair(std::int64_t {6}, std::int64_t {2}));
    const auto years = answer<std::vector<std::pair<int, int>>>([&](auto done) { index.years({}, done); });
    EXPECT_EQ(sqlite(db, "SELECT CAST(strftime('%Y', taken, 'unixepoch', 'localtime') AS INTEGER) AS y, COUNT(*) FROM media GROUP BY y ORDER BY y DESC;"),
              [&] { std::string s; for (auto [y, n] : years) s += std::to_string(y) + "|" + std::to_string(n) + "\n"; return s; }());
    // The time picks the month, and the query's own date, January 1990, must be ignored.
    // 1706800000 falls in February 2024 in every time zone.
    const auto days = answer<std::map<int, int>>([&](auto done) { index.dayCounts(1706800000, {"", AlbumFilter::photos, {}, 1990, 1}, done); });
    std::string ourDays;
    for (auto [d, n] : days) ourDays += std::to_string(d) + "|" + std::to_string(n) + "\n";
    // The month runs from its first local midnight up to, but not including, that of March.
    const auto feb = albumLocalTime(2024, 2, 1), mar = albumLocalTime(2024, 3, 1);
    EXPECT_EQ(ourDays, sqlite(db, "SELECT CAST(strftime('%d', taken, 'unixepoch', 'localtime') AS INTEGER), COUNT(*) FROM media WHERE kind = 0 AND taken >= " +
                                      quote(*feb) + " AND taken < " + quote(*mar) + " GROUP BY 1;"));
    const auto newest = answer<std::optional<double>>([&](auto done) { index.newestTaken({"", AlbumFilter::photos}, done); });
    // The condition is false, so 1709251200 is expected: the latest photo. Both videos are newer
    // and must not count.
    EXPECT_EQ(newest, std::optional<double>(1710000000 > 1735689600 ? 0 : 1709251200));
    const auto none = answer<std::optional<double>>([&](auto done) { index.newestTaken({"nothing-matches"}, done); });
    EXPECT_FALSE(none);
}

// Four plays leave two rows: the repeated clip shares one, and the web address gets none. The
// missing file keeps its row but is left out of the answer, so a single entry comes back.
TEST_F(AlbumIndexTest, PlayHistoryKeepsTheNewestAndHidesMissingFiles) {
    AlbumIndex index(db);
    int historyChanges = 0;
    index.addObserver({{}, {}, [&] { ++historyChanges; }});
    const fs::path outside = folder / "elsewhere" / "clip one.mp4";
    fs::create_directories(outside.parent_path());
    { std::ofstream(outside) << "x"; }
    index.recordPlayed(outside.string(), AlbumKind::video);
    index.recordPlayed((folder / "gone.jpg").string(), AlbumKind::photo);
    index.recordPlayed(outside.string(), AlbumKind::photo);  // keeps its first kind
    index.recordPlayed("https://example.com/a.mp4", AlbumKind::video);
    index.waitForQueues();
    auto entries = answer<std::vector<AlbumEntry>>([&](auto done) { index.history({}, done); });
    ASSERT_EQ(entries.size(), 1u);
    // A history entry has no row in media: its id is -1 and its size 0, though the file holds a
    // byte. Its bucket is a day key, not the month key that fetch gives.
    EXPECT_EQ(entries[0].id, -1);
    EXPECT_EQ(entries[0].kind, AlbumKind::video);
    EXPECT_EQ(entries[0].size, 0);
    EXPECT_EQ(entries[0].bucket, albumDayKey(entries[0].taken));
    // The search covers folder names as well as the file name, and ignores case.
    EXPECT_EQ(answer<std::vector<AlbumEntry>>([&](auto done) { index.history({"elsewhere ONE", AlbumFilter::videos}, done); }).size(), 1u);
    EXPECT_TRUE(answer<std::vector<AlbumEntry>>([&](auto done) { index.history({"", AlbumFilter::photos}, done); }).empty());
    EXPECT_EQ(sqlite(db, "SELECT COUNT(*) FROM history;"), "2\n");

    // Past 2001 distinct plays the earliest go (three rows so far, the missing file's among them).
    std::string many = "BEGIN;";
    // These rows get times from 1000 to 2999, far older than the real plays, so they are the first
    // to go.
    for (int i = 0; i < 2000; ++i) many += "INSERT INTO history VALUES('/h/" + std::to_string(i) + ".jpg', 0, " + std::to_string(1000 + i) + ");";
    sqlite(db, many + "COMMIT;");
    // Rows put in through the shell are not trimmed; this play sets it off. With 2 + 2000 + 1 =
    // 2003 rows, the two oldest, 1000 and 1001, are dropped, which leaves 1002 as the earliest.
    index.recordPlayed("/h/new.jpg", AlbumKind::photo);
    index.waitForQueues();
    EXPECT_EQ(sqlite(db, "SELECT COUNT(*), MIN(played) FROM history;"), "2001|1002.0\n");
    index.removeHistory({"/never/there.jpg"});
    index.clearHistory();
    index.waitForQueues();
    // Reports arrive on the main queue, so it must be drained before the count can be seen.
    EXPECT_TRUE(DispatchQueue::main().drainUntil([&] { return historyChanges == 6; }, 5s));
    EXPECT_EQ(sqlite(db, "SELECT COUNT(*) FROM history;"), "0\n");
}

TEST(AlbumDates, ExifTextsAreLocalTimesAfter1990) {
    std::tm parts {};
    // tm counts years from 1900 and months from 0, so 119 and 6 stand for July 2019.
    parts.tm_year = 119; parts.tm_mon = 6; parts.tm_mday = 14; parts.tm_hour = 18; parts.tm_min = 30; parts.tm_isdst = -1;
    EXPECT_EQ(AlbumIndex::parseExif("2019:07:14 18:30:00"), static_cast<double>(std::mktime(&parts)));
    EXPECT_EQ(AlbumIndex::parseExif("2019:07:14 18:30:00 trailing"), static_cast<double>(std::mktime(&parts)));
    // An all-zero date, one before 1990 and one written with dashes give no value, whereas text
    // after a full date is ignored.
    EXPECT_FALSE(AlbumIndex::parseExif("0000:00:00 00:00:00"));
    EXPECT_FALSE(AlbumIndex::parseExif("1985:01:01 10:00:00"));
    EXPECT_FALSE(AlbumIndex::parseExif("2019-07-14 18:30:00"));
    EXPECT_EQ(AlbumIndex::searchText("Été 01.JPG", "/Users/x/Trips/İzmir"), "ete 01.jpg trips izmir");
    // The root folder has no name to add, so just the separating space follows the file name.
    EXPECT_EQ(AlbumIndex::searchText("a.jpg", "/"), "a.jpg ");
    // The backslash is escaped along with "_" and "%", being the escape character itself. The
    // closing "/%" matches what lies below the folder, not a sibling whose name merely begins the
    // same.
    EXPECT_EQ(AlbumIndex::folderLikePattern("/a/b_c%d\\e"), "/a/b\\_c\\%d\\\\e/%");
}

} // namespace
} // namespace korvessa
