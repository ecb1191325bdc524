/*
 * Keeps a folder of model files in line with a manifest, working on one background thread. The
 * constructor and refresh() start check(), which only judges what the disk holds. startDownload()
 * starts run(), which fetches the manifest if no file list is known, then hashes the files on disk
 * and downloads those that do not match. lock_ guards the status, the file list and the byte
 * counters, while the atomic pauseRequested_ stops the worker from outside. Status changes go
 * through setStatusLocked(), which also tells the listener.
 */
#include "KorvessaCore/Portrait/LivePortraitWeights.hpp"

#include "Platform/DispatchQueue.hpp"
#include "Platform/InstallPlace.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Paths.hpp"

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <QUuid>

#include <cstdio>
#include <fstream>

#ifndef KORVESSA_PORTRAIT_MODEL_URL
#define KORVESSA_PORTRAIT_MODEL_URL ""
#endif
#ifndef KORVESSA_PORTRAIT_MODELS_DIR
#define KORVESSA_PORTRAIT_MODELS_DIR ""
#endif

namespace korvessa {
namespace {

using Kind = LivePortraitWeights::Status::Kind;

// Manifest paths are appended to the checkpoints folder, and an absolute path or a ".." part could
// lead out of it. The test is per part: "a..b" passes, while "a/../b" is refused although it would
// stay inside.
bool safeRelative(const std::string& text) {
    if (text.empty() || text.front() == '/') return false;
    const std::filesystem::path path(text);
    if (path.is_absolute() || path.has_root_name()) return false;
    for (const auto& part : path)
        if (part == "..") return false;
    return true;
}

// What curl's two callbacks get as their user pointer. It lives on the stack of transfer() for one
// request; with body set the data goes to memory, otherwise to file.
struct Transfer {
    LivePortraitWeights* owner = nullptr;
    std::function<void(std::int64_t)> progress;
    const std::atomic<bool>* pause = nullptr;
    std::FILE* file = nullptr;
    std::string* body = nullptr;
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t->body) {
        // Returning less than n makes curl end the transfer with a write error. The limit is 16
        // MiB for the whole body, not for one chunk; a short fwrite below ends a file transfer in
        // the same way.
        if (t->body->size() + n > (16u << 20)) return 0;  // a manifest is small
        t->body->append(data, n);
        return n;
    }
    return std::fwrite(data, 1, n, t->file);
}

// A non-zero return makes curl stop with CURLE_ABORTED_BY_CALLBACK, which is how a pause reaches a
// transfer that is already running.
int onProgress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->pause && t->pause->load()) return 1;
    if (t->progress) t->progress(static_cast<std::int64_t>(now));
    return 0;
}

// curl_global_init belongs to the process, not to one object, so all instances share this flag.
std::once_flag curlOnce;

} // namespace

// Made on first use, which also starts the first disk check.
LivePortraitWeights& LivePortraitWeights::shared() {
    static LivePortraitWeights weights;
    return weights;
}

std::filesystem::path LivePortraitWeights::checkpointsDirectory() {
    const auto folder = Paths::dataDir() / "LivePortrait" / "checkpoints";
    Paths::ensureDirectory(folder);
    return folder;
}

std::string LivePortraitWeights::defaultBaseURL() {
    if (*KORVESSA_PORTRAIT_MODEL_URL) return KORVESSA_PORTRAIT_MODEL_URL;
    const auto prefix = InstallPlace::prefix();
    const std::filesystem::path folder =
        prefix.empty() ? std::filesystem::path(KORVESSA_PORTRAIT_MODELS_DIR) : prefix / "share" / "korvessa" / "PortraitModels";
    return "file://" + (folder / "models" / "liveportrait").string();
}

// The address, the folder and the notifier must be set before launch(), since the worker reads
// them at once. Trailing slashes are cut because manifestURL() and the file addresses add their
// own.
LivePortraitWeights::LivePortraitWeights(Options options) : options_(std::move(options)) {
    std::call_once(curlOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    baseURL_ = options_.baseURL.empty() ? defaultBaseURL() : options_.baseURL;
    while (!baseURL_.empty() && baseURL_.back() == '/') baseURL_.pop_back();
    checkpoints_ = options_.checkpoints.empty() ? checkpointsDirectory() : options_.checkpoints;
    // The default notifier drops the status it is given, so observers ask status() for it. Posting
    // later on the main queue matters: a direct post would run them while lock_ is held, and
    // status() would deadlock.
    if (!options_.notify)
        options_.notify = [](const Status&) {
            DispatchQueue::main().async([] { NotificationCenter::defaultCenter().post(didChangeNotification); });
        };
    // What the disk holds is decided off the caller's thread: hashing large files takes long.
    launch([this] { check(Status {Kind::checking, 0, {}}); });
}

// The flag ends a transfer at its next progress call and a download's hashing pass after the
// current file; check() does not look at it and is waited for. The join is required, as destroying
// a joinable std::thread terminates the program.
LivePortraitWeights::~LivePortraitWeights() {
    pauseRequested_ = true;
    if (worker_.joinable()) worker_.join();
}

LivePortraitWeights::Status LivePortraitWeights::status() const {
    std::lock_guard hold(lock_);
    return status_;
}

// The caller holds lock_, so listeners are told of changes in the order they happen.
void LivePortraitWeights::setStatusLocked(Status status) {
    status_ = std::move(status);
    options_.notify(status_);
}

double LivePortraitWeights::currentProgressLocked() const {
    if (status_.kind == Kind::downloading || status_.kind == Kind::paused) return status_.progress;
    if (status_.kind == Kind::ready) return 1.0;
    // The lower bound of 1 avoids dividing by zero before a manifest is known. With 300 bytes
    // done, 50 active and 1000 in total this gives 0.35.
    return static_cast<double>(bytesDone_ + activeBytes_) / static_cast<double>(std::max<std::int64_t>(bytesTotal_, 1));
}

// The thread is moved out under the lock but joined outside it, because the worker needs lock_ to
// finish. Must not be called from the worker, which would join itself.
void LivePortraitWeights::waitIdle() {
    std::thread finished;
    {
        std::lock_guard hold(lock_);
        finished = std::move(worker_);
    }
    if (finished.joinable()) finished.join();
}

// Blocks until the previous job has ended: assigning to a std::thread that is still joinable
// terminates the program.
void LivePortraitWeights::launch(std::function<void()> job) {
    waitIdle();
    std::lock_guard hold(lock_);
    worker_ = std::thread(std::move(job));
}

void LivePortraitWeights::startDownload() {
    {
        std::lock_guard hold(lock_);
        if (status_.kind == Kind::ready || status_.kind == Kind::downloading) return;
    }
    // A paused transfer or a disk check ends before the next run starts (the pause stays
    // asked for until then).
    waitIdle();
    std::lock_guard hold(lock_);
    // Asked again because the disk check just waited for may have found everything ready.
    if (status_.kind == Kind::ready || status_.kind == Kind::downloading) return;
    // Cleared only now that the old worker has ended; any earlier and a paused transfer could run
    // on.
    pauseRequested_ = false;
    const double p = status_.kind == Kind::paused ? status_.progress : currentProgressLocked();
    setStatusLocked({Kind::downloading, p, {}});
    // A list kept from an earlier run saves fetching the manifest again, so a resume or a retry
    // goes straight to verifying.
    const bool haveFiles = !files_.empty();
    worker_ = std::thread([this, haveFiles] { run(haveFiles); });
}

// Returns without waiting: the status changes at once, and the worker notices the flag later and
// cleans up its temporary file. It then finds the status already paused and does not announce it
// twice.
void LivePortraitWeights::pauseDownload() {
    std::lock_guard hold(lock_);
    if (status_.kind != Kind::downloading) return;
    pauseRequested_ = true;
    setStatusLocked({Kind::paused, status_.progress, {}});
}

// The old status stays visible until check() has decided. It is also handed along, so that a
// paused download keeps its progress if the disk does not show a complete set.
void LivePortraitWeights::refresh(bool) {
    Status remembered;
    {
        std::lock_guard hold(lock_);
        if (status_.kind == Kind::downloading) return;
        remembered = status_;
    }
    launch([this, remembered] { check(remembered); });
}

// Decides in falling order of proof: all files of the saved manifest match by size and hash, the
// eight humanFiles exist, a pause was remembered, some of the eight exist, nothing is there. The
// disk work comes before the lock so that status() is not held up by it.
void LivePortraitWeights::check(Status remembered) {
    std::string text;
    std::optional<Manifest> complete;
    if (Paths::readFile(checkpoints_ / "manifest.json", text))
        if (auto manifest = parseManifest(text); manifest && allPresent(manifest->files, checkpoints_)) complete = manifest;
    const bool human = !complete && humanFilesPresent(checkpoints_);
    const double p = partialProgress(checkpoints_);
    std::lock_guard hold(lock_);
    if (status_.kind == Kind::downloading) return;  // a download started meanwhile decides
    if (complete) {
        // The list is kept only when complete; otherwise the next download fetches a fresh
        // manifest.
        files_ = complete->files;
        bytesTotal_ = complete->totalBytes;
        setStatusLocked({Kind::ready, 1, {}});
    } else if (human) {
        setStatusLocked({Kind::ready, 1, {}});
    } else if (remembered.kind == Kind::paused) {
        setStatusLocked(remembered);
    } else {
        // Three of the eight files give paused at 0.375, so the user is offered to go on; none
        // gives missing.
        setStatusLocked(p > 0.001 ? Status {Kind::paused, p, {}} : Status {Kind::missing, 0, {}});
    }
}

// ---- The worker ---------------------------------------------------------------------------------

void LivePortraitWeights::run(bool haveFiles) {
    // On failure fetchManifest() has already set paused or failed, so nothing is left to report.
    if (!haveFiles && !fetchManifest()) return;
    verifyAndDownload();
}

bool LivePortraitWeights::fetchManifest() {
    std::string body;
    const auto error = transfer(manifestURL(), {}, 0, false, &body);
    std::lock_guard hold(lock_);
    // Tested before the error: a pause makes the transfer return an error too, which would
    // otherwise be shown as a failure.
    if (pauseRequested_) {
        if (status_.kind != Kind::paused) setStatusLocked({Kind::paused, currentProgressLocked(), {}});
        return false;
    }
    if (error) {
        setStatusLocked({Kind::failed, 0, *error});
        return false;
    }
    auto manifest = parseManifest(body);
    if (!manifest) {
        setStatusLocked({Kind::failed, 0, {"portrait.weights.badManifest", "bad manifest"}});
        return false;
    }
    // Kept in memory for a resume and saved as received, so that check() can later prove the set
    // complete without the network.
    files_ = manifest->files;
    bytesTotal_ = manifest->totalBytes;
    (void)Paths::writeFileAtomically(checkpoints_ / "manifest.json", body);
    return true;
}

// First hashes what is on disk, then fetches the files that failed. Resuming therefore works by
// whole files: valid ones are skipped, and an interrupted one starts again from its first byte.
void LivePortraitWeights::verifyAndDownload() {
    std::vector<RemoteFile> files;
    std::int64_t total;
    {
        std::lock_guard hold(lock_);
        fileIndex_ = 0;
        bytesDone_ = 0;
        activeBytes_ = 0;
        files = files_;
        total = bytesTotal_;
    }
    // Hashing takes long for large files: never under the lock, never on the caller's thread.
    std::vector<bool> valid(files.size(), false);
    std::int64_t done = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Leaves the remaining entries false, which does no harm: the flag is cleared only after
        // this thread has ended, so the test below returns before they are used.
        if (pauseRequested_) break;
        valid[i] = fileValid(checkpoints_ / files[i].path, files[i].sha256, files[i].bytes);
        if (valid[i]) done += files[i].bytes;
    }
    {
        std::lock_guard hold(lock_);
        if (pauseRequested_) {
            if (status_.kind != Kind::paused) setStatusLocked({Kind::paused, currentProgressLocked(), {}});
            return;
        }
        // Files already valid count as done. With sizes 100, 300 and 600 and only the first valid,
        // the bar starts at 0.1. The cap of 0.999 keeps 1 for ready.
        bytesDone_ = done;
        setStatusLocked({Kind::downloading,
                         std::min(static_cast<double>(done) / static_cast<double>(std::max<std::int64_t>(total, 1)), 0.999), {}});
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (valid[i]) continue;
        const RemoteFile& file = files[i];
        const auto destination = checkpoints_ / file.path;
        {
            std::lock_guard hold(lock_);
            if (pauseRequested_) {
                if (status_.kind != Kind::paused) setStatusLocked({Kind::paused, currentProgressLocked(), {}});
                return;
            }
            fileIndex_ = i;
            activeBytes_ = 0;
        }
        std::error_code ec;
        std::filesystem::create_directories(destination.parent_path(), ec);
        // Downloads go to a uniquely named temporary file, so the destination is touched only
        // after the size and hash have matched.
        const auto copy = std::filesystem::temp_directory_path(ec) /
                          ("lp-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".partial");
        const auto error = transfer(baseURL_ + "/" + file.path, copy, i, true, nullptr);
        std::lock_guard hold(lock_);
        // The pause goes first here as well, so an aborted transfer ends as paused and not as
        // failed; the partial file is dropped either way.
        if (pauseRequested_) {
            std::filesystem::remove(copy, ec);
            if (status_.kind != Kind::paused) setStatusLocked({Kind::paused, currentProgressLocked(), {}});
            return;
        }
        if (error) {
            std::filesystem::remove(copy, ec);
            setStatusLocked({Kind::failed, 0, *error});
            return;
        }
        if (!fileValid(copy, file.sha256, file.bytes)) {
            std::filesystem::remove(copy, ec);
            setStatusLocked({Kind::failed, 0, {"portrait.weights.checksum", "checksum " + file.path}});
            return;
        }
        // Removing the old file reports into the same ec, but rename sets it anew, so the test
        // below sees only the result of the rename.
        std::filesystem::remove(destination, ec);
        std::filesystem::rename(copy, destination, ec);
        if (ec) {  // another file system: copy, then drop the temporary file
            std::error_code copied;
            std::filesystem::copy_file(copy, destination, std::filesystem::copy_options::overwrite_existing, copied);
            std::filesystem::remove(copy, ec);
            if (copied) {
                setStatusLocked({Kind::failed, 0, {"portrait.weights.move", copied.message()}});
                return;
            }
        }
        // Both counters change under one lock, so the file is not counted as done and active at
        // once.
        bytesDone_ += file.bytes;
        activeBytes_ = 0;
        fileIndex_ = i + 1;
    }
    // Each listed file was found valid or has been moved into place by now, so a pause that
    // arrives this late no longer changes the result.
    std::lock_guard hold(lock_);
    setStatusLocked({Kind::ready, 1, {}});
}

// Fetches url into body if given, otherwise into the new file to, and returns nothing on success.
// Call it without lock_, which the progress callback takes. After an error a partial file may
// remain; the caller removes it.
std::optional<Error> LivePortraitWeights::transfer(const std::string& url, const std::filesystem::path& to,
                                                   std::size_t, bool trackProgress, std::string* body) {
    CURL* curl = curl_easy_init();
    if (!curl) return Error {"portrait.weights.network", "curl_easy_init"};
    Transfer t;
    t.owner = this;
    t.pause = &pauseRequested_;
    t.body = body;
    if (!body) {
        // "x" refuses a file that already exists, and "e" keeps the descriptor from being
        // inherited by programs started meanwhile.
        t.file = std::fopen(to.c_str(), "wbxe");
        if (!t.file) {
            curl_easy_cleanup(curl);
            return Error {"portrait.weights.copy", "cannot write " + to.string()};
        }
    }
    if (trackProgress)
        t.progress = [this](std::int64_t written) {
            std::lock_guard hold(lock_);
            // A late call must not turn a status that is already paused back into downloading.
            if (pauseRequested_) return;
            activeBytes_ = written;
            // Finished files plus the bytes of the current one: 100 done and 150 written of 1000
            // give 0.25.
            const double p = static_cast<double>(bytesDone_ + written) / static_cast<double>(std::max<std::int64_t>(bytesTotal_, 1));
            const Status next {Kind::downloading, std::min(std::max(p, 0.0), 0.999), {}};
            // curl calls this often, also when no byte has arrived, so listeners are told only of
            // a real change.
            if (next != status_) setStatusLocked(next);
        };
    char message[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    // Without this an HTTP error page would count as a successful download and be taken as
    // content.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Only the endpoint's own kind of address: no redirect to a local file or another scheme.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, url.rfind("file://", 0) == 0 ? "file" : "https,http");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Keeps curl from using signals for its timeouts, which do not suit a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
    // A manifest must arrive whole within 60 seconds. Model files get no total limit, only one on
    // standing still for ten minutes.
    if (body) curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    else {
        // A stalled transfer fails instead of holding the download for ever.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 600L);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // curl leaves progress calls off by default; without them neither the pause nor the progress
    // would work.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    if (!options_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.caFile.c_str());
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // fclose writes out what is still buffered, so a full disk may show only here and must fail
    // even when curl succeeded. It stands first in the test so that the file is closed in all
    // cases.
    if (t.file && std::fclose(t.file) != 0 && code == CURLE_OK) return Error {"portrait.weights.copy", "write failed"};
    if (code == CURLE_OK) return std::nullopt;
    if (code == CURLE_ABORTED_BY_CALLBACK) return Error {"portrait.weights.paused", "paused"};
    // The buffer holds curl's detailed text if there is one; the general text for the code stands
    // in when it is empty.
    return Error {"portrait.weights.network", *message ? std::string(message) : curl_easy_strerror(code)};
}

// ---- Files --------------------------------------------------------------------------------------

std::optional<LivePortraitWeights::Manifest> LivePortraitWeights::parseManifest(const std::string& text) {
    // Parsing without exceptions: broken text gives a discarded value, tested next.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto integer = [](const nlohmann::json& v) { return v.is_number_integer() || v.is_number_unsigned(); };
    if (!json.contains("version") || !integer(json["version"]) || !json.contains("total_bytes") ||
        !integer(json["total_bytes"]) || !json.contains("files") || !json["files"].is_array())
        return std::nullopt;
    Manifest manifest;
    manifest.version = json["version"].get<std::int64_t>();
    // Taken as given and used only to scale the progress, not to judge the files.
    manifest.totalBytes = json["total_bytes"].get<std::int64_t>();
    // One bad entry rejects the whole manifest, since a shortened list could make an incomplete
    // folder look ready.
    for (const auto& entry : json["files"]) {
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string() || !entry.contains("bytes") ||
            !integer(entry["bytes"]) || !entry.contains("sha256") || !entry["sha256"].is_string())
            return std::nullopt;
        RemoteFile file {entry["path"].get<std::string>(), entry["bytes"].get<std::int64_t>(), entry["sha256"].get<std::string>()};
        if (!safeRelative(file.path) || file.bytes < 0) return std::nullopt;
        manifest.files.push_back(std::move(file));
    }
    return manifest;
}

// Gives the digest as lower-case hex, or nothing if the file cannot be opened. Reading in pieces
// of 1 MiB keeps memory use flat for large files.
std::optional<std::string> LivePortraitWeights::sha256File(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        return std::nullopt;
    }
    std::vector<char> chunk(1 << 20);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // The last read usually falls short and ends the loop, but its bytes still count: 2.5 MiB
        // arrive as 1, 1 and 0.5.
        if (in.gcount() > 0) EVP_DigestUpdate(context, chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// The size is compared first, as it costs almost nothing and spares hashing a file that was cut
// short. A missing file or a folder is simply not valid.
bool LivePortraitWeights::fileValid(const std::filesystem::path& file, const std::string& sha256, std::int64_t bytes) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || static_cast<std::int64_t>(size) != bytes) return false;
    const auto digest = sha256File(file);
    // Equal lengths keep the index below inside the digest; the manifest may write its hash in
    // capitals.
    if (!digest || digest->size() != sha256.size()) return false;
    for (std::size_t i = 0; i < sha256.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(sha256[i])) != (*digest)[i]) return false;
    return true;
}

// Stops at the first mismatch, but a complete folder is hashed in full, so call it off the main
// thread.
bool LivePortraitWeights::allPresent(const std::vector<RemoteFile>& files, const std::filesystem::path& folder) {
    for (const auto& file : files)
        if (!fileValid(folder / file.path, file.sha256, file.bytes)) return false;
    return true;
}

// Looks only at whether the names exist, not at size or content.
bool LivePortraitWeights::humanFilesPresent(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const char* name : humanFiles)
        if (!std::filesystem::exists(folder / "liveportrait_mlx" / name, ec)) return false;
    return true;
}

double LivePortraitWeights::partialProgress(const std::filesystem::path& folder) {
    std::error_code ec;
    int present = 0;
    for (const char* name : humanFiles)
        if (std::filesystem::exists(folder / "liveportrait_mlx" / name, ec)) ++present;
    // One eighth for each file whatever its size: five present give 0.625.
    return present * 0.125;
}

} // namespace korvessa
