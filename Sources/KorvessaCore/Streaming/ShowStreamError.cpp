#include "KorvessaCore/Streaming/ShowStreamError.hpp"

#include "KorvessaCore/Localisation/L10n.hpp"

namespace korvessa {

std::string ShowStreamError::invalidAddress() { return L10n::t("stream.error.address"); }
std::string ShowStreamError::notStarted() { return L10n::t("stream.error.notStarted"); }
std::string ShowStreamError::noEncoder() { return L10n::t("stream.error.encoder"); }
std::string ShowStreamError::noAudio() { return L10n::t("stream.error.audio"); }
std::string ShowStreamError::notAccepted() { return L10n::t("stream.error.notAccepted"); }
std::string ShowStreamError::disconnected() { return L10n::t("stream.error.disconnected"); }
std::string ShowStreamError::rejectedKey() { return L10n::t("stream.error.key"); }
std::string ShowStreamError::serverNotFound(const std::string& host) { return L10n::t("stream.error.resolve", host); }
std::string ShowStreamError::serverUnreachable(const std::string& host) { return L10n::t("stream.error.reach", host); }
std::string ShowStreamError::notSecure(const std::string& host) { return L10n::t("stream.error.secure", host); }

} // namespace korvessa
