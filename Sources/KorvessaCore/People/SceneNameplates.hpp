#pragma once
// The nameplates of a scene's assigned people, for every program and preview frame (installed
// into the graphics store's `nameplateLayers` hook, so the graphics store knows nothing of
// people), the scene's own part adjustments kept in the set's "plateLayouts", the owner of a
// nameplate layer id, and a person's nameplate as separate pictures for the people window.
//
// Threads: `layers` runs on the compositor's render queue and on the main thread; the cache
// lock is held only to look up and store. Part adjustments change on the main thread only.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "KorvessaCore/Graphics/ShowGraphicsStore.hpp"
#include "KorvessaCore/People/PeopleModel.hpp"
#include "KorvessaCore/People/PersonQR.hpp"
#include "KorvessaCore/Scene/SceneModel.hpp"

namespace korvessa {

class PeopleStore;

class SceneNameplates {
public:
    SceneNameplates(ShowGraphicsStore& graphics, PeopleStore& people);
    ~SceneNameplates();
    SceneNameplates(const SceneNameplates&) = delete;
    SceneNameplates& operator=(const SceneNameplates&) = delete;

    // Puts `layers` into the graphics store's hook (and takes it out again when destroyed).
    void install();

    // The nameplate group of a source kind.
    static NameplateGroup group(const StageFill& source);

    struct Result {
        std::string signature;
        std::vector<ShowGraphic> layers;
    };
    // Every nameplate of the scene in box coordinates; cached per set and canvas size.
    Result layers(const std::vector<ShowContainer>& boxes, const Rect& content, const std::string& setID);
    std::vector<ShowGraphic> overlays(const std::vector<ShowContainer>& boxes, const Rect& content, const std::string& setID);
    std::string signature(const std::vector<ShowContainer>& boxes, const Rect& content, const std::string& setID);

    PersonQR::Assets qrAssets(const Person& person);

    std::optional<std::map<std::string, PartTweak>> plateTweaks(const std::string& setID, const std::string& container,
                                                                const std::string& stream) const;
    void setPlateLayout(const std::optional<PartTweak>& tweak, const std::string& setID, const std::string& container,
                        const std::string& stream, const std::string& part, bool live);
    void clearPlateLayouts(const std::string& setID, const std::string& container, const std::string& stream);

    struct Owner {
        std::string container, stream, part;
        bool operator==(const Owner&) const = default;
    };
    static std::optional<Owner> plateOwner(const std::string& layerID);

    // A person's nameplate in a cell of `size` points (magnify 1, no scene adjustments).
    std::vector<ShowGraphic> personLayers(const Person& person, Size size, const std::string& idPrefix);
    struct Picture {
        QImage image;
        Rect rect;         // points, y up
        std::string part;  // "text", or the QR part's name
    };
    std::vector<Picture> nameplatePictures(const Person& person, Size size, const std::string& idPrefix);
    // The same nameplate `elapsed` seconds into its entrance, and whether it has anything to animate.
    ShowGraphicsStore::Rehearsal nameplateRehearsal(const Person& person, Size size, const std::string& idPrefix, double elapsed);
    bool nameplateMoves(const Person& person, Size size, const std::string& idPrefix);

private:
    ShowGraphicsStore& graphics_;
    PeopleStore& people_;
    bool installed_ = false;
    std::mutex cacheLock_;
    std::map<std::string, Result> cache_;
};

} // namespace korvessa
