/*
 * Turns a batch of thumbnail requests into jobs, and wraps the compositor's last picture in a
 * function that the preview streams can call.
 */
#include "Korvessa/ControlSurfaces/RemotePictureSources.hpp"

#include "Korvessa/SceneControl/StudioCommands.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"

namespace korvessa::RemotePictureSources {

std::vector<SceneThumbJob> thumbJobs(const SceneThumbBatch& batch) {
    std::vector<SceneThumbJob> jobs;
    jobs.reserve(batch.requests.size());
    // Refers to the caller's batch instead of copying it, so it is good only while that batch
    // lives.
    const SceneThumbnails::Lookup lookup = [&batch](const StageFill& fill) { return batch.lookup(fill); };
    for (const SceneThumbRequest& request : batch.requests)
        jobs.push_back(SceneThumbnails::job(request.scene, request.boxes, request.aspect, &request.gfx, request.canvas, lookup));
    return jobs;
}

PreviewStream::Source frames(const ShowCompositor* compositor) {
    return [compositor] { return compositor ? compositor->lastFrame() : PixelBuffer(); };
}

} // namespace korvessa::RemotePictureSources
