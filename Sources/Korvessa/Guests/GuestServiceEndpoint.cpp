/*
 * Gathers the endpoint from settings and keychain in one snapshot; a missing entry becomes empty
 * text, so a later change reaches only endpoints read after it.
 */
#include "Korvessa/Guests/GuestServiceEndpoint.hpp"

#include "Platform/Keychain.hpp"
#include "Platform/UserDefaults.hpp"

namespace korvessa {

GuestServiceEndpoint GuestServiceEndpoint::current() {
    const auto& defaults = UserDefaults::standard();
    GuestServiceEndpoint e;
    e.serviceBase = defaults.string(serviceKey).value_or("");
    e.siteBase = defaults.string(siteKey).value_or("");
    e.speedTestBase = defaults.string(speedTestKey).value_or("");
    e.extraCAFile = defaults.string(authorityKey).value_or("");
    e.credentials = Keychain::read(credentialsItem).value_or("");
    return e;
}

} // namespace korvessa
