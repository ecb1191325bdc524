#include "KorvessaCore/Album/AlbumIndex.hpp"

#include "KorvessaCore/Album/AlbumExif.hpp"
#include "KorvessaCore/Media/MediaProbe.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SaveTrouble.hpp"

#include <QCollator>
#include <QImageReader>
#include <QString>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <string_view>
#include <ctime>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace korvessa {

namespace {

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One prepared statement, finalised when it goes.
struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement(sqlite3* db, const char* sql) {
        if (db && sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            stmt = nullptr;
        }
    }
    Statement(sqlite3* db, const std::string& sql) : Statement(db, sql.c_str()) {}
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return stmt != nullptr; }
    int step() { return stmt ? sqlite3_step(stmt) : SQLITE_MISUSE; }
    std::string text(int column) const {
        const auto* t = sqlite3_column_text(stmt, column);
        return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))) : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt, column); }
    double real(int column) const { return sqlite3_column_double(stmt, column); }
    bool isNull(int column) const { return sqlite3_column_type(stmt, column) == SQLITE_NULL; }
};

void bindValues(sqlite3_stmt* stmt, const std::vector<AlbumValue>& values) {
    if (!stmt) return;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        const auto& v = values[i];
        if (const auto* s = std::get_if<std::string>(&v))
            sqlite3_bind_text(stmt, n, s->c_str(), -1, SQLITE_TRANSIENT);
        else if (const auto* d = std::get_if<double>(&v))
            sqlite3_bind_double(stmt, n, *d);
        else if (const auto* k = std::get_if<std::int64_t>(&v))
            sqlite3_bind_int64(stmt, n, *k);
        else
            sqlite3_bind_null(stmt, n);
    }
}

// A write the disk refused (full, read-only, failing) is told through SaveTrouble, and cleared
// by the next write that goes through.
std::atomic<bool> writesRefused {false};

void noteWrite(sqlite3* db, sqlite3_stmt* stmt, bool commit, int rc) {
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
        // Only rows that reached the file (outside a transaction, or by its commit) show the
        // disk takes writes again.
        const bool landed = (commit || !sqlite3_stmt_readonly(stmt)) && sqlite3_get_autocommit(db) && sqlite3_changes(db) > 0;
        if (landed && writesRefused.exchange(false)) SaveTrouble::clear(sqlite3_db_filename(db, "main"));
        return;
    }
    int error;
    switch (rc & 0xff) {
    case SQLITE_FULL: error = ENOSPC; break;
    case SQLITE_READONLY: error = EROFS; break;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM: error = sqlite3_system_errno(db); break;
    default: return;  // not the disk's doing
    }
    writesRefused = true;
    SaveTrouble::report("album", sqlite3_db_filename(db, "main"), error);
}

// Prepare, bind, step, finalise. The number of rows changed.
int run(sqlite3* db, const char* sql, const std::vector<AlbumValue>& args = {}) {
    Statement s(db, sql);
    if (!s) return 0;
    bindValues(s.stmt, args);
    const int rc = s.step();
    noteWrite(db, s.stmt, std::string_view(sql) == "COMMIT", rc);
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? sqlite3_changes(db) : 0;
}

sqlite3* openConnection(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 8000);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY;", nullptr, nullptr, nullptr);
    return db;
}

// A file SQLite cannot read as a database (or cannot open at all).
bool unusable(sqlite3* db) {
    if (!db) return true;
    const int rc = sqlite3_exec(db, "PRAGMA schema_version;", nullptr, nullptr, nullptr);
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT || rc == SQLITE_CANTOPEN;
}

std::string standardised(const std::filesystem::path& path) {
    std::string p = path.lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

bool startsWithFolder(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::string lowerExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::string dirOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr const char* kUpsert =
    "INSERT INTO media(path, root, dir, name, search, kind, size, modified, taken) VALUES(?,?,?,?,?,?,?,?,?)\n"
    "ON CONFLICT(path) DO UPDATE SET root=excluded.root, size=excluded.size, modified=excluded.modified,\n"
    "taken=excluded.taken, meta=0";

} // namespace

const std::set<std::string>& AlbumIndex::imageExtensions() {
    static const std::set<std::string> set {"jpg", "jpeg", "png", "heic", "heif", "gif", "tif", "tiff", "bmp", "webp",
                                            "avif", "dng", "cr2", "cr3", "nef", "arw", "orf", "raf", "rw2"};
    return set;
}

const std::set<std::string>& AlbumIndex::videoExtensions() {
    static const std::set<std::string> set {"mov", "mp4", "m4v", "mpg", "mpeg", "3gp", "avi"};
    return set;
}

const std::vector<std::string>& AlbumIndex::schema() {
    static const std::vector<std::string> statements {
        "CREATE TABLE IF NOT EXISTS roots(path TEXT PRIMARY KEY, added REAL)",
        "CREATE TABLE IF NOT EXISTS excluded(path TEXT PRIMARY KEY)",
        "CREATE TABLE IF NOT EXISTS media(\n"
        "  id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT NULL, root TEXT NOT NULL, dir TEXT NOT NULL,\n"
        "  name TEXT NOT NULL, search TEXT NOT NULL, kind INTEGER NOT NULL, size INTEGER NOT NULL DEFAULT 0,\n"
        "  modified REAL NOT NULL DEFAULT 0, taken REAL NOT NULL DEFAULT 0, duration REAL NOT NULL DEFAULT 0,\n"
        "  width INTEGER NOT NULL DEFAULT 0, height INTEGER NOT NULL DEFAULT 0, meta INTEGER NOT NULL DEFAULT 0)",
        "CREATE INDEX IF NOT EXISTS media_taken ON media(taken)",
        "CREATE INDEX IF NOT EXISTS media_kind_taken ON media(kind, taken)",
        "CREATE INDEX IF NOT EXISTS media_name ON media(name COLLATE NOCASE)",
        "CREATE INDEX IF NOT EXISTS media_size ON media(size)",
        "CREATE INDEX IF NOT EXISTS media_root ON media(root)",
        "CREATE INDEX IF NOT EXISTS media_meta ON media(meta)",
        "CREATE TABLE IF NOT EXISTS history(path TEXT PRIMARY KEY, kind INTEGER NOT NULL, played REAL NOT NULL)",
        "CREATE INDEX IF NOT EXISTS history_played ON history(played)",
    };
    return statements;
}

AlbumIndex& AlbumIndex::shared() {
    static AlbumIndex* index = [] {
        const auto folder = Paths::dataDir() / "Album";
        Paths::ensureDirectory(folder);
        return new AlbumIndex(folder / "index.sqlite");  // lives for the whole run
    }();
    return *index;
}

AlbumIndex::AlbumIndex(const std::filesystem::path& database)
    : path_(database),
      writeQueue_(std::make_unique<DispatchQueue>("korvessa.album.write", QoS::utility)),
      readQueue_(std::make_unique<DispatchQueue>("korvessa.album.read", QoS::userInitiated)) {
    lastNotify_ = nowSeconds();
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    openDatabase();
    roots_ = loadList("SELECT path FROM roots ORDER BY added");
    excluded_ = loadList("SELECT path FROM excluded ORDER BY path");
}

AlbumIndex::~AlbumIndex() {
    writeQueue_.reset();  // finishes what was queued
    readQueue_.reset();
    sqlite3_close(writer_);
    sqlite3_close(reader_);
}

void AlbumIndex::openDatabase() {
    writer_ = openConnection(path_);
    if (unusable(writer_)) {
        // Keep the unreadable file for whoever wants to look at it, and start anew.
        sqlite3_close(writer_);
        writer_ = nullptr;
        std::error_code ec;
        if (std::filesystem::exists(path_, ec)) {
            char stamp[32];
            const std::time_t t = std::time(nullptr);
            std::tm parts {};
            localtime_r(&t, &parts);
            std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
            auto aside = path_;
            aside += std::string(".broken-") + stamp;
            std::filesystem::rename(path_, aside, ec);
            for (const char* suffix : {"-wal", "-shm"}) {
                auto side = path_;
                side += suffix;
                std::filesystem::remove(side, ec);
            }
        }
        writer_ = openConnection(path_);
        if (unusable(writer_)) {
            sqlite3_close(writer_);
            writer_ = nullptr;
            return;
        }
    }
    reader_ = openConnection(path_);
    for (const auto& statement : schema()) sqlite3_exec(writer_, statement.c_str(), nullptr, nullptr, nullptr);
    // Marks the schema this build wrote, for a later build that has to migrate it.
    Statement version(writer_, "PRAGMA user_version");
    if (version && version.step() == SQLITE_ROW && version.integer(0) == 0)
        sqlite3_exec(writer_, "PRAGMA user_version=1", nullptr, nullptr, nullptr);
}

std::vector<std::string> AlbumIndex::loadList(const char* sql) {
    std::vector<std::string> list;
    Statement s(reader_, sql);
    while (s && s.step() == SQLITE_ROW) list.push_back(s.text(0));
    return list;
}

int AlbumIndex::addObserver(Observer observer) {
    std::lock_guard guard(observers_->lock);
    const int id = observers_->next++;
    observers_->list.emplace(id, std::move(observer));
    return id;
}

void AlbumIndex::removeObserver(int id) {
    std::lock_guard guard(observers_->lock);
    observers_->list.erase(id);
}

void AlbumIndex::reportProgress(Progress progress) {
    DispatchQueue::main().async([observers = observers_, progress] {
        std::vector<std::function<void(Progress)>> calls;
        {
            std::lock_guard guard(observers->lock);
            for (const auto& [id, o] : observers->list)
                if (o.onProgress) calls.push_back(o.onProgress);
        }
        for (const auto& call : calls) call(progress);
    });
}

void AlbumIndex::reportChange() {
    DispatchQueue::main().async([observers = observers_] {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard guard(observers->lock);
            for (const auto& [id, o] : observers->list)
                if (o.onChange) calls.push_back(o.onChange);
        }
        for (const auto& call : calls) call();
    });
}

void AlbumIndex::reportHistory() {
    DispatchQueue::main().async([observers = observers_] {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard guard(observers->lock);
            for (const auto& [id, o] : observers->list)
                if (o.onHistoryChange) calls.push_back(o.onHistoryChange);
        }
        for (const auto& call : calls) call();
    });
}

void AlbumIndex::notify(int files, bool force) {
    const double now = nowSeconds();
    if (!force && now - lastNotify_ <= 0.8) return;
    lastNotify_ = now;
    reportProgress({true, files});
    reportChange();
}

void AlbumIndex::addRoot(const std::filesystem::path& folder) {
    const std::string p = standardised(folder);
    for (const auto& r : roots_)
        if (r == p || startsWithFolder(p, r)) {
            rescan();
            return;
        }
    std::vector<std::string> covered;
    std::erase_if(roots_, [&](const std::string& r) {
        if (!startsWithFolder(r, p)) return false;
        covered.push_back(r);
        return true;
    });
    roots_.push_back(p);
    writeQueue_->async([this, p, covered, alive = std::weak_ptr<int>(alive_)] {
        for (const auto& r : covered) {
            run(writer_, "DELETE FROM media WHERE root = ?", {r});
            run(writer_, "DELETE FROM roots WHERE path = ?", {r});
        }
        run(writer_, "INSERT OR IGNORE INTO roots(path, added) VALUES(?, ?)", {p, nowSeconds()});
        DispatchQueue::main().async([this, alive] {
            if (alive.lock()) rescan();
        });
    });
}

void AlbumIndex::removeRoot(const std::string& path) {
    std::erase(roots_, path);
    writeQueue_->async([this, path] {
        run(writer_, "DELETE FROM media WHERE root = ?", {path});
        run(writer_, "DELETE FROM roots WHERE path = ?", {path});
        reportChange();
    });
}

std::string AlbumIndex::folderLikePattern(const std::string& path) { return albumLikeEscape(path) + "/%"; }

void AlbumIndex::exclude(const std::string& path, std::function<void()> completion) {
    const std::string p = standardised(path);
    if (isExcluded(p)) {
        if (completion) completion();
        return;
    }
    if (std::find(roots_.begin(), roots_.end(), p) != roots_.end()) {
        removeRoot(p);  // excluding a root forgets it
        if (completion) completion();
        return;
    }
    std::vector<std::string> covered;
    std::erase_if(excluded_, [&](const std::string& e) {
        if (!startsWithFolder(e, p)) return false;
        covered.push_back(e);
        return true;
    });
    excluded_.push_back(p);
    std::sort(excluded_.begin(), excluded_.end());
    writeQueue_->async([this, p, covered, completion = std::move(completion), alive = std::weak_ptr<int>(alive_)] {
        for (const auto& e : covered) run(writer_, "DELETE FROM excluded WHERE path = ?", {e});
        run(writer_, "INSERT OR IGNORE INTO excluded(path) VALUES(?)", {p});
        run(writer_, "DELETE FROM media WHERE dir = ? OR dir LIKE ? ESCAPE '\\'", {p, folderLikePattern(p)});
        reportChange();
        DispatchQueue::main().async([completion, alive] {
            if (alive.lock() && completion) completion();
        });
    });
}

void AlbumIndex::include(const std::string& path) {
    std::erase(excluded_, path);
    writeQueue_->async([this, path, alive = std::weak_ptr<int>(alive_)] {
        run(writer_, "DELETE FROM excluded WHERE path = ?", {path});
        DispatchQueue::main().async([this, alive] {
            if (alive.lock()) rescan();
        });
    });
}

bool AlbumIndex::isExcluded(const std::string& path) const {
    return std::any_of(excluded_.begin(), excluded_.end(), [&](const std::string& e) { return e == path || startsWithFolder(path, e); });
}

void AlbumIndex::rescan() {
    if (roots_.empty()) {
        reportProgress({false, 0});
        return;
    }
    if (scanning_) {
        rescanQueued_ = true;
        return;
    }
    scanning_ = true;
    const auto snapshot = roots_;
    const std::set<std::string> skip(excluded_.begin(), excluded_.end());
    reportProgress({true, 0});
    writeQueue_->async([this, snapshot, skip, alive = std::weak_ptr<int>(alive_)] {
        int total = 0;
        for (const auto& root : snapshot) total = scan(root, total, skip);
        fillMetadata();
        DispatchQueue::main().async([this, total, alive] {
            if (!alive.lock()) return;
            scanning_ = false;
            lastScan_ = nowSeconds();
            // Straight to the observers: the report must precede a queued rescan's first one.
            std::vector<Observer> calls;
            {
                std::lock_guard guard(observers_->lock);
                for (const auto& [id, o] : observers_->list) calls.push_back(o);
            }
            for (const auto& o : calls)
                if (o.onProgress) o.onProgress({false, total});
            for (const auto& o : calls)
                if (o.onChange) o.onChange();
            if (rescanQueued_) {
                rescanQueued_ = false;
                rescan();
            }
        });
    });
}

std::string AlbumIndex::searchText(const std::string& name, const std::string& dir) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= dir.size()) {
        const auto slash = dir.find('/', start);
        const auto piece = dir.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string folders;
    const std::size_t from = pieces.size() > 2 ? pieces.size() - 2 : 0;
    for (std::size_t i = from; i < pieces.size(); ++i) folders += (i > from ? " " : "") + pieces[i];
    return albumFold(name + " " + folders);
}

int AlbumIndex::scan(const std::string& root, int base, const std::set<std::string>& skipping) {
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) return base;

    struct Known {
        std::int64_t id;
        std::int64_t size;
        double modified;
    };
    std::unordered_map<std::string, Known> known;
    {
        Statement s(writer_, "SELECT path, id, size, modified FROM media WHERE root = ?");
        bindValues(s.stmt, {root});
        while (s && s.step() == SQLITE_ROW) known.emplace(s.text(0), Known {s.integer(1), s.integer(2), s.real(3)});
    }
    std::unordered_set<std::string> seen;
    seen.reserve(known.size());
    int count = base;

    std::filesystem::recursive_directory_iterator walk(root, std::filesystem::directory_options::skip_permission_denied, ec);
    if (ec) return base;
    run(writer_, "BEGIN");
    Statement upsert(writer_, kUpsert);
    int batch = 0;
    const auto& images = imageExtensions();
    const auto& videos = videoExtensions();
    for (auto it = std::filesystem::recursive_directory_iterator(); walk != it; walk.increment(ec)) {
        if (ec) {
            ec.clear();
            continue;
        }
        const std::string path = walk->path().string();
        const std::string name = nameOf(path);
        [&] {
            if (!name.empty() && name[0] == '.') {  // hidden files and folders
                walk.disable_recursion_pending();
                return;
            }
            if (!skipping.empty() && skipping.count(path)) {
                walk.disable_recursion_pending();
                return;
            }
            const std::string ext = lowerExtension(name);
            int kind = -1;
            if (images.count(ext))
                kind = 0;
            else if (videos.count(ext))
                kind = 1;
            if (kind < 0) return;
            struct statx st {};
            if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &st) != 0) return;
            if (!S_ISREG(st.stx_mode)) return;
            seen.insert(path);
            const std::int64_t size = static_cast<std::int64_t>(st.stx_size);
            const double modified = (st.stx_mask & STATX_MTIME) ? st.stx_mtime.tv_sec + st.stx_mtime.tv_nsec / 1e9 : 0;
            ++count;
            if (const auto k = known.find(path); k != known.end() && k->second.size == size && std::abs(k->second.modified - modified) < 0.5)
                return;
            const double created = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec + st.stx_btime.tv_nsec / 1e9 : modified;
            const double taken = modified > 0 && created > 0 ? std::min(modified, created) : std::max(modified, created);
            const std::string dir = dirOf(path);
            if (upsert) {
                sqlite3_reset(upsert.stmt);
                sqlite3_clear_bindings(upsert.stmt);
                bindValues(upsert.stmt, {path, root, dir, name, searchText(name, dir), std::int64_t {kind}, size, modified, taken});
                upsert.step();
                ++batch;
            }
        }();
        if (batch < 1500) {
            if (count % 400 == 0 && nowSeconds() - lastNotify_ > 0.8) {
                lastNotify_ = nowSeconds();
                reportProgress({true, count});
                reportChange();
            }
        } else {
            run(writer_, "COMMIT");
            run(writer_, "BEGIN");
            if (nowSeconds() - lastNotify_ > 0.8) {
                lastNotify_ = nowSeconds();
                reportProgress({true, count});
                reportChange();
            }
            batch = 0;
        }
    }
    sqlite3_finalize(upsert.stmt);
    upsert.stmt = nullptr;
    for (const auto& [path, k] : known)
        if (!seen.count(path)) run(writer_, "DELETE FROM media WHERE id = ?", {k.id});
    run(writer_, "COMMIT");
    notify(count, true);
    return count;
}

void AlbumIndex::fillMetadata() {
    for (;;) {
        struct Row {
            std::int64_t id;
            std::string path;
            AlbumKind kind;
        };
        std::vector<Row> rows;
        {
            Statement s(writer_, "SELECT id, path, kind FROM media WHERE meta = 0 LIMIT 240");
            while (s && s.step() == SQLITE_ROW)
                rows.push_back({s.integer(0), s.text(1), s.integer(2) == 1 ? AlbumKind::video : AlbumKind::photo});
        }
        if (rows.empty()) return;
        // Qt loads its picture plugins on first use: once, here, not racing in the workers.
        static std::once_flag plugins;
        std::call_once(plugins, [] { QImageReader::supportedImageFormats(); });
        std::vector<std::optional<Meta>> results(rows.size());
        std::atomic<std::size_t> next {0};
        const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
        std::vector<std::thread> pool;
        for (unsigned w = 0; w < workers; ++w)
            pool.emplace_back([&] {
                for (std::size_t i = next++; i < rows.size(); i = next++) results[i] = readMeta(rows[i].path, rows[i].kind);
            });
        for (auto& t : pool) t.join();
        run(writer_, "BEGIN");
        int marked = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& m = results[i];
            const AlbumValue taken = m && m->taken ? AlbumValue(*m->taken) : AlbumValue();
            marked += run(writer_, "UPDATE media SET taken = COALESCE(?, taken), duration = ?, width = ?, height = ?, meta = 1 WHERE id = ?",
                          {taken, m ? m->duration : 0.0, std::int64_t {m ? m->width : 0}, std::int64_t {m ? m->height : 0}, rows[i].id});
        }
        run(writer_, "COMMIT");
        notify(0, false);
        // A database that takes no writes (read-only, full) would hand out the same rows forever.
        if (marked == 0) return;
    }
}

std::optional<double> AlbumIndex::parseExif(const std::string& text) {
    std::tm parts {};
    if (!strptime(text.c_str(), "%Y:%m:%d %H:%M:%S", &parts)) return std::nullopt;
    parts.tm_isdst = -1;
    const std::time_t t = std::mktime(&parts);
    if (t < 631152001) return std::nullopt;
    return static_cast<double>(t);
}

std::optional<AlbumIndex::Meta> AlbumIndex::readMeta(const std::string& path, AlbumKind kind) {
    Meta meta;
    if (kind == AlbumKind::video) {
        const auto facts = probeMovie(path);
        if (!facts) return std::nullopt;
        meta.duration = facts->duration;
        if (facts->creationTime > 631152000) meta.taken = facts->creationTime;
        return meta;
    }
    if (const auto exif = readPictureExif(path)) {
        if (exif->date) meta.taken = parseExif(*exif->date);
        meta.width = exif->width;
        meta.height = exif->height;
        if (meta.width > 0 && meta.height > 0) return meta;
    }
    // Formats exiv2 does not read still have a size in their header.
    QImageReader reader(QString::fromStdString(path));
    const QSize size = reader.size();
    if (!size.isValid()) return meta.taken ? std::optional<Meta>(meta) : std::nullopt;
    meta.width = size.width();
    meta.height = size.height();
    return meta;
}

void AlbumIndex::subfolders(const std::string& root, std::function<void(std::vector<std::pair<std::string, std::int64_t>>)> completion) {
    readQueue_->async([this, root, completion = std::move(completion), alive = std::weak_ptr<int>(alive_)] {
        const std::string prefix = root + "/";
        std::map<std::string, std::int64_t> counts;
        Statement s(reader_, "SELECT dir, COUNT(*) FROM media WHERE root = ? GROUP BY dir");
        bindValues(s.stmt, {root});
        while (s && s.step() == SQLITE_ROW) {
            const std::string dir = s.text(0);
            if (dir.compare(0, prefix.size(), prefix) != 0) continue;
            std::string rest = dir.substr(prefix.size());
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            const auto slash = rest.find('/');
            const std::string first = slash == std::string::npos ? rest : rest.substr(0, slash);
            counts[prefix + first] += s.integer(1);
        }
        std::vector<std::pair<std::string, std::int64_t>> list(counts.begin(), counts.end());
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
            return collator.compare(QString::fromStdString(nameOf(a.first)), QString::fromStdString(nameOf(b.first))) < 0;
        });
        DispatchQueue::main().async([completion, list, alive] {
            if (alive.lock() && completion) completion(list);
        });
    });
}

void AlbumIndex::fetch(const AlbumQuery& query, std::function<void(std::vector<AlbumEntry>)> completion) {
    readQueue_->async([this, query, completion = std::move(completion), alive = std::weak_ptr<int>(alive_)] {
        const auto clause = albumClause(query, true);
        const std::string sql = "SELECT id, path, kind, taken, modified, size, duration,\n"
                                "CAST(strftime('%Y%m', taken, 'unixepoch', 'localtime') AS INTEGER)\n"
                                "FROM media WHERE " + clause.sql + " ORDER BY " + albumSortOrderBy(query.sort);
        std::vector<AlbumEntry> entries;
        Statement s(reader_, sql);
        bindValues(s.stmt, clause.args);
        while (s && s.step() == SQLITE_ROW)
            entries.push_back({s.integer(0), s.text(1), s.integer(2) == 1 ? AlbumKind::video : AlbumKind::photo, s.real(3), s.real(4),
                               s.integer(5), s.real(6), static_cast<std::int32_t>(s.integer(7))});
        DispatchQueue::main().async([completion, entries = std::move(entries), alive] {
            if (alive.lock() && completion) completion(entries);
        });
    });
}

void AlbumIndex::dayCounts(double month, const AlbumQuery& query, std::function<void(std::map<int, int>)> completion) {
    const std::int32_t key = albumMonthKey(month);
    const auto start = albumLocalTime(key / 100, key % 100, 1);
    const auto end = albumLocalTime(key / 100, key % 100 + 1, 1);
    if (key <= 0 || !start || !end) return;
    readQueue_->async([this, query, s0 = *start, s1 = *end, completion = std::move(completion), alive = std::weak_ptr<int>(alive_)] {
        auto clause = albumClause(query.withoutDate(), false);
        const std::string sql = "SELECT CAST(strftime('%d', taken, 'unixepoch', 'localtime') AS INTEGER), COUNT(*)\n"
                                "FROM media WHERE " + clause.sql + " AND taken >= ? AND taken < ? GROUP BY 1";
        clause.args.emplace_back(s0);
        clause.args.emplace_back(s1);
        std::map<int, int> counts;
        Statement s(reader_, sql);
        bindValues(s.stmt, clause.args);
        while (s && s.step() == SQLITE_ROW) counts[static_cast<int>(s.integer(0))] = static_cast<int>(s.integer(1));
        DispatchQueue::main().async([completion, counts, alive] {
            if (alive.lock() && completion) completion(counts);
        });
    });
}

void AlbumIndex::years(const AlbumQuery& query, std::function<void(std::vector<std::pair<int, int>>)> completion) {
    readQueue_->async([this, query, completion = std::move(completion), alive = std::weak_ptr<int>(alive_)] {
        const auto clause = albumClause(query.withoutDate(), false);
        const std::string sql = "SELECT CAST(strftime('%Y', taken, 'unixepoch', 'localtime') AS INTEGER) AS y, COUNT(*)\n"
                                "FROM media WHERE " + clause.sql + " GROUP BY y ORDER BY y DESC";
        std::vector<std::pair<int, int>> list;
        Statement s(reader_, sql);
        bindValues(s.stmt, clause.args);
        while (s && s.step() == SQLITE_ROW) list.emplace_back(static_cast<int>(s.integer(0)), static_cast<int>(s.integer(1)));
        DispatchQueue::main().async([completion, list, alive] {
            if (alive.lock() && completion) completion(list);
        });
    });
}

void AlbumIndex::stats(std::function<void(std::int64_t, std::int64_t)> completion) {
    readQueue_->async([this, completion = std::move(completion), alive = std::weak_ptr<int>(alive_)] {
        std::int64_t photos = 0, videos = 0;
        Statement s(reader_, "SELECT kind, COUNT(*) FROM media GROUP BY kind");
        while (s && s.step() == SQLITE_ROW) (s.integer(0) == 0 ? photos : videos) += s.integer(1);
        DispatchQueue::main().async([completion, photos, videos, alive] {
            if (alive.lock() && completion) completion(photos, videos);
        });
    });
}

void AlbumIndex::newestTaken(const AlbumQuery& query, std::function<void(std::optional<double>)> completion) {
    readQueue_->async([this, query, completion = std::move(completion), alive = std::weak_ptr<int>(alive_)] {
        const auto clause = albumClause(query.withoutDate(), false);
        std::optional<double> newest;
        Statement s(reader_, "SELECT MAX(taken) FROM media WHERE " + clause.sql);
        bindValues(s.stmt, clause.args);
        if (s && s.step() == SQLITE_ROW && !s.isNull(0)) newest = s.real(0);
        DispatchQueue::main().async([completion, newest, alive] {
            if (alive.lock() && completion) completion(newest);
        });
    });
}

void AlbumIndex::recordPlayed(const std::string& path, AlbumKind kind) {
    if (path.empty() || path[0] != '/') return;
    const double played = nowSeconds();
    writeQueue_->async([this, path, kind, played] {
        run(writer_, "INSERT INTO history(path, kind, played) VALUES(?,?,?) ON CONFLICT(path) DO UPDATE SET played=excluded.played",
            {path, std::int64_t {static_cast<int>(kind)}, played});
        run(writer_, "DELETE FROM history WHERE played < (SELECT played FROM history ORDER BY played DESC LIMIT 1 OFFSET 2000)");
        reportHistory();
    });
}

void AlbumIndex::history(const AlbumQuery& query, std::function<void(std::vector<AlbumEntry>)> completion) {
    readQueue_->async([this, query, completion = std::move(completion), alive = std::weak_ptr<int>(alive_)] {
        const auto words = albumSearchWords(query.search);
        std::vector<AlbumEntry> entries;
        Statement s(reader_, "SELECT h.path, h.kind, h.played, m.id, m.size, m.modified, m.duration\n"
                             "FROM history h LEFT JOIN media m ON m.path = h.path ORDER BY h.played DESC LIMIT 800");
        while (s && s.step() == SQLITE_ROW) {
            const std::string path = s.text(0);
            const AlbumKind kind = s.integer(1) == 1 ? AlbumKind::video : AlbumKind::photo;
            if (query.filter == AlbumFilter::photos && kind == AlbumKind::video) continue;
            if (query.filter == AlbumFilter::videos && kind != AlbumKind::video) continue;
            if (query.folder && !startsWithFolder(path, *query.folder)) continue;
            if (!words.empty()) {
                const std::string text = albumFold(nameOf(path) + " " + dirOf(path));
                if (!std::all_of(words.begin(), words.end(), [&](const std::string& w) { return text.find(w) != std::string::npos; }))
                    continue;
            }
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) continue;
            AlbumEntry e;
            e.id = s.isNull(3) ? -1 : s.integer(3);
            e.path = path;
            e.kind = kind;
            e.taken = s.real(2);
            e.modified = s.isNull(5) ? st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9 : s.real(5);
            e.size = s.isNull(4) ? 0 : s.integer(4);
            e.duration = s.isNull(6) ? 0 : s.real(6);
            e.bucket = albumDayKey(e.taken);
            entries.push_back(std::move(e));
        }
        DispatchQueue::main().async([completion, entries = std::move(entries), alive] {
            if (alive.lock() && completion) completion(entries);
        });
    });
}

void AlbumIndex::clearHistory() {
    writeQueue_->async([this] {
        run(writer_, "DELETE FROM history");
        reportHistory();
    });
}

void AlbumIndex::removeHistory(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    writeQueue_->async([this, paths] {
        run(writer_, "BEGIN");
        for (const auto& p : paths) run(writer_, "DELETE FROM history WHERE path = ?", {p});
        run(writer_, "COMMIT");
        reportHistory();
    });
}

void AlbumIndex::waitForQueues() {
    writeQueue_->sync([] {});
    readQueue_->sync([] {});
}

} // namespace korvessa
