#pragma once
// The studio's eyes for the look pipeline: faces from OpenCV's frontal-face Haar cascade,
// landmarks from dlib's 68-point shape model, the person from the selfie-segmentation model.
// The model files are Debian's and the one installed by setup; a missing file means that
// analysis finds nothing (the looks then pass the picture on).

#include "KorvessaCore/Looks/LookVision.hpp"

#include <filesystem>

namespace korvessa::StudioVision {

struct ModelFiles {
    std::filesystem::path faceCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
    std::filesystem::path landmarks = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
    std::filesystem::path personModel;  // empty: the installed selfie-segmentation model
};

std::shared_ptr<LookVision> make(ModelFiles files = {});

// The face finder module: in lib/korvessa-studio of the prefix (or build tree) the program lies in.
std::filesystem::path faceModuleFile();
// Where setup installs the selfie-segmentation model, if it is there.
std::filesystem::path installedPersonModel();

} // namespace korvessa::StudioVision
