#pragma once
// The translation service of the settings pointed at the tests' loopback TLS fake
// (translate_service.py), its credentials in the keychain.

#include "KorvessaCore/Translation/TranslateSession.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/LoopbackTls.hpp"

#include <string>

namespace korvessa::test {

inline bool useTranslationService(const LoopbackTls& service, const std::string& credentials) {
    auto& defaults = UserDefaults::standard();
    defaults.set(TranslateEndpoint::ticketKey, service.base() + "/v1/ticket");
    defaults.set(TranslateEndpoint::voicesKey, service.base() + "/v1/voices");
    defaults.set(TranslateEndpoint::usageKey, service.base() + "/v1/usage");
    defaults.set(TranslateEndpoint::authorityKey, service.caFile());
    return Keychain::write(TranslateEndpoint::credentialsItem, credentials);
}

} // namespace korvessa::test
