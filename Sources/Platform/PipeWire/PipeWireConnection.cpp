/*
 * Brings up a thread loop, a context on it and a core connection, in that order. When a step
 * fails, open() returns its Error and the destructor takes down whatever exists.
 */
#include "Platform/PipeWire/PipeWireConnection.hpp"

#include <pipewire/pipewire.h>

namespace korvessa {

Expected<std::unique_ptr<PipeWireConnection>> PipeWireConnection::open(const char* threadName) {
    pw_init(nullptr, nullptr);
    std::unique_ptr<PipeWireConnection> self(new PipeWireConnection());
    self->loop_ = pw_thread_loop_new(threadName, nullptr);
    if (!self->loop_) return Error {"pipewire.noLoop", "no PipeWire loop"};
    self->context_ = pw_context_new(pw_thread_loop_get_loop(self->loop_), nullptr, 0);
    if (!self->context_) return Error {"pipewire.noContext", "no PipeWire context"};
    if (pw_thread_loop_start(self->loop_) < 0) return Error {"pipewire.loopStart", "the PipeWire loop did not start"};
    // The loop thread is already running, so calls on its context need the lock.
    pw_thread_loop_lock(self->loop_);
    pw_properties* props = pw_properties_new(PW_KEY_APP_NAME, "Korvessa", nullptr);
    self->core_ = pw_context_connect(self->context_, props, 0);
    pw_thread_loop_unlock(self->loop_);
    if (!self->core_) return Error {"pipewire.noDaemon", "no PipeWire daemon"};
    return self;
}

PipeWireConnection::~PipeWireConnection() {
    // Disconnecting needs the lock; stopping needs it released, because it waits for the loop
    // thread to end. The context goes once no thread uses it.
    if (loop_) pw_thread_loop_lock(loop_);
    if (core_) pw_core_disconnect(core_);
    if (loop_) pw_thread_loop_unlock(loop_);
    if (loop_) pw_thread_loop_stop(loop_);
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
}

} // namespace korvessa
