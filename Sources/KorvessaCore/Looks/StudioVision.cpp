// Faces come from the face finder module, loaded at the first look that asks for them: OpenCV
// and dlib cost memory in every studio that never uses them.
#include "KorvessaCore/Looks/StudioVision.hpp"

#include "KorvessaCore/Looks/PersonSegmenter.hpp"
#include "KorvessaCore/Looks/kvfaces.h"
#include "Platform/InstallPlace.hpp"
#include "Platform/SystemLog.hpp"

#include <dlfcn.h>

#include <array>

namespace korvessa::StudioVision {
namespace {

// The module's entry points, typed from the declarations in kvfaces.h so that the casts and calls
// follow any change of signature there. The struct is handed out only once all three pointers are
// set, so callers test the struct pointer and not its fields.
struct FaceModule {
    decltype(&kvfaces_open) open = nullptr;
    decltype(&kvfaces_find) find = nullptr;
    decltype(&kvfaces_close) close = nullptr;
};

// Loaded once and never let go: the finders it made live until the end.
const FaceModule* faceModule() {
    // The static's initializer runs once, even when several threads arrive together, and a null
    // result is kept as well: after a failed load, later calls return null without another dlopen
    // or log line.
    static const FaceModule* loaded = []() -> const FaceModule* {
        const std::filesystem::path file = faceModuleFile();
        // RTLD_NOW binds the functions at once, so an unresolved symbol gives a null handle here
        // instead of ending the program at a later call. RTLD_LOCAL keeps the module's symbols out
        // of the lookups of libraries loaded afterwards.
        void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // dlerror may return null, which must not reach the string concatenation; the file's
            // path stands in then.
            const char* why = ::dlerror();
            SystemLog::error(std::string("camera looks: the face finder does not load: ") + (why ? why : file.string()));
            return nullptr;
        }
        static FaceModule module;
        module.open = reinterpret_cast<decltype(&kvfaces_open)>(::dlsym(handle, "kvfaces_open"));
        module.find = reinterpret_cast<decltype(&kvfaces_find)>(::dlsym(handle, "kvfaces_find"));
        module.close = reinterpret_cast<decltype(&kvfaces_close)>(::dlsym(handle, "kvfaces_close"));
        if (!module.open || !module.find || !module.close) {
            SystemLog::error("camera looks: " + file.string() + " is not the face finder");
            return nullptr;
        }
        return &module;
    }();
    return loaded;
}

void reportProblem(const char* message) { SystemLog::error(std::string("camera looks: ") + message); }

class Vision final : public LookVision {
public:
    explicit Vision(ModelFiles files) : files_(std::move(files)) {}
    ~Vision() override {
        // A non-null finder_ came from a loaded module, so faceModule() cannot be null here.
        if (finder_) faceModule()->close(finder_);
    }

    std::vector<FaceLandmarks> faces(const PixelBuffer& picture, bool withLandmarks) override {
        if (!picture || !openFinder()) return {};
        // For both NV12 formats plane 0 is the brightness at one byte a pixel, which the finder
        // takes as a grey picture; the colour plane is not needed. BGRA goes in at four bytes a
        // pixel.
        const bool nv12 = picture.format() == PixelFormat::nv12Video || picture.format() == PixelFormat::nv12Full;
        if (!nv12 && picture.format() != PixelFormat::bgra) return {};
        const int found = faceModule()->find(finder_, picture.plane(0).data(), picture.width(), picture.height(),
                                             picture.bytesPerRow(0), nv12 ? 1 : 4, withLandmarks ? 1 : 0, found_.data(),
                                             static_cast<int>(found_.size()));
        std::vector<FaceLandmarks> faces;
        // A result of -1 skips the loop, so a cascade that cannot be loaded looks to the caller
        // like a picture without faces.
        for (int i = 0; i < found; ++i) {
            const kvfaces_face& one = found_[static_cast<std::size_t>(i)];
            FaceLandmarks face;
            face.x = one.x;
            face.y = one.y;
            face.width = one.width;
            face.height = one.height;
            // The units differ: the box is in parts of the picture, the points in its pixels. In a
            // picture 1280 wide, a box at x 0.5 starts at pixel 640. Without landmarks point_count
            // is 0 and the list stays empty.
            for (int k = 0; k < one.point_count; ++k) face.points.push_back({one.points[k][0], one.points[k][1]});
            faces.push_back(std::move(face));
        }
        return faces;
    }

    std::optional<LookKernels::Plane> personMask(const PixelBuffer& picture) override {
        // The flag is set before the attempt, so a model that does not load is tried and logged
        // once, and later calls go straight to nullopt.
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
    // Opens the finder at the first request and remembers the outcome. A failure is final for this
    // object: files that appear later are picked up by a new Vision.
    bool openFinder() {
        if (!finderTried_) {
            finderTried_ = true;
            if (const FaceModule* module = faceModule())
                finder_ = module->open(files_.faceCascade.c_str(), files_.landmarks.c_str(), &reportProblem);
        }
        return finder_ != nullptr;
    }

    ModelFiles files_;
    kvfaces* finder_ = nullptr;
    bool finderTried_ = false;
    // More faces than this are not looked at.
    std::array<kvfaces_face, 32> found_ {};
    std::unique_ptr<PersonSegmenter> segmenter_;
    bool segmenterTried_ = false;
};

} // namespace

std::filesystem::path faceModuleFile() { return InstallPlace::studioModule("libkorvessa-faces.so"); }

std::shared_ptr<LookVision> make(ModelFiles files) { return std::make_shared<Vision>(std::move(files)); }

} // namespace korvessa::StudioVision

namespace korvessa::StudioVision {

// The installed copy wins over the build tree's; an empty path means neither is a regular file.
std::filesystem::path installedPersonModel() {
    // With an error code, is_regular_file returns false on a file system error instead of
    // throwing.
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
