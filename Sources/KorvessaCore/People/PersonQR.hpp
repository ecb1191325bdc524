#pragma once
// QR pictures of a person's addresses: one 640 x 640 PNG per distinct text in the graphics
// folder, named after the text's FNV-1a hash, made once and then found by name. Any thread.

#include <map>
#include <optional>
#include <string>

#include "KorvessaCore/People/PeopleModel.hpp"

namespace korvessa {

class ShowGraphicsStore;

namespace PersonQR {

// "qr-" + lower-case hex of the 64-bit FNV-1a hash of the text's UTF-8 bytes + ".png".
std::string assetName(std::string_view text);
// The asset name of the text's QR picture, written on first use; none when it cannot be made.
std::optional<std::string> asset(ShowGraphicsStore& store, std::string_view text);

// The person's own code (their web address, when shown) and the codes of links marked for one.
struct Assets {
    std::optional<std::string> own;
    std::map<std::string, std::string> links;  // link id -> asset name
    bool operator==(const Assets&) const = default;
};
// The address each code encodes (none: no code), without making pictures.
std::optional<std::string> ownAddress(const Person& person);
std::optional<std::string> linkAddress(const PersonLink& link);
Assets assets(ShowGraphicsStore& store, const Person& person);

} // namespace PersonQR
} // namespace korvessa
