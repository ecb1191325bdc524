// The face finder module: what needs OpenCV and dlib, loaded by the studio only when a look
// first asks for faces.
#include "KorvessaCore/Looks/kvfaces.h"

#include <dlib/image_processing/shape_predictor.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// State kept between calls on one finder. The cascade belongs to the finder and loads at the first
// search, while the landmark model is shared by path across finders. Nothing here is locked, so
// calls on the same finder must not overlap.
struct kvfaces {
    std::string cascadePath, landmarksPath;
    kvfaces_report report = nullptr;
    cv::CascadeClassifier cascade;
    bool cascadeTried = false, cascadeLoaded = false;
};

namespace {

void tell(const kvfaces* finder, const std::string& message) {
    if (finder->report) finder->report(message.c_str());
}

// The shape model is large (about 100 MB) and read-only once loaded: one per process.
std::shared_ptr<const dlib::shape_predictor> landmarkModel(const kvfaces* finder) {
    // Held through the whole load, so a second finder asking for the same path waits and then gets
    // the shared model instead of reading the file again.
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<const dlib::shape_predictor>> loaded;
    std::lock_guard guard(lock);
    // A new path starts as an empty pointer. A failed load leaves it empty, so the next search
    // tries again.
    auto& slot = loaded[finder->landmarksPath];
    if (!slot) {
        std::error_code ec;
        // A missing file is not reported. The search goes on and gives boxes without points.
        if (!std::filesystem::is_regular_file(finder->landmarksPath, ec)) return nullptr;
        auto model = std::make_shared<dlib::shape_predictor>();
        try {
            dlib::deserialize(finder->landmarksPath) >> *model;
        } catch (const std::exception& error) {
            tell(finder, std::string("the landmark model does not load: ") + error.what());
            return nullptr;
        }
        slot = std::move(model);
    }
    return slot;
}

// The attempt is marked before loading, so a failure or an exception also counts and is not
// repeated for this finder. Every later search then returns -1 at once.
bool loadCascade(kvfaces* finder) {
    if (!finder->cascadeTried) {
        finder->cascadeTried = true;
        try {
            finder->cascadeLoaded = finder->cascade.load(finder->cascadePath);
        } catch (const cv::Exception& error) {
            tell(finder, std::string("the face cascade does not load: ") + error.what());
        }
    }
    return finder->cascadeLoaded;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) kvfaces* kvfaces_open(const char* cascade_path, const char* landmarks_path,
                                                             kvfaces_report report) {
    try {
        auto* finder = new kvfaces;
        finder->cascadePath = cascade_path ? cascade_path : "";
        finder->landmarksPath = landmarks_path ? landmarks_path : "";
        finder->report = report;
        return finder;
    } catch (const std::exception& error) {  // out of memory
        if (report) report(error.what());  // nothing that could throw again
        return nullptr;
    }
}

// Returns the number of faces written, -1 when the cascade is not available, and 0 for bad
// arguments, no faces or a failure during the search.
__attribute__((visibility("default"))) int kvfaces_find(kvfaces* finder, const uint8_t* pixels, int width, int height,
                                                        size_t bytes_per_row, int bytes_per_pixel, int with_landmarks,
                                                        kvfaces_face* faces, int capacity) {
    if (!finder || !pixels || width < 1 || height < 1 || (bytes_per_pixel != 1 && bytes_per_pixel != 4)) return 0;
    try {
        if (!loadCascade(finder)) return -1;
        auto* data = const_cast<uint8_t*>(pixels);
        cv::Mat grey;
        // The clone gives grey its own bytes. Up to 640 pixels of width, small shares them and is
        // equalised in place, which would otherwise write into the caller's picture.
        if (bytes_per_pixel == 1) grey = cv::Mat(height, width, CV_8UC1, data, bytes_per_row).clone();
        else cv::cvtColor(cv::Mat(height, width, CV_8UC4, data, bytes_per_row), grey, cv::COLOR_BGRA2GRAY);
        // Detection on at most 640 pixels of width: faces on camera are large.
        const double scale = std::min(1.0, 640.0 / grey.cols);
        cv::Mat small;
        if (scale < 1) cv::resize(grey, small, cv::Size(), scale, scale, cv::INTER_AREA);
        else small = grey;
        cv::equalizeHist(small, small);
        std::vector<cv::Rect> found;
        // At 640 pixels of width the smallest face is 40 pixels; below 384 the floor of 24 takes
        // over.
        const int minSide = std::max(24, small.cols / 16);
        finder->cascade.detectMultiScale(small, found, 1.1, 5, 0, cv::Size(minSide, minSide));

        std::shared_ptr<const dlib::shape_predictor> model;
        if (with_landmarks) model = landmarkModel(finder);
        const double W = width, H = height;
        int written = 0;
        for (const cv::Rect& box : found) {
            // Further faces are dropped in the order the detector gave them, not by size.
            if (written >= capacity) break;
            kvfaces_face& face = faces[written++];
            face = {};
            // Dividing by scale returns to picture pixels, then by W to 0..1: in a 1280 wide
            // picture scale is 0.5, so x 160 becomes 320 and then 0.25.
            face.x = box.x / scale / W;
            face.y = box.y / scale / H;
            face.width = box.width / scale / W;
            face.height = box.height / scale / H;
            if (model) {
                dlib::cv_image<unsigned char> image(grey);
                // The box goes back to full-size pixels because the model reads grey, so the
                // points come out in picture pixels and are not normalised as the box is.
                const dlib::rectangle rect(static_cast<long>(box.x / scale), static_cast<long>(box.y / scale),
                                           static_cast<long>((box.x + box.width) / scale),
                                           static_cast<long>((box.y + box.height) / scale));
                const dlib::full_object_detection shape = (*model)(image, rect);
                // A model with another number of points leaves point_count at zero, and the face
                // keeps its box.
                if (shape.num_parts() == KVFACES_POINTS) {
                    face.point_count = KVFACES_POINTS;
                    for (unsigned long i = 0; i < KVFACES_POINTS; ++i) {
                        face.points[i][0] = double(shape.part(i).x());
                        face.points[i][1] = double(shape.part(i).y());
                    }
                }
            }
        }
        return written;
    } catch (const std::exception& error) {
        tell(finder, std::string("face finding failed: ") + error.what());
        return 0;
    }
}

// Null is accepted. A loaded landmark model stays in the process-wide map for other finders.
__attribute__((visibility("default"))) void kvfaces_close(kvfaces* finder) { delete finder; }

} // extern "C"
