#pragma once
// The camera looks as the capture sources see them: the per-frame processing and the slot's
// look menu, over the process-wide look store.

namespace korvessa {

// Makes the look store with the studio's face and person analysis and installs it as the
// capture sources' look service. Main thread, once at launch.
void installCameraLooks();
// Ends a portrait test and the cameras' live portrait, stopping the helper. At termination.
void endCameraLooks();

} // namespace korvessa
