#pragma once
// Where the outside guest services live: the room service, the site that invitation links
// point to, and the speed test. The addresses are settings; the room service's credentials are
// a secret in the keychain, sent as a bearer token and never logged.

#include <string>

namespace korvessa {

struct GuestServiceEndpoint {
    static constexpr const char* serviceKey = "korvessa.guest.service.base";
    static constexpr const char* siteKey = "korvessa.guest.site.base";
    static constexpr const char* speedTestKey = "korvessa.guest.speedtest.base";
    // A PEM file of one more authority trusted for these services (a private deployment's).
    static constexpr const char* authorityKey = "korvessa.guest.service.ca";
    static constexpr const char* credentialsItem = "korvessa.guest.service.credentials";

    std::string serviceBase;  // absolute https:// address without a trailing slash
    std::string siteBase;
    std::string speedTestBase;
    std::string credentials;  // empty: none sent
    std::string extraCAFile;

    // Read now from the settings and the keychain (which may wait on the Secret Service: call
    // it where the room service's own calls run, off the main thread).
    static GuestServiceEndpoint current();
};

} // namespace korvessa
