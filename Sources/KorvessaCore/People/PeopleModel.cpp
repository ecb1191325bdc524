#include "KorvessaCore/People/PeopleModel.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <QString>

#include "KorvessaCore/Graphics/ShowGraphicsCodec.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/Scene/Uuid.hpp"

namespace korvessa {

using PersonText::shortestDecimal;
using PersonText::trimmed;

namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string removeAll(std::string text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
    return text;
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string upperUUID() {
    return QString::fromStdString(makeUUIDString()).toUpper().toStdString();
}

} // namespace

std::string PersonText::trimmed(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

std::string PersonText::shortestDecimal(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return "0.0";
    std::string text(buffer, end);
    if (std::isfinite(value) && text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

std::uint64_t PersonText::fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// MARK: kinds

std::string LinkKinds::title(LinkKind kind) {
    static const std::array<const char*, 9> brands {"LinkedIn", "X",        "Instagram", "GitHub", "YouTube",
                                                    "WhatsApp", "Telegram", "Facebook",  "TikTok"};
    if (kind == LinkKind::custom) return L10n::t("nameplate.link.custom");
    return brands[static_cast<std::size_t>(kind)];
}

std::string LinkKinds::symbol(LinkKind kind) {
    static const std::array<const char*, 10> symbols {"person.crop.square", "xmark.square", "camera",
                                                      "chevron.left.forwardslash.chevron.right", "play.rectangle",
                                                      "message", "paperplane", "f.cursive", "music.note", "link"};
    return symbols[static_cast<std::size_t>(kind)];
}

const std::vector<LinkKind>& LinkKinds::common() {
    static const std::vector<LinkKind> kinds {LinkKind::linkedin, LinkKind::x,        LinkKind::instagram,
                                              LinkKind::github,   LinkKind::youtube,  LinkKind::whatsapp,
                                              LinkKind::telegram, LinkKind::facebook, LinkKind::tiktok};
    return kinds;
}

std::string LinkKinds::address(LinkKind kind, std::string_view handle) {
    std::string h(handle);
    switch (kind) {
    case LinkKind::linkedin: return "https://www.linkedin.com/in/" + h;
    case LinkKind::x: return "https://x.com/" + h;
    case LinkKind::instagram: return "https://www.instagram.com/" + h;
    case LinkKind::github: return "https://github.com/" + h;
    case LinkKind::youtube: return "https://www.youtube.com/@" + h;
    case LinkKind::whatsapp: {
        QString digits;
        for (QChar c : QString::fromStdString(h))
            if (c.isNumber()) digits += c;
        return "https://wa.me/" + digits.toStdString();
    }
    case LinkKind::telegram: return "https://t.me/" + h;
    case LinkKind::facebook: return "https://www.facebook.com/" + h;
    case LinkKind::tiktok: return "https://www.tiktok.com/@" + h;
    case LinkKind::custom: return h;
    }
    return h;
}

std::vector<NameplateTemplate> NameplateTemplates::ordered(NameplateGroup group) {
    using T = NameplateTemplate;
    std::vector<T> preferred;
    switch (group) {
    case NameplateGroup::person:
        preferred = {T::classic, T::glass, T::bold,    T::gradient, T::modern, T::aurora, T::elegant, T::news,  T::mint,
                     T::minimal, T::neon,  T::card,    T::amber,    T::slate,  T::podcast, T::royal,  T::luxury};
        break;
    case NameplateGroup::slide:
        preferred = {T::presenter, T::glass, T::royal, T::minimal, T::modern, T::bold, T::aurora, T::classic, T::mint, T::card};
        break;
    case NameplateGroup::web:
        preferred = {T::address, T::card, T::slate, T::minimal, T::glass, T::amber, T::royal, T::gradient, T::classic, T::modern};
        break;
    case NameplateGroup::media:
        preferred = {T::caption, T::credit, T::podcast, T::gradient, T::bold, T::slate, T::minimal, T::news, T::glass, T::classic};
        break;
    }
    for (auto t : allCases<T>())
        if (std::find(preferred.begin(), preferred.end(), t) == preferred.end()) preferred.push_back(t);
    return preferred;
}

std::string groupTitle(NameplateGroup group) { return L10n::t("nameplate.group." + std::string(rawValue(group))); }

// MARK: links

PersonLink PersonLink::make() {
    PersonLink link;
    link.id = upperUUID();
    return link;
}

std::string PersonLink::shownLabel() const { return kind == LinkKind::custom ? trimmed(label) : LinkKinds::title(kind); }

std::optional<std::string> PersonLink::webAddress(std::string_view value) {
    auto text = trimmed(value);
    if (text.empty() || text.find(' ') != std::string::npos) return std::nullopt;
    auto lower = QString::fromStdString(text).toLower().toStdString();
    if (startsWith(lower, "http://") || startsWith(lower, "https://")) return text;
    if (text.find("://") != std::string::npos || text.find('@') != std::string::npos) return std::nullopt;
    // A value that is mostly digits is a telephone number, not a site.
    qsizetype compact = 0, digits = 0;
    for (char32_t c : QString::fromStdString(text).toUcs4()) {
        if (QChar::isSpace(c)) continue;
        ++compact;
        if (QChar::isNumber(c)) ++digits;
    }
    if (digits >= 6 && digits >= compact - 2) return std::nullopt;
    if (text.find('.') != std::string::npos) return "https://" + text;
    return std::nullopt;
}

// MARK: person

std::string Person::displayName() const {
    auto shown = trimmed(name);
    return shown.empty() ? L10n::t("nameplate.unnamed") : shown;
}

bool Person::hasContent() const { return !trimmed(name).empty() || !role().empty(); }

NameplateTemplate Person::templateFor(NameplateGroup group) const {
    switch (group) {
    case NameplateGroup::person: return templ;
    case NameplateGroup::slide:
    case NameplateGroup::web:
    case NameplateGroup::media: break;
    }
    auto it = groupTemplates.find(std::string(rawValue(group)));
    if (it != groupTemplates.end()) return it->second;
    if (group == NameplateGroup::slide) return NameplateTemplate::presenter;
    if (group == NameplateGroup::web) return NameplateTemplate::address;
    return NameplateTemplate::caption;
}

void Person::setTemplate(NameplateTemplate t, NameplateGroup group) {
    if (group == NameplateGroup::person) templ = t;
    else groupTemplates[std::string(rawValue(group))] = t;
}

std::string Person::tweakKey(std::string_view part, NameplateGroup group, bool tall) {
    std::string key = group == NameplateGroup::person ? std::string(part) : std::string(rawValue(group)) + ":" + std::string(part);
    return tall ? "v/" + key : key;
}

std::map<std::string, PartTweak> Person::tweaksFor(NameplateGroup group, bool tall) const {
    std::map<std::string, PartTweak> result;
    for (const auto& [stored, tweak] : tweaks) {
        std::string_view key = stored;
        bool isTall = startsWith(key, "v/");
        if (isTall) key.remove_prefix(2);
        if (isTall != tall) continue;
        if (group == NameplateGroup::person) {
            if (key.find(':') == std::string_view::npos) result[std::string(key)] = tweak;
        } else {
            auto prefix = std::string(rawValue(group)) + ":";
            if (startsWith(key, prefix)) result[std::string(key.substr(prefix.size()))] = tweak;
        }
    }
    return result;
}

void Person::clearTweaks(NameplateGroup group, bool tall) {
    for (const auto& entry : tweaksFor(group, tall)) tweaks.erase(tweakKey(entry.first, group, tall));
}

Person Person::resolved(NameplateGroup group, bool tall) const {
    Person copy = *this;
    auto key = std::string(rawValue(group));
    copy.templ = templateFor(group);
    copy.tweaks = tweaksFor(group, tall);
    copy.plateLook.reset();
    if (auto it = plateLooks.find(key); it != plateLooks.end()) copy.plateLook = it->second;
    copy.plateTextHex = plateTextHexes.contains(key) ? plateTextHexes.at(key) : std::string();
    copy.plateFontName = plateFontNames.contains(key) ? plateFontNames.at(key) : std::string();
    copy.plateOpacity.reset();
    if (auto it = plateOpacities.find(key); it != plateOpacities.end()) copy.plateOpacity = it->second;
    return copy;
}

void Person::setPlateText(const std::string& hex, NameplateGroup group) {
    auto key = std::string(rawValue(group));
    if (trimmed(hex).empty()) plateTextHexes.erase(key);
    else plateTextHexes[key] = hex;
}

void Person::setPlateFont(const std::string& font, NameplateGroup group) {
    auto key = std::string(rawValue(group));
    if (trimmed(font).empty()) plateFontNames.erase(key);
    else plateFontNames[key] = font;
}

bool Person::hasPlateOverrides(NameplateGroup group) const {
    auto key = std::string(rawValue(group));
    if (plateLooks.contains(key)) return true;
    if (auto it = plateTextHexes.find(key); it != plateTextHexes.end() && !it->second.empty()) return true;
    if (auto it = plateFontNames.find(key); it != plateFontNames.end() && !it->second.empty()) return true;
    return plateOpacities.contains(key);
}

void Person::clearPlateOverrides(NameplateGroup group) {
    auto key = std::string(rawValue(group));
    plateLooks.erase(key);
    plateTextHexes.erase(key);
    plateFontNames.erase(key);
    plateOpacities.erase(key);
}

// MARK: texts

std::string Person::role() const {
    auto t = trimmed(title), c = trimmed(company);
    if (!t.empty() && !c.empty()) return t + "  \u00B7  " + c;
    return t.empty() ? c : t;
}

std::vector<std::string> Person::detailLines() const {
    std::vector<std::string> lines;
    if (auto e = trimmed(email); showEmail && !e.empty()) lines.push_back(e);
    if (auto p = trimmed(phone); showPhone && !p.empty()) lines.push_back(p);
    if (auto w = trimmed(website); showWebsite && !w.empty()) lines.push_back(removeAll(removeAll(w, "https://"), "http://"));
    for (const auto& link : links) {
        auto text = trimmed(link.value);
        if (!link.showText || text.empty()) continue;
        for (std::string_view prefix : {"https://", "http://", "mailto:", "tel:"})
            if (startsWith(text, prefix)) text.erase(0, prefix.size());
        if (startsWith(text, "www.")) text.erase(0, 4);
        switch (link.kind) {
        case LinkKind::x:
        case LinkKind::instagram:
        case LinkKind::youtube:
        case LinkKind::telegram:
        case LinkKind::tiktok:
            if (text.find('/') == std::string::npos && !startsWith(text, "@")) text = "@" + text;
            break;
        default: break;
        }
        auto label = link.shownLabel();
        lines.push_back(label.empty() ? text : label + "  " + text);
    }
    return lines;
}

std::string Person::signature() const {
    const std::string us = "\x1F", gs = "\x1D", rs = "\x1E";
    std::vector<std::string> parts {name, title, company, email, phone, website};
    parts.push_back(showEmail ? "e" : "-");
    parts.push_back(showPhone ? "p" : "-");
    parts.push_back(showWebsite ? "w" : "-");
    parts.push_back(showQR ? "q" : "-");
    parts.emplace_back(rawValue(templ));
    std::string groups;
    for (const auto& [key, t] : groupTemplates) groups += (groups.empty() ? "" : ",") + key + "=" + std::string(rawValue(t));
    parts.push_back(groups);
    parts.push_back(accentHex);
    parts.emplace_back(rawValue(align));
    parts.push_back(fixed(scale, 2));
    std::string linkText;
    for (std::size_t i = 0; i < links.size(); ++i) {
        const auto& l = links[i];
        if (i) linkText += gs;
        linkText += l.id + rs + std::string(rawValue(l.kind)) + rs + l.label + rs + l.value + rs + (l.showText ? "t" : "-") + rs +
                    (l.showQR ? "q" : "-");
    }
    parts.push_back(linkText);
    parts.push_back((motion ? std::string(rawValue(*motion)) : "-") + "/" + (qrMotion ? std::string(rawValue(*qrMotion)) : "-") +
                    "/" + std::string(rawValue(emphasis)) + "/" + std::string(rawValue(qrEmphasis)) + "/" +
                    shortestDecimal(holdSeconds) + "/" + shortestDecimal(gapSeconds) + "/" + shortestDecimal(emphasisEvery));
    parts.push_back(plateTextHex);
    parts.push_back(plateFontName);
    parts.push_back(fixed(plateOpacity.value_or(-1), 3));
    parts.push_back(plateLook ? plateLook->stamp() : "-");
    std::string tweakText;
    for (const auto& [key, t] : tweaks)
        tweakText += (tweakText.empty() ? "" : ";") + key + "=" + shortestDecimal(t.cx.value_or(-1)) + "," +
                     shortestDecimal(t.cy.value_or(-1)) + "," + shortestDecimal(t.scale);
    parts.push_back(tweakText);
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? us : "") + parts[i];
    return joined;
}

// MARK: document

namespace PeopleCodec {

namespace {

struct Bad : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool allFinite(const Json& json) {
    if (json.is_number_float()) return std::isfinite(json.get<double>());
    if (json.is_structured())
        for (const auto& item : json)
            if (!allFinite(item)) return false;
    return true;
}

// Reading helpers: a missing key or null keeps the default; a wrong type fails the person.
class Reader {
public:
    Reader(const Json& json, std::string where) : json_(json), where_(std::move(where)) {
        if (!json.is_object()) throw Bad(where_ + " is not an object");
    }
    const Json* at(const char* key) const {
        auto it = json_.find(key);
        if (it == json_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    const Json& required(const char* key) const {
        auto* value = at(key);
        if (!value) throw Bad(where_ + "." + key + " is missing");
        return *value;
    }
    void text(const char* key, std::string& out) const {
        if (auto* v = at(key)) out = asText(*v, key);
    }
    void flag(const char* key, bool& out) const {
        if (auto* v = at(key)) out = asFlag(*v, key);
    }
    void number(const char* key, double& out) const {
        if (auto* v = at(key)) out = asNumber(*v, key);
    }
    template <class E> void name(const char* key, E& out) const {
        if (auto* v = at(key)) out = asName<E>(*v, key);
    }
    template <class E> void name(const char* key, std::optional<E>& out) const {
        if (auto* v = at(key)) out = asName<E>(*v, key);
    }
    std::string asText(const Json& v, const std::string& key) const {
        if (!v.is_string()) throw Bad(where_ + "." + key + " is not text");
        return v.get<std::string>();
    }
    bool asFlag(const Json& v, const std::string& key) const {
        if (!v.is_boolean()) throw Bad(where_ + "." + key + " is not a boolean");
        return v.get<bool>();
    }
    double asNumber(const Json& v, const std::string& key) const {
        if (!v.is_number()) throw Bad(where_ + "." + key + " is not a number");
        return v.get<double>();
    }
    template <class E> E asName(const Json& v, const std::string& key) const {
        auto raw = asText(v, key);
        auto value = fromRawValue<E>(raw);
        if (!value) throw Bad(where_ + "." + key + " has the unknown name \"" + raw + "\"");
        return *value;
    }
    const Json& object(const char* key) const {
        const Json& v = *at(key);
        if (!v.is_object()) throw Bad(where_ + "." + key + " is not an object");
        return v;
    }
    const std::string& where() const { return where_; }

private:
    const Json& json_;
    std::string where_;
};

PersonLink linkAt(const Json& json, const std::string& where) {
    Reader r(json, where);
    PersonLink link;
    link.id = r.asText(r.required("id"), "id");
    link.kind = r.asName<LinkKind>(r.required("kind"), "kind");
    link.label = r.asText(r.required("label"), "label");
    link.value = r.asText(r.required("value"), "value");
    link.showText = r.asFlag(r.required("showText"), "showText");
    link.showQR = r.asFlag(r.required("showQR"), "showQR");
    return link;
}

Person personAt(const Json& json, const std::string& where) {
    Reader r(json, where);
    Person p;
    if (auto* id = r.at("id")) p.id = r.asText(*id, "id");
    else p.id = upperUUID();
    r.text("name", p.name);
    r.text("title", p.title);
    r.text("company", p.company);
    r.text("email", p.email);
    r.text("phone", p.phone);
    r.text("website", p.website);
    r.flag("showEmail", p.showEmail);
    r.flag("showPhone", p.showPhone);
    r.flag("showWebsite", p.showWebsite);
    r.flag("showQR", p.showQR);
    r.name("template", p.templ);
    r.text("accentHex", p.accentHex);
    r.name("align", p.align);
    r.number("scale", p.scale);
    if (r.at("groupTemplates"))
        for (const auto& [key, value] : r.object("groupTemplates").items())
            p.groupTemplates[key] = r.asName<NameplateTemplate>(value, "groupTemplates." + key);
    if (auto* links = r.at("links")) {
        if (!links->is_array()) throw Bad(where + ".links is not a list");
        for (std::size_t i = 0; i < links->size(); ++i) p.links.push_back(linkAt((*links)[i], where + ".links[" + std::to_string(i) + "]"));
    }
    if (r.at("tweaks"))
        for (const auto& [key, value] : r.object("tweaks").items()) {
            ShowGraphicsError error;
            auto tweak = ShowGraphicsCodec::readTweak(value, &error);
            if (!tweak) throw Bad(where + ".tweaks." + key + ": " + error.detail);
            p.tweaks[key] = *tweak;
        }
    r.name("motion", p.motion);
    r.name("qrMotion", p.qrMotion);
    r.name("emphasis", p.emphasis);
    r.name("qrEmphasis", p.qrEmphasis);
    r.number("holdSeconds", p.holdSeconds);
    r.number("gapSeconds", p.gapSeconds);
    r.number("emphasisEvery", p.emphasisEvery);
    if (r.at("plateLooks"))
        for (const auto& [key, value] : r.object("plateLooks").items()) {
            ShowGraphicsError error;
            auto look = ShowGraphicsCodec::readTextLook(value, &error);
            if (!look) throw Bad(where + ".plateLooks." + key + ": " + error.detail);
            p.plateLooks[key] = *look;
        }
    if (r.at("plateTextHexes"))
        for (const auto& [key, value] : r.object("plateTextHexes").items()) p.plateTextHexes[key] = r.asText(value, "plateTextHexes." + key);
    if (r.at("plateFontNames"))
        for (const auto& [key, value] : r.object("plateFontNames").items()) p.plateFontNames[key] = r.asText(value, "plateFontNames." + key);
    if (r.at("plateOpacities"))
        for (const auto& [key, value] : r.object("plateOpacities").items())
            p.plateOpacities[key] = r.asNumber(value, "plateOpacities." + key);
    return p;
}

} // namespace

Json write(const PersonLink& link) {
    return Json {{"id", link.id},       {"kind", rawValue(link.kind)},   {"label", link.label},
                 {"value", link.value}, {"showText", link.showText}, {"showQR", link.showQR}};
}

std::optional<Json> write(const Person& p, Failure* failure) {
    Json j = Json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["title"] = p.title;
    j["company"] = p.company;
    j["email"] = p.email;
    j["phone"] = p.phone;
    j["website"] = p.website;
    j["showEmail"] = p.showEmail;
    j["showPhone"] = p.showPhone;
    j["showWebsite"] = p.showWebsite;
    j["showQR"] = p.showQR;
    j["template"] = rawValue(p.templ);
    j["accentHex"] = p.accentHex;
    j["align"] = rawValue(p.align);
    j["scale"] = p.scale;
    Json groups = Json::object();
    for (const auto& [key, t] : p.groupTemplates) groups[key] = rawValue(t);
    j["groupTemplates"] = groups;
    Json links = Json::array();
    for (const auto& link : p.links) links.push_back(write(link));
    j["links"] = links;
    Json tweaks = Json::object();
    for (const auto& [key, t] : p.tweaks) tweaks[key] = ShowGraphicsCodec::write(t);
    j["tweaks"] = tweaks;
    if (p.motion) j["motion"] = rawValue(*p.motion);
    if (p.qrMotion) j["qrMotion"] = rawValue(*p.qrMotion);
    j["emphasis"] = rawValue(p.emphasis);
    j["qrEmphasis"] = rawValue(p.qrEmphasis);
    j["holdSeconds"] = p.holdSeconds;
    j["gapSeconds"] = p.gapSeconds;
    j["emphasisEvery"] = p.emphasisEvery;
    Json looks = Json::object();
    for (const auto& [key, look] : p.plateLooks) looks[key] = ShowGraphicsCodec::write(look);
    j["plateLooks"] = looks;
    j["plateTextHexes"] = Json(p.plateTextHexes);
    j["plateFontNames"] = Json(p.plateFontNames);
    Json opacities = Json::object();
    for (const auto& [key, value] : p.plateOpacities) opacities[key] = value;
    j["plateOpacities"] = opacities;
    if (!allFinite(j)) {
        if (failure) failure->detail = "person " + p.id + " holds a number that is not finite";
        return std::nullopt;
    }
    return j;
}

std::optional<Person> readPerson(const Json& json, Failure* failure) {
    try {
        return personAt(json, "person");
    } catch (const std::exception& e) {
        if (failure) failure->detail = e.what();
        return std::nullopt;
    }
}

DocumentRead readDocument(std::string_view text) {
    DocumentRead read;
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_array()) {
        read.failures.push_back({json.is_discarded() ? "the people document is not JSON" : "the people document is not a list"});
        return read;
    }
    for (std::size_t i = 0; i < json.size(); ++i) {
        try {
            read.people.push_back(personAt(json[i], "people[" + std::to_string(i) + "]"));
        } catch (const std::exception& e) {
            read.failures.push_back({e.what()});
        }
    }
    return read;
}

std::optional<std::string> writeDocument(const std::vector<Person>& people, Failure* failure) {
    Json all = Json::array();
    for (const auto& person : people) {
        auto json = write(person, failure);
        if (!json) return std::nullopt;
        all.push_back(std::move(*json));
    }
    return all.dump();
}

} // namespace PeopleCodec
} // namespace korvessa
