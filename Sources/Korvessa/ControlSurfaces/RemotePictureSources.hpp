#pragma once
// What the phone remote's pictures are made from in this studio: the scene thumbnails the
// command layer lays out (their source pictures read from the board, so on the main thread),
// and the programs' last finished pictures for the preview video and stills.

#include "KorvessaCore/Remote/PreviewStream.hpp"
#include "KorvessaCore/Remote/SceneThumbnails.hpp"

#include <vector>

namespace korvessa {

class ShowCompositor;
class SceneThumbBatch;

namespace RemotePictureSources {

// One thumbnail job per request of the batch, in its order. Main thread.
std::vector<SceneThumbJob> thumbJobs(const SceneThumbBatch& batch);
// The compositor's last finished picture, on any thread; never one without a compositor. The
// compositor must outlive the streams that pull from it.
PreviewStream::Source frames(const ShowCompositor* compositor);

} // namespace RemotePictureSources
} // namespace korvessa
