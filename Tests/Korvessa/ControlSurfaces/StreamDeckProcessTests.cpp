// The Stream Deck end to end: the studio's loopback server asked by curl, and the plug-in
// process (the studio executable in its plug-in role) between a python3-websockets stand-in for
// the Stream Deck host and the studio's server, first a server over scripted commands, then the
// running studio's own.

#include "Korvessa/ControlSurfaces/StreamDeckHub.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Paths.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QColor>
#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace korvessa {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// One executable serves as studio, as plug-in and as the janitor's starting point; the arguments
// passed to it choose the role.
std::string studioBinary() { return (test::binaryDir() / "bin" / "korvessa-studio").string(); }

// The studio as its own process, the one of this user (no second studio allowed).
Expected<std::unique_ptr<ChildProcess>> spawnStudio() {
    // Qt's offscreen platform lets the studio start without a display. The variable is taken out
    // of the inherited environment, so a value set for the test run cannot reach the studio.
    ChildProcess::Options options;
    options.arguments = {studioBinary()};
    options.environment = {"QT_QPA_PLATFORM=offscreen"};
    options.unsetEnvironment = {"KORVESSA_ALLOW_MULTIPLE"};
    // Nothing here reads the studio's output, and a pipe nobody empties would block the studio
    // once it was full.
    options.pipeStdout = false;
    options.pipeStderr = false;
    return ChildProcess::spawn(options);
}

// A file that cannot be opened gives an empty string, which callers that parse it as JSON then see
// as a parse error.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a blocking child while the main queue keeps serving the hub's hops.
std::optional<ChildProcess::Result> runServing(const std::vector<std::string>& arguments) {
    // The worker writes the result and this thread reads it after the join, so the result needs no
    // lock. The atomic flag merely ends the drain.
    std::optional<ChildProcess::Result> result;
    std::atomic<bool> done {false};
    std::thread worker([&] {
        result = ChildProcess::run(arguments, {}, 60s);
        done = true;
    });
    // The hub asks its studio on the main thread. Running curl directly on this thread would leave
    // the request unanswered until curl gave up. The 90 seconds exceed the child's own 60, so the
    // drain normally ends through the flag.
    DispatchQueue::main().drainUntil([&] { return done.load(); }, 90s);
    worker.join();
    return result;
}

// A status of 0 means no status line was read, for example because curl could not run or could not
// connect.
struct Answer {
    int status = 0;
    std::string body;
};

Answer curl(std::vector<std::string> extra) {
    // With -i curl prints the response head before the body, which is where the status comes from.
    // Its limit of 30 seconds ends it before the 60 seconds allowed to the child.
    std::vector<std::string> arguments {"curl", "-s", "-i", "--max-time", "30"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const auto result = runServing(arguments);
    Answer out;
    if (!result) return out;
    // From "HTTP/1.1 404 Not Found" the first word goes to protocol and the 404 to the status. The
    // body is what follows the first empty line.
    std::istringstream in(result->out);
    std::string protocol;
    in >> protocol >> out.status;
    const auto blank = result->out.find("\r\n\r\n");
    if (blank != std::string::npos) out.body = result->out.substr(blank + 4);
    return out;
}

// Writes the whole request on a plain socket, ends the sending side and reads the answer to its end.
std::string rawExchange(std::uint16_t port, const std::string& request) {
    // This blocks the calling thread and does not serve the main queue, so it suits requests that
    // are answered without the main thread.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // A refused connection skips the exchange and gives an empty answer.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // send may take a part of the data, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a peer that has closed into an error instead of a SIGPIPE that would
        // end the test program. After such an error the answer is still read.
        for (std::size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        char chunk[4096];
        // The end of the answer is the peer closing the connection, not its Content-Length, so
        // this relies on servers that close after one reply.
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

// Lines of a child's standard output, read as they come.
class Lines {
public:
    // The descriptor is borrowed and not closed here, so the child process that owns it has to
    // live as long as the reader.
    explicit Lines(int fd) : fd_(fd) {}
    // The next line, serving the main queue meanwhile; none when the deadline passed or the
    // stream ended.
    std::optional<std::string> next(std::chrono::steady_clock::time_point deadline) {
        // Buffered lines come before the deadline and end checks, so lines already read are still
        // handed out after either. From "port 80\nab" the caller gets "port 80" and "ab" waits for
        // its line break. An unfinished last line is never returned.
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            if (std::chrono::steady_clock::now() >= deadline || ended_) return std::nullopt;
            // The plug-in's requests reach the hub while the test waits for the plug-in's output.
            // Without this drain the hub could not answer them and the awaited line would not
            // come.
            DispatchQueue::main().drain();
            pollfd p {fd_, POLLIN, 0};
            // The 20 ms bound how long the main queue waits between drains. poll also reports a
            // closed pipe, for which read returns 0, and that ends the stream.
            if (::poll(&p, 1, 20) > 0) {
                char chunk[65536];
                const ssize_t n = ::read(fd_, chunk, sizeof chunk);
                if (n <= 0) ended_ = true;
                else buffer_.append(chunk, static_cast<std::size_t>(n));
            }
        }
    }

private:
    int fd_;
    std::string buffer_;
    bool ended_ = false;
};

// The python3-websockets host and the plug-in it "started".
class DeckHost {
public:
    // The host comes first because the plug-in needs the port it prints. A failure leaves the
    // constructor early with members unset, which ready() then reports; gtest's ASSERT macros
    // cannot be used in a constructor.
    DeckHost() {
        ChildProcess::Options options;
        options.arguments = {"/usr/bin/python3", (test::sourceDir() / "Tests/Korvessa/ControlSurfaces/streamdeck_host.py").string()};
        options.pipeStdin = true;
        options.pipeStderr = false;
        if (auto started = ChildProcess::spawn(options)) host_ = std::move(*started);
        if (!host_) return;
        lines_ = std::make_unique<Lines>(host_->stdoutFd());
        // The host announces itself with a line such as "port 40123", from which the port is kept
        // as text, since it goes straight onto the plug-in's command line.
        const auto first = lines_->next(std::chrono::steady_clock::now() + 30s);
        if (!first || first->rfind("port ", 0) != 0) return;
        port_ = first->substr(5);

        ChildProcess::Options plugin;
        // These are the arguments with which the Stream Deck software starts a plug-in. The UUID
        // and the event name come back in the plug-in's first message.
        plugin.arguments = {studioBinary(), "--streamdeck-plugin", "-port", port_, "-pluginUUID", "U1",
                            "-registerEvent", "registerPlugin", "-info", "{}"};
        plugin.pipeStdout = false;
        plugin.pipeStderr = false;
        if (auto started = ChildProcess::spawn(plugin)) plugin_ = std::move(*started);
    }
    // The plug-in is stopped before the host it is connected to. This runs after quit() as well,
    // when both may have ended already.
    ~DeckHost() {
        if (plugin_) plugin_->stop();
        if (host_) host_->stop();
    }
    // To be asserted before anything else is called: send, await and quit use the processes
    // without checking that they exist.
    bool ready() const { return host_ && plugin_ && !port_.empty(); }
    // The host reads one JSON document per line. dump() without indentation writes none across
    // lines, because line breaks inside strings are escaped. A failed ASSERT leaves this function,
    // not the test that called it.
    void send(const json& message) {
        const std::string line = message.dump() + "\n";
        ASSERT_EQ(::write(host_->stdinFd(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // The first message from now on that `wanted` accepts.
    std::optional<json> await(const std::function<bool(const json&)>& wanted, std::chrono::seconds within = 60s) {
        // The deadline covers the whole wait, however many messages are turned down meanwhile.
        // Those are used up: a later await does not see them, so awaits have to follow the order
        // in which the messages arrive.
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (auto line = lines_->next(deadline)) {
            json message = json::parse(*line, nullptr, false);
            seen.push_back(message);
            if (wanted(message)) return message;
        }
        return std::nullopt;
    }
    std::optional<json> awaitTitle(const std::string& context, const std::string& title) {
        return await([&](const json& m) {
            // The event is tested first, so the payload's title is looked up in setTitle messages
            // alone. Indexing a missing key of a const json object is undefined.
            return m.value("event", "") == "setTitle" && m.value("context", "") == context && m["payload"]["title"] == title;
        });
    }
    // The host quits: the plug-in ends with status 0.
    std::optional<int> quit() {
        // Closing its standard input is the host's signal to end, and the plug-in then loses its
        // connection. A plug-in still running after 30 seconds gives no value, which fails a
        // comparison with 0.
        host_->closeStdin();
        return plugin_->waitFor(30s);
    }

    std::vector<json> seen;

private:
    // Members are destroyed in reverse order, so the line reader goes before the host process
    // whose descriptor it borrows.
    std::unique_ptr<ChildProcess> host_, plugin_;
    std::unique_ptr<Lines> lines_;
    std::string port_;
};

// The message the host sends when a key comes into view. For a scene key the settings carry its
// index, such as {"index": 2}.
json appearing(const std::string& context, const std::string& action, json settings = json::object()) {
    return {{"event", "willAppear"}, {"context", context}, {"action", action}, {"payload", {{"settings", settings}}}};
}

class StreamDeckServer : public ::testing::Test {
protected:
    // Makes the test's thread the main one, so the drains in the helpers above run what the hub
    // sends to the main queue.
    void SetUp() override { DispatchQueue::bindMainThread(); }
};

// The server runs on its own named queue, as every serial queue of the studio does.
TEST_F(StreamDeckServer, RunsOnTheKorvessaStreamdeckHttpQueue) {
    StreamDeckHub hub;
    ASSERT_TRUE(hub.start());
    // Linux lists each thread of the process as a directory, with the thread's name in its comm
    // file.
    const auto names = [] {
        std::vector<std::string> out;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            out.push_back(name);
        }
        return out;
    };
    const auto found = names();
    // The kernel keeps 15 characters of a thread's name, so the name is cut to "korvessa.stream"
    // before it is looked for.
    EXPECT_NE(std::find(found.begin(), found.end(), std::string("korvessa.streamdeck.http").substr(0, 15)), found.end());
}

TEST_F(StreamDeckServer, AnswersExactlyForTheTokenAndOnlyOnItsOwnAddress) {
    StreamDeckHub hub;
    std::vector<StreamDeckCommand> commands;
    struct Studio final : StreamDeckHub::Studio {
        // The hub takes over the studio object, so the commands go to a vector that the test
        // itself can still read.
        explicit Studio(std::vector<StreamDeckCommand>& commands) : commands(commands) {}
        StreamDeckState state() override {
            StreamDeckState s;
            s.scenes = {{"Intro", true}, {"Talk", false}};
            s.slide = 3;
            return s;
        }
        StreamDeckReply command(const StreamDeckCommand& c) override {
            commands.push_back(c);
            // Pause is the one command refused, which gives the table below its 409 with the
            // studio's own error text.
            return c.kind == StreamDeckCommand::Kind::pause ? StreamDeckReply {false, "Not recording", {}} : StreamDeckReply {};
        }
        std::vector<StreamDeckCommand>& commands;
    };
    hub.setStudio(std::make_unique<Studio>(commands));
    ASSERT_TRUE(hub.start());
    const std::string port = std::to_string(hub.port());
    const std::string base = "http://127.0.0.1:" + port;
    const std::string token = StreamDeckHub::token();

    // The handshake file: private, naming this server.
    struct stat info {};
    ASSERT_EQ(::stat(StreamDeckHub::handshakeFile().c_str(), &info), 0);
    // st_mode also holds the file type, which the mask removes before the permissions are
    // compared.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const json handshake = json::parse(readAll(StreamDeckHub::handshakeFile()));
    EXPECT_EQ(handshake, (json {{"port", hub.port()}, {"token", token}, {"pid", ::getpid()}}));

    const std::string bearer = "Authorization: Bearer " + token;
    // The token with its first character percent-encoded: one starting with "a" would begin with
    // "%61". A server that decoded the query would get the real token and still has to refuse it
    // there.
    const std::string escaped = "%" + QByteArray(1, token[0]).toHex().toUpper().toStdString() + token.substr(1);
    const std::string unauthorized = R"({"ok":false,"error":"unauthorized"})";
    const std::string notFound = R"({"ok":false,"error":"not found"})";
    // An empty body means the body is not compared for that row; the state is checked in full
    // after the loop.
    struct Case {
        std::vector<std::string> request;
        int status;
        std::string body;  // exact, when given
    };
    // The rows also fix the order of the checks. An unknown path is 401 without the token and 404
    // with it, and a foreign Host is 403 even with the token. The header's name may be in either
    // case, but "Bearer" and the method may not. curl sends --data-binary as a POST. The scene
    // command is accepted with a capital in its op and its number given as text.
    const Case cases[] = {
        {{base + "/v1/state"}, 401, unauthorized},
        {{"-H", "authorization: bearer " + token, base + "/v1/state"}, 401, unauthorized},
        {{"-H", "Authorization: Bearer x" + token, base + "/v1/state"}, 401, unauthorized},
        {{base + "/v1/state?token=" + escaped}, 401, unauthorized},  // the token only in its header
        {{"-H", "authorization: Bearer " + token, base + "/v1/state"}, 200, ""},
        {{base + "/v1/none"}, 401, unauthorized},
        {{"-H", bearer, base + "/v1/none"}, 404, notFound},
        {{"-H", bearer, "-X", "POST", base + "/v1/state"}, 404, notFound},
        {{"-H", bearer, "-X", "get", base + "/v1/state"}, 404, notFound},
        {{"-H", bearer, base + "/v1/command"}, 404, notFound},
        {{"-H", bearer, "-H", "Host: korvessa.example:" + port, base + "/v1/state"}, 403, R"({"ok":false,"error":"forbidden"})"},
        {{"-H", bearer, "--data-binary", R"({"op":"Scene","number":"2"})", base + "/v1/command"}, 200, R"({"ok":true})"},
        {{"-H", bearer, "--data-binary", R"({"op":"pause"})", base + "/v1/command"}, 409, R"({"ok":false,"error":"Not recording"})"},
        {{"-H", bearer, "--data-binary", R"({"op":"jump"})", base + "/v1/command"}, 400, R"({"ok":false,"error":"unknown command"})"},
        {{"-H", bearer, "--data-binary", "not json", base + "/v1/command"}, 400, R"({"ok":false,"error":"unknown command"})"},
        {{"-H", bearer, "-H", "Content-Length: -4", "--data-binary", "", base + "/v1/command"}, 400, R"({"ok":false,"error":"bad request"})"},
        // The challenge: answered without the token, by the proof only a holder of it can make.
        {{"-H", std::string(StreamDeckHub::challengeHeader) + ": " + std::string(32, 'a'), base + "/v1/hello"}, 200,
         json {{"ok", true}, {"proof", StreamDeckHub::proof(token, hub.port(), std::string(32, 'a'))}}.dump()},
        {{"-H", std::string(StreamDeckHub::challengeHeader) + ": short", base + "/v1/hello"}, 400, R"({"ok":false,"error":"bad request"})"},
    };
    for (const Case& c : cases) {
        std::string said;
        // The whole request is put into the failure message, since the rows have no names.
        for (const auto& a : c.request) said += a + " ";
        const Answer answer = curl(c.request);
        EXPECT_EQ(answer.status, c.status) << said;
        if (!c.body.empty()) {
            EXPECT_EQ(answer.body, c.body) << said;
        }
    }
    // Two of the rows got as far as the studio, scene and pause. The unknown op, the text that is
    // not JSON and the bad length were turned away before it.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].kind, StreamDeckCommand::Kind::scene);
    EXPECT_EQ(commands[0].number, 2);

    const Answer state = curl({"-H", bearer, base + "/v1/state"});
    // Compared as parsed JSON, so the order of the keys does not matter. Fields the studio left
    // alone have to be present as false.
    EXPECT_EQ(json::parse(state.body),
              json::parse(R"({"ok":true,"scenes":[{"index":0,"name":"Intro","active":true},{"index":1,"name":"Talk","active":false}],
                              "slide":3,"recording":false,"paused":false,"streaming":false,"overlaysHidden":false})"));
    EXPECT_LT(std::chrono::system_clock::now() - hub.lastSeen(), 60s);

    // Heads beyond the bound are answered 400, not buffered: 200 KiB from curl, and 1 MiB
    // written raw (curl will not send a head that large).
    const fs::path header = test::makeTempDir("big-header") / "header";
    // The header goes through a file because Linux limits a single argument to 128 KiB, less than
    // these 200. The temporary stream closes at the end of the statement, so the file is complete
    // before curl reads it.
    std::ofstream(header) << "X-Big: " << std::string(200u << 10, 'a') << "\n";
    const Answer big = curl({"-H", "@" + header.string(), "-H", bearer, base + "/v1/state"});
    EXPECT_EQ(big.status, 400);
    EXPECT_EQ(big.body, R"({"ok":false,"error":"bad request"})");
    // The main queue is not served during this call, so the refusal has to come without the main
    // thread. The answer is compared byte for byte; its body is 34 characters long.
    EXPECT_EQ(rawExchange(hub.port(), "GET /v1/state HTTP/1.1\r\n" + bearer + "\r\nX-Big: " + std::string(1u << 20, 'a') + "\r\n\r\n"),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 34\r\nCache-Control: no-store\r\n"
              "Connection: close\r\n\r\n{\"ok\":false,\"error\":\"bad request\"}");

    // A second server finds the port taken and goes on to the next.
    StreamDeckHub second(hub.port(), hub.port());
    // The range passed in consists of the one port already in use, so there is no next port to try
    // and start fails.
    EXPECT_FALSE(second.start());

    // Stopping while a request waits for the main thread (the one stopping) does not wait for
    // it: the request gets the empty state.
    const auto seen = hub.lastSeen();
    std::optional<ChildProcess::Result> waiting;
    // curl runs on a thread of its own, since this one has to go on and call stop while the
    // request is still open.
    std::thread asker([&] { waiting = ChildProcess::run({"curl", "-s", "-H", bearer, base + "/v1/state"}, {}, 60s); });
    const auto asked = test::eventually([&] { return hub.lastSeen() != seen; }, 30s, test::Waiting(10ms));
    const auto stopping = std::chrono::steady_clock::now();
    hub.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
    // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the whole program.
    asker.join();
    ASSERT_TRUE(asked) << "the request did not reach the server";
    ASSERT_TRUE(waiting);
    // Without -i the output is the body alone. Text that is not JSON parses to a discarded value,
    // which fails the comparison without throwing.
    EXPECT_EQ(json::parse(waiting->out, nullptr, false), json::parse(StreamDeckState::empty().toJSON().dump()));
    EXPECT_FALSE(fs::exists(StreamDeckHub::handshakeFile()));
}

TEST_F(StreamDeckServer, ThePluginProcessPressesKeysAndPaintsThemFromTheState) {
    struct Studio final : StreamDeckHub::Studio {
        int active = 0;
        bool recording = false;
        StreamDeckState state() override {
            StreamDeckState s;
            s.scenes = {{"A", active == 0}, {"B", active == 1}};
            s.recording = recording;
            return s;
        }
        StreamDeckReply command(const StreamDeckCommand& c) override {
            // Scene numbers count from 1 and active from 0, so number 2 makes scene B active.
            // Numbers outside 1 and 2 change nothing.
            if (c.kind == StreamDeckCommand::Kind::scene && c.number >= 1 && c.number <= 2) active = c.number - 1;
            if (c.kind == StreamDeckCommand::Kind::record) recording = !recording;
            return StreamDeckReply {};
        }
    };
    StreamDeckHub hub;
    auto owned = std::make_unique<Studio>();
    // The reference is taken before ownership moves to the hub and stays valid, because the object
    // itself does not move. The hub calls it on the main queue, which this thread drains, so plain
    // fields are enough.
    Studio& studio = *owned;
    hub.setStudio(std::move(owned));
    ASSERT_TRUE(hub.start());

    DeckHost host;
    ASSERT_TRUE(host.ready());
    // The plug-in introduces itself with the event name and UUID from its command line.
    ASSERT_TRUE(host.await([](const json& m) { return m == json {{"event", "registerPlugin"}, {"uuid", "U1"}}; }));
    host.send(appearing("k1", "com.quillamer.korvessa.scene", {{"index", 2}}));
    host.send(appearing("k2", "com.quillamer.korvessa.record"));
    // Index 2 is scene B. Scene A is active at this point, so the title has no dot in front.
    ASSERT_TRUE(host.awaitTitle("k1", "B"));
    ASSERT_TRUE(host.awaitTitle("k2", "Record"));

    // The settings in this press are empty, yet scene 2 has to become active: the index given when
    // the key appeared still holds.
    host.send({{"event", "keyDown"}, {"context", "k1"}, {"action", "com.quillamer.korvessa.scene"}, {"payload", {{"settings", json::object()}}}});
    ASSERT_TRUE(host.awaitTitle("k1", "\u25CF B"));
    EXPECT_EQ(studio.active, 1);

    host.send({{"event", "keyDown"}, {"context", "k2"}, {"action", "com.quillamer.korvessa.record"}});
    ASSERT_TRUE(host.awaitTitle("k2", "REC"));
    // Messages with an empty image are passed over. This await starts after the "REC" title, so
    // the picture has to arrive after that title.
    const auto picture = host.await([](const json& m) {
        return m.value("event", "") == "setImage" && m.value("context", "") == "k2" && !m["payload"]["image"].get<std::string>().empty();
    });
    ASSERT_TRUE(picture);
    const std::string image = (*picture)["payload"]["image"];
    const std::string prefix = "data:image/png;base64,";
    // rfind with position 0 tests for a prefix without searching the rest of the long string.
    ASSERT_EQ(image.rfind(prefix, 0), 0u);
    const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(image.substr(prefix.size())));
    const fs::path file = test::makeTempDir("key") / "key.png";
    std::ofstream(file, std::ios::binary).write(png.constData(), png.size());
    // pngcheck judges the file's structure apart from Qt, whose decoder reads the same bytes
    // below.
    const auto check = ChildProcess::run({"pngcheck", file.string()});
    ASSERT_TRUE(check);
    EXPECT_EQ(check->status, 0) << check->out << check->err;
    const QImage decoded = QImage::fromData(png, "PNG");
    ASSERT_EQ(decoded.size(), QSize(144, 144));
    // The centre of the 144 by 144 picture has to be strongly red with little blue while
    // recording.
    EXPECT_GT(QColor(decoded.pixel(72, 72)).red(), 230);
    EXPECT_LT(QColor(decoded.pixel(72, 72)).blue(), 90);

    // The studio goes away: every key says so.
    hub.stop();
    ASSERT_TRUE(host.awaitTitle("k1", "Korvessa off"));
    EXPECT_EQ(host.quit(), 0);
}

// A server of our own on a port the plug-in is sent to: it records what reaches it, and either
// answers the challenge with nonsense or passes it on to the real studio and its answer back.
class Impostor {
public:
    // A relayTo of 0 means no relaying: every request then gets the made-up proof.
    Impostor(std::uint16_t relayTo, uid_t asUser) : relayTo_(relayTo) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The port stays 0 in the bind, so the kernel picks a free one, which getsockname then
        // reports.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        ::listen(listener_, 16);
        if (asUser != ::geteuid()) {
            // Another user's listener: the socket is made by a child of that user, handed back.
            ::close(listener_);
            // The port found above was released just before, so the other user's socket can bind
            // the same number.
            listener_ = otherUsersListener(asUser, port_);
        }
        // Started last, when the listener is final: the thread uses the descriptor without a lock.
        thread_ = std::thread([this] { serve(); });
    }
    ~Impostor() {
        // The flag is set before the shutdown that wakes the thread from accept4. The descriptor
        // is closed after the join, so its number cannot go to another file while the thread may
        // still use it.
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    // Returns a copy made under the lock, because the serving thread may be appending.
    std::string received() {
        std::lock_guard hold(lock_);
        return received_;
    }
    int connections() const { return connections_; }
    // Connections whose request has been read whole (or ended), so `received` holds it.
    int handled() const { return handled_; }

private:
    static int otherUsersListener(uid_t user, std::uint16_t port) {
        // The pair carries the finished listener from the child back to this process.
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
        // The child leaves through _exit on every path, so it runs none of the exit handlers and
        // flushes none of the buffers it got from the test program.
        const pid_t child = ::fork();
        if (child == 0) {
            // The group is changed first, since a process that has given up root may no longer
            // change it. The socket is made afterwards, so it belongs to the other user.
            if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(1);
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) ::_exit(1);
            char space[CMSG_SPACE(sizeof(int))] {};
            // Ancillary data on a stream socket needs at least one byte of ordinary data to travel
            // with, and this is it.
            char one = 'x';
            iovec io {&one, 1};
            msghdr message {};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = space;
            message.msg_controllen = sizeof space;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            // SCM_RIGHTS gives the receiver its own descriptor for the same socket, so the
            // listener stays open when the child exits.
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
            ::_exit(::sendmsg(pair[1], &message, 0) == 1 ? 0 : 1);
        }
        ::close(pair[1]);
        char space[CMSG_SPACE(sizeof(int))] {};
        char one = 0;
        iovec io {&one, 1};
        msghdr message {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = space;
        message.msg_controllen = sizeof space;
        // Stays -1 when the child failed. This process has closed its copy of the child's end, so
        // a child that dies without sending makes recvmsg return 0 instead of waiting forever.
        int fd = -1;
        if (::recvmsg(pair[0], &message, 0) == 1)
            if (cmsghdr* header = CMSG_FIRSTHDR(&message)) std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        ::close(pair[0]);
        ::waitpid(child, nullptr, 0);
        return fd;
    }
    void serve() {
        // Connections are served one after another. A failed accept, as after the destructor's
        // shutdown, ends the thread.
        while (!stop_) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            ++connections_;
            std::string request;
            char chunk[4096];
            pollfd p {fd, POLLIN, 0};
            // Reads up to the end of the request head, until the client closes, or until it is
            // silent for 2 seconds. A client that connects and sends nothing leaves an empty
            // request, which is still counted below.
            while (request.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 2000) > 0) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                request.append(chunk, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard hold(lock_);
                received_ += request;
            }
            // Raised after the text is stored, so a test that sees handled() reach 1 finds that
            // request in received().
            ++handled_;
            std::string answer = R"({"ok":true,"proof":"00"})";
            const std::string name = std::string(StreamDeckHub::challengeHeader) + ": ";
            // Header names may come in any case, so the search runs on a lower-case copy. Lowering
            // keeps every position, so the offsets found there cut the challenge out of the
            // original text unchanged.
            std::string lower = request;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (const auto at = lower.find(name); relayTo_ && at != std::string::npos) {
                const std::string challenge = request.substr(at + name.size(), request.find("\r\n", at) - at - name.size());
                // The real studio gets the same challenge and answers with a genuine proof. That
                // proof is made from the studio's own port as well as the token, so it does not
                // fit the port the plug-in connected to.
                const std::string relayed = rawExchange(relayTo_, "GET /v1/hello HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(relayTo_) +
                                                                        "\r\n" + StreamDeckHub::challengeHeader + ": " + challenge + "\r\n\r\n");
                if (const auto blank = relayed.find("\r\n\r\n"); blank != std::string::npos) answer = relayed.substr(blank + 4);
            }
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(answer.size()) +
                                      "\r\nConnection: close\r\n\r\n" + answer;
            (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    std::uint16_t relayTo_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Started in the constructor's body, after the members declared below it have been
    // initialised.
    std::thread thread_;
    std::atomic<bool> stop_ {false};
    std::atomic<int> connections_ {0};
    std::atomic<int> handled_ {0};
    // Guards received_, which the serving thread writes and the tests read. The counters and the
    // flag are atomic instead.
    std::mutex lock_;
    std::string received_;
};

TEST_F(StreamDeckServer, ThePluginSendsItsTokenOnlyToAServerThatProvesItIsTheStudio) {
    const std::string token = StreamDeckHub::token();
    // The real studio runs on another port: what it says can be relayed, not passed off.
    StreamDeckHub hub(18700, 18739);
    // This studio refuses every command, so the real server answers while nothing can be pressed
    // through it.
    struct Idle final : StreamDeckHub::Studio {
        StreamDeckState state() override { return {}; }
        StreamDeckReply command(const StreamDeckCommand&) override { return {false, "Korvessa is not ready.", {}}; }
    };
    hub.setStudio(std::make_unique<Idle>());
    ASSERT_TRUE(hub.start());
    struct Case {
        const char* name;
        bool relay;
        uid_t user;
    };
    std::vector<Case> cases {{"a stale handshake's port taken by a stranger", false, ::geteuid()},
                             {"a stranger passing on the studio's answer", true, ::geteuid()}};
    // Taking on another user's id needs root, so this case is added when the tests run as root.
    if (::geteuid() == 0) cases.push_back({"a port taken by another user", true, 65534});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Impostor impostor(c.relay ? hub.port() : 0, c.user);
        // The handshake names the stranger's port, as a stale one does after a kill.
        ASSERT_TRUE(Paths::writeFileAtomically(StreamDeckHub::handshakeFile(),
                                               json {{"port", impostor.port()}, {"token", token}, {"pid", 1}}.dump()));
        // Started once the handshake file names the stranger, so that is the port the plug-in
        // reads.
        DeckHost host;
        ASSERT_TRUE(host.ready());
        host.send(appearing("k1", "com.quillamer.korvessa.scene", {{"index", 1}}));
        ASSERT_TRUE(host.awaitTitle("k1", "Korvessa off")) << "a server that cannot prove it is the studio is not the studio";
        host.send({{"event", "keyDown"}, {"context", "k1"}, {"action", "com.quillamer.korvessa.scene"}, {"payload", {{"settings", json::object()}}}});
        // A key pressed without a proven studio shows the alert on the key, so the press is not
        // lost silently.
        ASSERT_TRUE(host.await([](const json& m) { return m.value("event", "") == "showAlert"; }));
        // The plug-in's connection completes in the kernel before the stranger's thread takes it.
        EXPECT_TRUE(test::eventually([&] { return impostor.handled() >= 1; }, 10s)) << "the plug-in did try the named port";
        EXPECT_EQ(impostor.received().find(token), std::string::npos) << impostor.received();
        if (c.user != ::geteuid()) {
            // The listener's owner alone is enough to turn it down: not even the challenge goes
            // out.
            EXPECT_EQ(impostor.received(), "") << "nothing at all is sent to another user's server";
        }
        EXPECT_EQ(host.quit(), 0);
    }
}

TEST_F(StreamDeckServer, ThePluginDrivesTheRunningStudio) {
    auto studioStarted = spawnStudio();
    ASSERT_TRUE(studioStarted) << studioStarted.error().detail;
    auto studio = std::move(*studioStarted);
    // The handshake file is the sign that the studio's server is up. Starting a whole studio can
    // take long, hence the 90 seconds.
    ASSERT_TRUE(test::eventually([] { return fs::exists(StreamDeckHub::handshakeFile()); }, 90s)) << "no handshake file";

    DeckHost host;
    ASSERT_TRUE(host.ready());
    host.send(appearing("o", "com.quillamer.korvessa.overlay"));
    host.send(appearing("s", "com.quillamer.korvessa.scene", {{"index", 1}}));
    // The title names what a press would do, so "Hide GX" means that the overlays are showing.
    ASSERT_TRUE(host.awaitTitle("o", "Hide GX"));
    ASSERT_TRUE(host.await([](const json& m) {
        // The studio's first scene can have any name, so the test looks for the dot that marks the
        // active scene and leaves the rest open.
        return m.value("event", "") == "setTitle" && m.value("context", "") == "s" && m["payload"]["title"].get<std::string>().rfind("\u25CF ", 0) == 0;
    }));

    host.send({{"event", "keyDown"}, {"context", "o"}, {"action", "com.quillamer.korvessa.overlay"}});
    ASSERT_TRUE(host.awaitTitle("o", "Show GX"));
    // The studio is a separate process here, so its port and token are read from the handshake
    // file, as the plug-in does.
    const json handshake = json::parse(readAll(StreamDeckHub::handshakeFile()));
    const Answer state = curl({"-H", "Authorization: Bearer " + handshake["token"].get<std::string>(),
                               "http://127.0.0.1:" + std::to_string(handshake["port"].get<int>()) + "/v1/state"});
    EXPECT_EQ(json::parse(state.body, nullptr, false).value("overlaysHidden", false), true) << state.body;

    EXPECT_EQ(host.quit(), 0);
    // SIGTERM asks for an orderly end: status 0, with the handshake file removed.
    studio->signal(SIGTERM);
    EXPECT_EQ(studio->waitFor(30s), 0);
    EXPECT_FALSE(fs::exists(StreamDeckHub::handshakeFile()));
}

// A studio slow to answer: the host quits while the plug-in's request for the state is on its
// way, and the studio's answer comes as the plug-in ends, a little later in each round. The
// plug-in ends cleanly however far its request has got.
TEST_F(StreamDeckServer, ThePluginEndsCleanlyWhileARequestToTheStudioIsOnItsWay) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Every request is held until the round's moment, then answered as the studio answers the
    // challenge (with a proof that is wrong, which the plug-in still has to work out).
    using Clock = std::chrono::steady_clock;
    // Counts accepted connections, which tells the test that the plug-in's request has got as far
    // as this server.
    std::atomic<int> taken {0};
    std::atomic<bool> stop {false};
    // The largest time there is means "hold the answer"; each round later replaces it with a real
    // moment.
    std::atomic<Clock::rep> answerAt {Clock::time_point::max().time_since_epoch().count()};
    std::thread server([&] {
        pollfd p {listener, POLLIN, 0};
        while (!stop) {
            // Waking every 20 ms lets the thread notice the stop flag without a connection to
            // rouse it.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++taken;
            while (!stop && Clock::now().time_since_epoch().count() < answerAt.load()) std::this_thread::sleep_for(100us);
            const std::string answer = R"({"ok":true,"proof":"00"})";
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer;
            (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    });
    // No hub runs in this test, so the test writes the handshake itself and removes it at the end.
    ASSERT_TRUE(Paths::writeFileAtomically(StreamDeckHub::handshakeFile(),
                                           json {{"port", ntohs(address.sin_port)}, {"token", StreamDeckHub::token()}, {"pid", ::getpid()}}.dump()));
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        // Reset before the new plug-in starts. The moment of the last round has passed, so its
        // request would otherwise be answered at once.
        answerAt = Clock::time_point::max().time_since_epoch().count();
        DeckHost host;
        ASSERT_TRUE(host.ready());
        host.send(appearing("k1", "com.quillamer.korvessa.scene", {{"index", 1}}));
        const int before = taken.load();
        ASSERT_TRUE(test::eventually([&] { return taken.load() > before; }, 30s)) << "the plug-in never asked the studio";
        const auto started = Clock::now();
        // Round 0 answers immediately, round 1 after 0.5 ms and round 23 after 11.5 ms, so the
        // answers are spread across the plug-in's shutdown.
        answerAt = (started + std::chrono::microseconds(500 * round)).time_since_epoch().count();
        EXPECT_EQ(host.quit(), 0);
        // Well under the 30 seconds quit() allows, so a plug-in that ends late fails as well as
        // one that does not end.
        EXPECT_LT(Clock::now() - started, 10s);
    }
    stop = true;
    server.join();
    ::close(listener);
    fs::remove(StreamDeckHub::handshakeFile());
}

TEST_F(StreamDeckServer, AKilledStudioLeavesNoHandshakeLockOrSocketBehind) {
    auto studioStarted = spawnStudio();
    ASSERT_TRUE(studioStarted) << studioStarted.error().detail;
    auto studio = std::move(*studioStarted);
    // The lock's name contains the user id, so each user has a separate one.
    const fs::path lock = Paths::runtimeFilePath("com.quillamer.korvessa.main." + std::to_string(::getuid()) + ".lock");
    const fs::path socket = Paths::runtimeFilePath("com.quillamer.korvessa.showMainWindow");
    (void)test::eventually([&] { return fs::exists(StreamDeckHub::handshakeFile()) && fs::exists(socket); }, 90s);
    ASSERT_TRUE(fs::exists(StreamDeckHub::handshakeFile()));
    ASSERT_TRUE(fs::exists(lock));
    ASSERT_TRUE(fs::exists(socket));
    // SIGKILL cannot be caught, so the studio itself has no chance to clean up: another process
    // has to remove the three files.
    studio->signal(SIGKILL);
    // Collects the dead child, so its process id does not linger as a zombie.
    studio->wait();
    // Gone within moments, not at the next launch: the token's port is named nowhere.
    const auto anyLeft = [&] { return fs::exists(StreamDeckHub::handshakeFile()) || fs::exists(lock) || fs::exists(socket); };
    (void)test::eventually([&] { return !anyLeft(); }, 5s);
    EXPECT_FALSE(fs::exists(StreamDeckHub::handshakeFile()));
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_FALSE(fs::exists(socket));
}

namespace {

// The studio's janitors: its children started with the janitor's argument (zombies included).
std::vector<int> janitorsOf(int studio) {
    // A janitor started anew is expected to be a child of the studio too, so the parent's id is
    // the filter.
    std::vector<int> found;
    for (const test::ProcessListing& process : test::processes()) {
        if (process.parent != studio) continue;
        // A zombie has no command line left: it counts as a janitor not reaped.
        if (process.state == 'Z' || process.commandLine.find("--runtime-janitor") != std::string::npos) found.push_back(process.pid);
    }
    return found;
}

} // namespace

// Another program kills the janitor while the studio runs: it is reaped, not left a zombie, and
// a new one takes its place, so a studio killed later still leaves nothing behind.
TEST_F(StreamDeckServer, AKilledJanitorIsReapedAndStartedAgain) {
    auto studioStarted = spawnStudio();
    ASSERT_TRUE(studioStarted) << studioStarted.error().detail;
    auto studio = std::move(*studioStarted);
    const fs::path socket = Paths::runtimeFilePath("com.quillamer.korvessa.showMainWindow");
    (void)test::eventually([&] { return fs::exists(StreamDeckHub::handshakeFile()) && fs::exists(socket); }, 90s);
    ASSERT_TRUE(fs::exists(socket));
    ASSERT_TRUE(test::eventually([&] { return janitorsOf(studio->pid()).size() == 1; }, 30s));
    const int first = janitorsOf(studio->pid()).front();
    // The process that outlives each studio is the small program beside it, which carries none
    // of the studio's libraries.
    std::error_code error;
    // The exe link names the program a process really runs, whatever its arguments say. With the
    // error code a vanished process gives an empty name, not an exception.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(first) + "/exe", error).filename().string(), "korvessa-runtime-janitor");
    std::ifstream status("/proc/" + std::to_string(first) + "/status");
    // Stays -1 if no VmRSS line is found, which fails the first check instead of slipping under
    // the limit. From "VmRSS:    3200 kB" stol skips the spaces and stops after 3200.
    long residentKB = -1;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) residentKB = std::stol(line.substr(6));
    EXPECT_GT(residentKB, 0);
    EXPECT_LT(residentKB, 16 * 1024) << "the janitor holds " << residentKB / 1024 << " MB";
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    EXPECT_TRUE(test::eventually([&] {
        const auto now = janitorsOf(studio->pid());
        // A zombie counts too, so the dead janitor beside its successor makes two and the wait
        // goes on until the first has been reaped.
        return now.size() == 1 && now.front() != first;
    }, 20s)) << "the killed janitor was not reaped and started again";
    // A zombie keeps its directory in /proc until its parent collects it.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first))) << "the killed janitor is left a zombie";

    studio->signal(SIGKILL);
    studio->wait();
    const auto anyLeft = [&] { return fs::exists(StreamDeckHub::handshakeFile()) || fs::exists(socket); };
    // Gone long before the next launch. The janitor started again is younger than the first one
    // is when its studio goes, and on a busy machine its start can still be under way.
    (void)test::eventually([&] { return !anyLeft(); }, 20s);
    EXPECT_FALSE(anyLeft()) << "the second janitor did not clean up after the killed studio";
}

// A janitor slow to start on a busy machine finds its studio already killed (and itself handed
// on): it still removes what that studio left. One that names a studio still running, not its
// parent, leaves everything.
TEST(RuntimeJanitorProcess, AJanitorStartedAfterItsStudioWasKilledStillCleansUp) {
    const fs::path lock = Paths::runtimeFilePath("com.quillamer.korvessa.main." + std::to_string(::getuid()) + ".lock");
    const fs::path socket = Paths::runtimeFilePath("com.quillamer.korvessa.showMainWindow");
    // Writes what a studio with this process id would leave: the id stands in the handshake and in
    // the lock. An ordinary empty file takes the socket's place, since it is the path that has to
    // go.
    const auto leaveFilesOf = [&](int pid) {
        std::ofstream(StreamDeckHub::handshakeFile()) << json {{"pid", pid}, {"port", 1}, {"token", "t"}}.dump();
        std::ofstream(lock) << pid << "\n";
        std::ofstream(socket) << "";
    };
    // The janitor is started by the test, so the process it names is not its parent, as when it
    // starts too late. A janitor that cannot start or does not finish in 30 seconds gives -1,
    // which matches neither expected status.
    const auto janitorFor = [&](int pid) {
        ChildProcess::Options options;
        options.arguments = {studioBinary(), "--runtime-janitor", std::to_string(pid)};
        options.pipeStdout = options.pipeStderr = false;
        std::unique_ptr<ChildProcess> janitor;
        if (auto started = ChildProcess::spawn(options)) janitor = std::move(*started);
        EXPECT_TRUE(janitor);
        return janitor ? janitor->waitFor(30s).value_or(-1) : -1;
    };
    const auto anyLeft = [&] { return fs::exists(StreamDeckHub::handshakeFile()) || fs::exists(lock) || fs::exists(socket); };

    ChildProcess::Options gone;
    // Ends at once, and the wait below collects it, so its id belongs to no running process when
    // the janitor looks.
    gone.arguments = {"true"};
    auto killedStarted = ChildProcess::spawn(gone);
    ASSERT_TRUE(killedStarted) << killedStarted.error().detail;
    auto killed = std::move(*killedStarted);
    const int killedPid = killed->pid();
    killed->wait();
    leaveFilesOf(killedPid);
    EXPECT_EQ(janitorFor(killedPid), 0);
    EXPECT_FALSE(fs::exists(StreamDeckHub::handshakeFile()));
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_FALSE(fs::exists(socket));

    ChildProcess::Options runs;
    // Stands for a studio that is still running: it outlives the janitor's check and is killed
    // afterwards.
    runs.arguments = {"sleep", "30"};
    auto runningStarted = ChildProcess::spawn(runs);
    ASSERT_TRUE(runningStarted) << runningStarted.error().detail;
    auto running = std::move(*runningStarted);
    leaveFilesOf(running->pid());
    // Status 2 tells a janitor that left the files alone from one that cleaned up, which ends with
    // 0.
    EXPECT_EQ(janitorFor(running->pid()), 2);
    EXPECT_TRUE(fs::exists(StreamDeckHub::handshakeFile()) && fs::exists(lock) && fs::exists(socket)) << "a running studio's files went";
    running->signal(SIGKILL);
    running->wait();
    // The janitor left these in place, and other tests use the same paths, so the test removes
    // them itself.
    for (const auto& file : {StreamDeckHub::handshakeFile(), lock, socket}) fs::remove(file);
    EXPECT_FALSE(anyLeft());
}

} // namespace
} // namespace korvessa
