#include "KorvessaCore/LiveComments/YouTubeChatSource.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <QRegularExpression>
#include <QString>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <curl/curl.h>

#include "KorvessaCore/Localisation/L10n.hpp"

namespace korvessa {

namespace {

using Json = nlohmann::json;

// Why a chat could not be followed: the key of the user's text, or the transport's own words.
struct ChatError {
    std::string key;
    std::string words;
    std::string text() const { return key.empty() ? words : L10n::t(key); }
};
struct Cancelled {};

QString escaped(const std::string& host) { return QRegularExpression::escape(QString::fromStdString(host)); }

std::optional<std::string> firstCapture(const QString& pattern, const QString& text) {
    auto match = QRegularExpression(pattern).match(text);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toStdString();
}

const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json* objectAt(const Json& object, const char* key) {
    auto* m = member(object, key);
    return m && m->is_object() ? m : nullptr;
}

std::optional<std::string> textAt(const Json& object, const char* key) {
    auto* m = member(object, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

// An array whose elements are all objects; anything else reads as empty.
std::vector<const Json*> objectsAt(const Json& object, const char* key) {
    std::vector<const Json*> out;
    auto* m = member(object, key);
    if (!m || !m->is_array()) return out;
    for (const auto& item : *m) {
        if (!item.is_object()) return {};
        out.push_back(&item);
    }
    return out;
}

int graphemes(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

} // namespace

// MARK: the loop

struct YouTubeChatSource::Core : std::enable_shared_from_this<Core> {
    std::string target;
    YouTubeEndpoint endpoint;
    std::mutex lock;
    std::condition_variable wake;
    std::function<void(const LiveComment&)> onComment;
    std::function<void(const CommentStatus&)> onStatus;
    std::function<void(double)> onWait;
    double waitScale = 1;
    std::mutex seenLock;
    std::set<std::string> seen;

    // One run per start(); stop() cancels it.
    struct Run {
        std::atomic<bool> cancelled {false};
    };
    std::shared_ptr<Run> current;
    // One per run; a run's thread marks itself done as it ends, and the next start joins it.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> threads;

    // The callbacks are read under the lock: the owner's destructor clears them.
    void report(const CommentStatus& status) {
        std::function<void(const CommentStatus&)> call;
        {
            std::lock_guard guard(lock);
            call = onStatus;
        }
        if (call) call(status);
    }
    void deliver(const LiveComment& comment) {
        std::function<void(const LiveComment&)> call;
        {
            std::lock_guard guard(lock);
            call = onComment;
        }
        if (call) call(comment);
    }

    void wait(Run& run, double seconds) {
        if (onWait) onWait(seconds);
        std::unique_lock guard(lock);
        auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds * waitScale));
        wake.wait_until(guard, until, [&] { return run.cancelled.load(); });
        if (run.cancelled) throw Cancelled {};
    }

    struct Body {
        std::string bytes;
        std::size_t cap = 0;
        bool tooLong = false;
        Run* run = nullptr;
    };
    static std::size_t write(char* data, std::size_t size, std::size_t count, void* user) {
        auto* body = static_cast<Body*>(user);
        const std::size_t n = size * count;
        if (body->bytes.size() + n > body->cap) {
            body->tooLong = true;
            return 0;
        }
        body->bytes.append(data, n);
        return n;
    }
    static int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Body*>(user)->run->cancelled ? 1 : 0;
    }

    // One request; the body and the HTTP status. Transport failures throw their text.
    std::pair<std::string, long> request(Run& run, const std::string& address, const std::optional<std::string>& post) {
        if (run.cancelled) throw Cancelled {};
        CURL* curl = curl_easy_init();
        if (!curl) throw ChatError {{}, "no HTTP client"};
        Body body;
        body.cap = endpoint.maxBodyBytes;
        body.run = &run;
        curl_slist* headers = nullptr;
        headers = curl_slist_append(headers, "Cookie: CONSENT=YES+1; SOCS=CAI");
        headers = curl_slist_append(headers, "Accept-Language: en-US,en;q=0.8");
        if (post) headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
        curl_easy_setopt(curl, CURLOPT_USERAGENT,
                         "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 "
                         "Safari/605.1.15");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 25L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!endpoint.extraCAFile.empty()) {
            // The system's authorities stay trusted through the folder; the file adds one.
            curl_easy_setopt(curl, CURLOPT_CAINFO, endpoint.extraCAFile.c_str());
            curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
        }
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Core::write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Core::progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &body);
        if (post) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->size()));
        }
        char error[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        if (run.cancelled) throw Cancelled {};
        if (body.tooLong) throw ChatError {{}, "the answer is larger than " + std::to_string(endpoint.maxBodyBytes >> 20) + " MiB"};
        if (code != CURLE_OK) throw ChatError {{}, error[0] ? error : curl_easy_strerror(code)};
        // Invalid UTF-8 becomes the replacement character.
        return {QString::fromUtf8(body.bytes.data(), static_cast<qsizetype>(body.bytes.size())).toStdString(), status};
    }

    std::optional<std::string> liveVideoID(Run& run, const YouTubeChatSource& owner) {
        if (auto id = owner.videoIDOfEntry()) return id;
        auto page = owner.channelLivePage();
        if (!page) return std::nullopt;
        auto text = QString::fromStdString(request(run, *page, std::nullopt).first);
        if (!text.contains("\"isLiveNow\":true") && !text.contains("\"isLive\":true")) return std::nullopt;
        return firstCapture("<link rel=\"canonical\" href=\"https://" + escaped(endpoint.webHost) + "/watch\\?v=([A-Za-z0-9_-]{11})\"",
                            text);
    }

    void follow(Run& run, const std::string& video) {
        auto page = QString::fromStdString(request(run, "https://" + endpoint.webHost + "/live_chat?is_popout=1&v=" + video, std::nullopt).first);
        auto key = firstCapture("\"INNERTUBE_API_KEY\":\"([^\"]+)\"", page);
        auto token = firstCapture("\"continuation\":\"([^\"]+)\"", page);
        auto version = firstCapture("\"clientVersion\":\"([^\"]+)\"", page).value_or("2.20240401.00.00");
        if (!key || !token) throw ChatError {"comments.noChat", {}};
        // The key comes from a page: it may only ever be a query value.
        auto quoted = QUrl::toPercentEncoding(QString::fromStdString(*key)).toStdString();
        const auto address = "https://" + endpoint.webHost + "/youtubei/v1/live_chat/get_live_chat?key=" + quoted;
        int quiet = 0;
        while (!run.cancelled) {
            Json body {{"context", {{"client", {{"clientName", "WEB"}, {"clientVersion", version}, {"hl", "en"}}}}},
                       {"continuation", *token}};
            auto [text, status] = request(run, address, body.dump());
            if (status >= 400) throw ChatError {{}, "HTTP " + std::to_string(status)};
            Json answer = Json::parse(text);  // its error text when it is not JSON
            const Json* contents = objectAt(answer, "continuationContents");
            const Json* chat = contents ? objectAt(*contents, "liveChatContinuation") : nullptr;
            if (!answer.is_object() || !chat) throw ChatError {"comments.ended", {}};
            report(CommentStatus::live());
            bool fresh = false;
            {
                // A run stopped and started again may overlap its successor for a moment.
                std::lock_guard seenGuard(seenLock);
                for (const auto* action : objectsAt(*chat, "actions")) {
                    auto c = YouTubeChatSource::comment(*action);
                    if (!c) continue;
                    if (seen.insert(c->id).second) {
                        fresh = true;
                        deliver(*c);
                    }
                }
                if (seen.size() > 4000) seen.clear();
            }
            auto next = YouTubeChatSource::nextContinuation(*chat);
            if (!next) throw ChatError {"comments.ended", {}};
            double seconds = std::clamp(static_cast<double>(next->timeoutMs) / 1000, 1.5, 8.0);
            if (!fresh) seconds += (std::min(quiet, 3) + 1) * 0.5;
            wait(run, seconds);
            *token = next->token;
            quiet = fresh ? 0 : std::min(quiet, 3) + 1;
        }
    }

    void loop(std::shared_ptr<Run> run, const YouTubeChatSource* ownerCopy) {
        const YouTubeChatSource& owner = *ownerCopy;
        int failures = 0;
        while (!run->cancelled) {
            try {
                report(CommentStatus::connecting());
                if (auto video = liveVideoID(*run, owner)) {
                    follow(*run, *video);
                    failures = 0;
                } else {
                    report(CommentStatus::failed(L10n::t("comments.notLive")));
                    wait(*run, 20);
                }
            } catch (const Cancelled&) {
                return;
            } catch (const std::exception& e) {
                if (!backOff(*run, e.what(), failures)) return;
            } catch (const ChatError& e) {
                if (!backOff(*run, e.text(), failures)) return;
            }
        }
    }

    bool backOff(Run& run, const std::string& text, int& failures) {
        if (run.cancelled) return false;
        report(CommentStatus::failed(text));
        try {
            wait(run, std::min(3.0 * (failures + 1), 30.0));
        } catch (const Cancelled&) {
        }
        ++failures;
        return !run.cancelled;
    }
};

YouTubeChatSource::YouTubeChatSource(const std::string& target, YouTubeEndpoint endpoint)
    : target_(CommentText::trimmed(target)), core_(std::make_shared<Core>()) {
    core_->target = target_;
    core_->endpoint = std::move(endpoint);
}

YouTubeChatSource::~YouTubeChatSource() {
    {
        std::lock_guard guard(core_->lock);
        if (core_->current) core_->current->cancelled = true;
        core_->onComment = nullptr;
        core_->onStatus = nullptr;
    }
    core_->wake.notify_all();
    for (auto& w : core_->threads)
        if (w.thread.joinable()) w.thread.join();
}

std::optional<std::string> YouTubeChatSource::videoIDOfEntry() const {
    const auto entry = QString::fromStdString(target_);
    const auto& e = core_->endpoint;
    for (const QString& pattern : {QString("^([A-Za-z0-9_-]{11})$"), QString("[?&]v=([A-Za-z0-9_-]{11})"),
                                   escaped(e.shortHost) + "/([A-Za-z0-9_-]{11})",
                                   escaped(e.bareDomain) + "/(?:live|embed|shorts|v)/([A-Za-z0-9_-]{11})"})
        if (auto id = firstCapture(pattern, entry)) return id;
    return std::nullopt;
}

std::optional<std::string> YouTubeChatSource::channelLivePage() const {
    const auto& e = core_->endpoint;
    std::string text = target_;
    if (auto at = text.find(e.bareDomain + "/"); at != std::string::npos) text = text.substr(at + e.bareDomain.size() + 1);
    auto first = text.find_first_not_of("/ ");
    if (first == std::string::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of("/ ") - first + 1);
    if (!text.starts_with("@") && !text.starts_with("channel/") && !text.starts_with("c/") && !text.starts_with("user/")) text = "@" + text;
    std::vector<std::string> pieces;
    for (std::size_t start = 0; start <= text.size();) {
        auto slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        if (slash > start) pieces.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    const std::size_t keep = text.starts_with("@") ? 1 : 2;
    std::string path;
    for (std::size_t i = 0; i < pieces.size() && i < keep; ++i) path += (i ? "/" : "") + pieces[i];
    // Only a path the entry cannot turn into another request: no query, fragment or space.
    if (path.empty() || path.find_first_of("?# \t\r\n\\") != std::string::npos) return std::nullopt;
    auto encoded = QUrl::toPercentEncoding(QString::fromStdString(path), "/@").toStdString();
    return "https://" + e.webHost + "/" + encoded + "/live";
}

std::optional<YouTubeChatSource::Continuation> YouTubeChatSource::nextContinuation(const Json& chat) {
    auto* list = member(chat, "continuations");
    if (!list || !list->is_array()) return std::nullopt;
    for (const auto& item : *list)
        if (!item.is_object()) return std::nullopt;
    for (const auto& item : *list)
        for (const char* key : {"invalidationContinuationData", "timedContinuationData", "reloadContinuationData"}) {
            const Json* data = objectAt(item, key);
            if (!data) continue;
            auto token = textAt(*data, "continuation");
            if (!token) continue;
            Continuation c {*token, 4000};
            if (auto* t = member(*data, "timeoutMs"); t && t->is_number_integer()) c.timeoutMs = t->get<long long>();
            return c;
        }
    return std::nullopt;
}

std::optional<LiveComment> YouTubeChatSource::comment(const Json& action) {
    const Json* add = objectAt(action, "addChatItemAction");
    const Json* item = add ? objectAt(*add, "item") : nullptr;
    if (!item) return std::nullopt;
    const Json* renderer = objectAt(*item, "liveChatTextMessageRenderer");
    if (!renderer) renderer = objectAt(*item, "liveChatPaidMessageRenderer");
    if (!renderer) return std::nullopt;
    auto id = textAt(*renderer, "id");
    const Json* authorName = objectAt(*renderer, "authorName");
    auto author = authorName ? textAt(*authorName, "simpleText") : std::nullopt;
    if (!id || !author) return std::nullopt;
    std::string text;
    if (const Json* message = objectAt(*renderer, "message"))
        for (const auto* run : objectsAt(*message, "runs")) {
            if (auto t = textAt(*run, "text")) {
                text += *t;
            } else if (const Json* emoji = objectAt(*run, "emoji")) {
                auto emojiID = textAt(*emoji, "emojiId");
                if (emojiID && emojiID->find('/') == std::string::npos && graphemes(QString::fromStdString(*emojiID)) <= 8)
                    text += *emojiID;
            }
        }
    text = CommentText::trimmed(text);
    std::string amount;
    if (const Json* paid = objectAt(*renderer, "purchaseAmountText")) amount = textAt(*paid, "simpleText").value_or("");
    if (text.empty() && amount.empty()) return std::nullopt;
    LiveComment c;
    c.id = "yt:" + *id;
    c.platform = CommentPlatform::youtube;
    c.author = *author;
    c.text = text;
    c.amount = amount;
    for (const auto* badge : objectsAt(*renderer, "authorBadges")) {
        const Json* r = objectAt(*badge, "liveChatAuthorBadgeRenderer");
        if (!r) continue;
        auto tip = QString::fromStdString(textAt(*r, "tooltip").value_or("")).toLower();
        if (tip.contains("owner")) c.badges.push_back("owner");
        else if (tip.contains("moderator")) c.badges.push_back("mod");
        else if (tip.contains("member")) c.badges.push_back("member");
        else if (tip.contains("verified")) c.badges.push_back("verified");
    }
    c.date = std::chrono::system_clock::now();
    if (auto usec = textAt(*renderer, "timestampUsec")) {
        bool ok = false;
        double value = QString::fromStdString(*usec).toDouble(&ok);
        if (ok && value > 0 && std::isfinite(value))
            c.date = std::chrono::system_clock::time_point(
                std::chrono::round<std::chrono::system_clock::duration>(std::chrono::duration<double, std::micro>(value)));
    }
    return c;
}

void YouTubeChatSource::start() {
    std::vector<Core::Worker> ended;
    {
        std::lock_guard guard(core_->lock);
        if (core_->current && !core_->current->cancelled) return;
        // Threads of runs that have ended are joined here, not left until the reader goes.
        auto& threads = core_->threads;
        for (auto it = threads.begin(); it != threads.end();) {
            if (it->done->load()) {
                ended.push_back(std::move(*it));
                it = threads.erase(it);
            } else {
                ++it;
            }
        }
        core_->onComment = onComment;
        core_->onStatus = onStatus;
        core_->onWait = onWait;
        core_->waitScale = waitScale;
        auto run = std::make_shared<Core::Run>();
        core_->current = run;
        // The loop reads only the entry and the endpoint of this reader; it keeps its own copy.
        auto copy = std::make_shared<YouTubeChatSource>(target_, core_->endpoint);
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads.push_back({std::thread([core = core_, run, copy, done] {
                               core->loop(run, copy.get());
                               done->store(true);
                           }),
                           done});
    }
    // An ended thread has nothing left to run but its return: joining it holds no one up.
    for (auto& w : ended) w.thread.join();
}

void YouTubeChatSource::stop() {
    {
        std::lock_guard guard(core_->lock);
        if (core_->current) core_->current->cancelled = true;
        core_->current.reset();
    }
    core_->wake.notify_all();
    if (onStatus) onStatus(CommentStatus::stopped());
}

} // namespace korvessa
