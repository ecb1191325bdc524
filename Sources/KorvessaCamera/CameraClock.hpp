#pragma once
// A steady graph clock beside a camera's nodes: a driver cycling every quantum of its graph on a
// timer of its own, linked to a follower of its own so that PipeWire counts it as a running
// driver. PipeWire gives whatever needs a driver and has none (a virtual source an application
// reads while no sound card plays) to the first running driver in order of priority: this clock
// comes before the cameras' nodes, which cycle with their pictures and their readers' pace, so
// such sound keeps real time whatever the readers do. It has a PipeWire connection and a raised
// thread of its own, so that no picture work holds up a cycle (two cycles in a row would count as
// one for a follower that has not woken up yet), and runs only while the camera has a reader.
// Started and stopped from any one thread.

#include <cstdint>
#include <memory>
#include <string>

namespace korvessa {

class CameraClock {
public:
    // `name` names both nodes ("<name>" and "<name>.follower").
    explicit CameraClock(std::string name);
    ~CameraClock();
    CameraClock(const CameraClock&) = delete;
    CameraClock& operator=(const CameraClock&) = delete;

    // Connects, publishes both nodes and links them; the clock cycles once the link runs. False
    // when PipeWire cannot be reached or refuses a node.
    bool start();
    void stop();
    bool started() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace korvessa
