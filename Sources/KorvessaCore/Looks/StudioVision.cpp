// OpenCV and dlib live in this one translation unit: they are heavy to compile.
#include "KorvessaCore/Looks/StudioVision.hpp"

#include "KorvessaCore/Looks/PersonSegmenter.hpp"
#include "Platform/InstallPlace.hpp"
#include "Platform/SystemLog.hpp"

#include <dlib/image_processing/shape_predictor.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <mutex>

namespace korvessa::StudioVision {
namespace {

// The shape model is large (about 100 MB) and read-only once loaded: one per process.
std::shared_ptr<const dlib::shape_predictor> landmarkModel(const std::filesystem::path& file) {
    static std::mutex lock;
    static std::map<std::filesystem::path, std::shared_ptr<const dlib::shape_predictor>> loaded;
    std::lock_guard guard(lock);
    auto& slot = loaded[file];
    if (!slot) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) return nullptr;
        auto model = std::make_shared<dlib::shape_predictor>();
        try {
            dlib::deserialize(file.string()) >> *model;
        } catch (const std::exception& error) {
            SystemLog::error(std::string("camera looks: the landmark model does not load: ") + error.what());
            return nullptr;
        }
        slot = std::move(model);
    }
    return slot;
}

class Vision final : public LookVision {
public:
    explicit Vision(ModelFiles files) : files_(std::move(files)) {}

    std::vector<FaceLandmarks> faces(const PixelBuffer& picture, bool withLandmarks) override {
        if (!picture || !loadCascade()) return {};
        cv::Mat grey = greyOf(picture);
        if (grey.empty()) return {};
        // Detection on at most 640 pixels of width: faces on camera are large.
        const double scale = std::min(1.0, 640.0 / grey.cols);
        cv::Mat small;
        if (scale < 1) cv::resize(grey, small, cv::Size(), scale, scale, cv::INTER_AREA);
        else small = grey;
        cv::equalizeHist(small, small);
        std::vector<cv::Rect> found;
        const int minSide = std::max(24, small.cols / 16);
        cascade_.detectMultiScale(small, found, 1.1, 5, 0, cv::Size(minSide, minSide));

        std::shared_ptr<const dlib::shape_predictor> model;
        if (withLandmarks) model = landmarkModel(files_.landmarks);
        std::vector<FaceLandmarks> faces;
        const double W = picture.width(), H = picture.height();
        for (const cv::Rect& box : found) {
            FaceLandmarks face;
            face.x = box.x / scale / W;
            face.y = box.y / scale / H;
            face.width = box.width / scale / W;
            face.height = box.height / scale / H;
            if (model) {
                dlib::cv_image<unsigned char> image(grey);
                const dlib::rectangle rect(static_cast<long>(box.x / scale), static_cast<long>(box.y / scale),
                                           static_cast<long>((box.x + box.width) / scale),
                                           static_cast<long>((box.y + box.height) / scale));
                const dlib::full_object_detection shape = (*model)(image, rect);
                if (shape.num_parts() == 68)
                    for (unsigned long i = 0; i < 68; ++i) face.points.push_back({double(shape.part(i).x()), double(shape.part(i).y())});
            }
            faces.push_back(std::move(face));
        }
        return faces;
    }

    std::optional<LookKernels::Plane> personMask(const PixelBuffer& picture) override {
        if (!segmenter_ && !segmenterTried_) {
            segmenterTried_ = true;
            const auto file = files_.personModel.empty() ? installedPersonModel() : files_.personModel;
            auto made = PersonSegmenter::load(file);
            if (made) segmenter_ = std::move(*made);
            else SystemLog::warning("camera looks: no person model: " + made.error().detail);
        }
        if (!segmenter_) return std::nullopt;
        return segmenter_->mask(picture);
    }

private:
    bool loadCascade() {
        if (!cascadeTried_) {
            cascadeTried_ = true;
            try {
                cascadeLoaded_ = cascade_.load(files_.faceCascade.string());
            } catch (const cv::Exception& error) {
                SystemLog::error(std::string("camera looks: the face cascade does not load: ") + error.what());
            }
        }
        return cascadeLoaded_;
    }

    static cv::Mat greyOf(const PixelBuffer& picture) {
        const int w = picture.width(), h = picture.height();
        auto* data = const_cast<std::uint8_t*>(picture.plane(0).data());
        if (picture.format() == PixelFormat::nv12Video || picture.format() == PixelFormat::nv12Full)
            return cv::Mat(h, w, CV_8UC1, data, picture.bytesPerRow(0)).clone();
        if (picture.format() == PixelFormat::bgra) {
            cv::Mat grey;
            cv::cvtColor(cv::Mat(h, w, CV_8UC4, data, picture.bytesPerRow(0)), grey, cv::COLOR_BGRA2GRAY);
            return grey;
        }
        return {};
    }

    ModelFiles files_;
    cv::CascadeClassifier cascade_;
    bool cascadeTried_ = false, cascadeLoaded_ = false;
    std::unique_ptr<PersonSegmenter> segmenter_;
    bool segmenterTried_ = false;
};

} // namespace

std::shared_ptr<LookVision> make(ModelFiles files) { return std::make_shared<Vision>(std::move(files)); }

} // namespace korvessa::StudioVision

namespace korvessa::StudioVision {

std::filesystem::path installedPersonModel() {
    std::error_code ec;
    const auto prefix = InstallPlace::prefix();
    if (!prefix.empty()) {
        const auto installed = prefix / "share/korvessa-studio/selfie_segmentation.tflite";
        if (std::filesystem::is_regular_file(installed, ec)) return installed;
    }
    // A build-tree run reads the file setup placed in the source tree.
    const std::filesystem::path built = KORVESSA_PERSON_MODEL;
    if (std::filesystem::is_regular_file(built, ec)) return built;
    return {};
}

} // namespace korvessa::StudioVision
