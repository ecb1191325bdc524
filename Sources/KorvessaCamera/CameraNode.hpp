#pragma once
// One PipeWire Video/Source node of a virtual camera, for the reader the session manager links
// to it: its own buffers, its own format and its own cycles, so a slow reader holds up only its
// own node. The node drives itself: each new studio picture goes out the moment it arrives, in the
// format the reader chose (CameraPicture), its buffer queued and the cycle triggered at once; the
// last picture is repeated at the negotiated rate while the studio sends none. Whatever else
// PipeWire would let follow a driver follows the camera's steady clock instead (CameraClock). The
// node is suspended when its reader goes, so the next one starts with fresh buffers; buffers kept
// by a reader that goes while others read on are taken back. Used on the camera's PipeWire thread
// only.

#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCamera/SinkProtocol.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct pw_buffer;
struct pw_core;
struct pw_loop;
struct pw_node;
struct pw_registry;
struct pw_stream;
struct spa_pod;
struct spa_source;

namespace korvessa {

class CameraPicture;
class PixelBuffer;

struct StreamFormat {
    FrameBus::Size size;
    PixelFormat format;  // bgra or nv12Video
    bool operator==(const StreamFormat&) const = default;
};

class CameraNode {
public:
    // The formats a camera offers, in order: for each of its sizes, BGRA then NV12.
    static std::vector<StreamFormat> makeFormats(FrameBus::Channel channel, FrameBus::Size saved);
    // When the last picture goes out again after one due at `due` went out at `now`: a frame
    // duration later on the same grid (1/30 s when not positive), or from `now` when the grid
    // has fallen more than a frame behind.
    static double nextRepeat(double due, double now, double frameDuration);
    // The same for a newly arrived studio picture: half the frame duration, so an early
    // (jittered) picture still goes out while a studio running at twice the rate is halved.
    static double arrivalGap(double frameDuration);
    // How long a newly arrived studio picture waits before it goes out (seconds), from the time
    // since the last send and the studio's mean time between pictures: 0 once the arrival gap
    // has passed; while the studio sends at about the client's rate, a picture that came sooner
    // (jittered, or its predecessor was late) waits out the gap instead of being lost; from a
    // studio sending much faster than the client reads, it is dropped (negative).
    static double arrivalWait(double sinceSent, double meanArrival, double frameDuration);
    // Whether the repeat stays quiet: a studio picture arrived within 1.5 frame durations.
    static bool arrivalsDrive(double sinceArrival, double frameDuration);

    // What a camera shares with its nodes, all on its PipeWire thread.
    struct Camera {
        FrameBus::Channel channel;
        pw_loop* loop = nullptr;
        pw_core* core = nullptr;
        pw_registry* registry = nullptr;
        CameraPicture* picture = nullptr;
        const std::vector<StreamFormat>* formats = nullptr;
        std::size_t initialFormat = 0;
        // After a node sent a studio picture: the camera lets go of it once every node that
        // streams has sent it.
        std::function<void()> sentStudioPicture;
        // A node without the studio's newest picture once the camera let go of it (a reader just
        // come, a new format): every node that has it puts a copy back (keepLastPicture).
        std::function<void()> wantStudioPicture;
    };

    // Node 0 is the camera as applications see it; the others stand by for further readers.
    // `changed` runs when the node starts or stops streaming or its reader picks a format.
    CameraNode(const Camera& camera, int index, std::function<void()> changed);
    ~CameraNode();
    CameraNode(const CameraNode&) = delete;
    CameraNode& operator=(const CameraNode&) = delete;

    // Publishes the node; false when PipeWire refuses it.
    bool connect();

    int index() const { return index_; }
    // The node's id in the graph; SPA_ID_INVALID until it is published.
    std::uint32_t nodeId() const;
    bool streaming() const { return streaming_; }
    bool linked() const { return !links_.empty(); }
    // Host seconds since the node's last link went (negative while linked).
    double unlinkedSince() const { return unlinkedSince_; }
    // Whether it streams, in which format (the initial one before any reader).
    CameraStatus status() const;

    // A link from this node to the reader node `reader` appeared, or a link went, in the graph.
    void linkAdded(std::uint32_t id, std::uint32_t reader);
    // True when the link was this node's.
    bool linkRemoved(std::uint32_t id);
    // A new studio picture is in the inbox.
    void arrived();
    // The number of the studio picture this node sent last (0: it sent none since it started,
    // or something else since).
    std::uint64_t sentStudioPicture() const { return sentSequence_; }
    // A copy of the studio's newest picture back to the camera, if the camera let go of its own
    // and this node's buffer holds it: before that buffer goes (the stream stops, another format,
    // the node goes), or for a node without it.
    void keepLastPicture();

private:
    void stateChanged(int state, const char* error);
    void paramChanged(std::uint32_t id, const spa_pod* param);
    void setRunning(bool running);
    void repeatDue();
    void heldDue();
    void armAt(spa_source* timer, double at);
    void push();
    // False when no buffer took the picture.
    bool send(const PixelBuffer& frame);
    // The picture it sent last, again, from the buffer it went out in; false when that is gone.
    bool sendAgain();
    // A buffer to fill, or none when the readers hold every one.
    pw_buffer* nextBuffer(double now);
    void queue(pw_buffer* b, std::uint32_t bytes, std::uint32_t stride);
    // Sends `b` back holding nothing; false, for the sends that give up on it.
    bool queueEmpty(pw_buffer* b);
    pw_buffer* takeBack(double now);
    void tellStalledReaders();
    void suspend();
    void log(const std::string& text) const;
    void logError(const std::string& text) const;

    struct Listeners;
    struct StalledReader;

    Camera camera_;
    int index_;
    std::function<void()> changed_;
    std::unique_ptr<Listeners> listeners_;
    pw_stream* stream_ = nullptr;
    pw_node* node_ = nullptr;  // bound to suspend it
    spa_source* repeat_ = nullptr;  // the last picture again while the studio sends none
    spa_source* held_ = nullptr;    // a picture that came too soon after the last one
    std::map<std::uint32_t, std::uint32_t> links_;  // link id -> the reader node it goes to
    double unlinkedSince_;
    // Each buffer of the stream and when it last went out (negative while never).
    std::map<pw_buffer*, double> sentAt_;
    pw_buffer* lastFilled_ = nullptr;  // holds the studio picture sentSequence_, at the active format
    std::uint64_t sentSequence_ = 0;
    double readerLeft_ = -1;   // when a reader last went while others stayed
    double latestBack_ = -1;   // when the latest sent of the buffers that came back went out
    double lastBackAt_ = 0;    // when a buffer last came back (or the node started or was linked)
    std::vector<std::unique_ptr<StalledReader>> stalled_;  // readers told, till they are gone
    bool stallTold_ = false;

    std::size_t activeIndex_;
    double frameDuration_ = 1.0 / 30.0;
    bool streaming_ = false;
    std::uint64_t sentCount_ = 0;
    std::uint64_t sequence_ = 0;
    double lastSent_ = 0;
    double lastArrival_ = -1;
    double meanArrival_ = 0;        // mean time between studio pictures, 0 before the first two
    bool holding_ = false;          // a picture waits for held_
    double repeatAt_ = 0;           // when the last picture goes out again while the studio sends none
};

} // namespace korvessa
