#pragma once
// The graphics document: every scene's graphics as one JSON object keyed by scene id. Readers
// are strict (a missing required key, a wrong JSON type or an unknown enumeration name fails
// the record and everything around it); writers emit every key in table order and refuse
// numbers that are not finite.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"

namespace korvessa {

struct ShowGraphicsError {
    enum class Code { notJSON, wrongShape, missingKey, wrongType, unknownName, outOfRange, notFinite };
    Code code = Code::wrongShape;
    std::string detail;  // the path of the bad value and what was wrong, for the log
    bool operator==(const ShowGraphicsError&) const = default;
};

using ShowGraphicsMap = std::map<std::string, ShowSetGraphics>;

namespace ShowGraphicsCodec {

using Json = nlohmann::ordered_json;

Json write(const ShowTextLook& look);
Json write(const ShowBackground& background);
Json write(const ShowStinger& stinger);
Json write(const ShowPackage& package);
Json write(const ShowTransition& transition);
Json write(const ShowCountdown& countdown);
Json write(const ShowTextSpan& span);
Json write(const PartTweak& tweak);
Json write(const ShowGraphic& layer);
Json write(const ShowSetGraphics& set);

// Each reader answers the record, or none with `error` filled.
std::optional<ShowTextLook> readTextLook(const Json& json, ShowGraphicsError* error = nullptr);
std::optional<ShowBackground> readBackground(const Json& json, ShowGraphicsError* error = nullptr);
std::optional<ShowStinger> readStinger(const Json& json, ShowGraphicsError* error = nullptr);
std::optional<ShowPackage> readPackage(const Json& json, ShowGraphicsError* error = nullptr);
std::optional<ShowTransition> readTransition(const Json& json, ShowGraphicsError* error = nullptr);
std::optional<ShowCountdown> readCountdown(const Json& json, ShowGraphicsError* error = nullptr);
std::optional<ShowTextSpan> readSpan(const Json& json, ShowGraphicsError* error = nullptr);
std::optional<PartTweak> readTweak(const Json& json, ShowGraphicsError* error = nullptr);
std::optional<ShowGraphic> readLayer(const Json& json, ShowGraphicsError* error = nullptr);
std::optional<ShowSetGraphics> readSet(const Json& json, ShowGraphicsError* error = nullptr);

// A read of a whole document. `error` is set when the document is not readable at all (not
// JSON, not an object) or when any set failed; `sets` then holds the sets that did read and
// `rejected` names each set that did not, with its error.
struct DocumentRead {
    ShowGraphicsMap sets;
    std::vector<std::pair<std::string, ShowGraphicsError>> rejected;
    std::optional<ShowGraphicsError> error;
    bool isClean() const { return !error; }
};
DocumentRead readDocument(std::string_view text);

// The compact document text, or none (with `error`) when a number is not finite.
std::optional<std::string> writeDocument(const ShowGraphicsMap& sets, ShowGraphicsError* error = nullptr);

} // namespace ShowGraphicsCodec
} // namespace korvessa
