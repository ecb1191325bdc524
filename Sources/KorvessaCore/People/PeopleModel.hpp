#pragma once
// The people directory as plain values: a person with texts, links, a nameplate design per kind
// of box and hand-made part adjustments, and the derived texts a nameplate shows. The document
// "korvessa.people.v1" is a JSON array with one object per person.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "KorvessaCore/Graphics/ShowGraphicsModel.hpp"
#include "KorvessaCore/Scene/RawEnum.hpp"

namespace korvessa {

enum class LinkKind : std::uint8_t { linkedin, x, instagram, github, youtube, whatsapp, telegram, facebook, tiktok, custom };
template <> struct EnumNames<LinkKind> {
    static constexpr std::array<std::string_view, 10> names {"linkedin", "x",        "instagram", "github", "youtube",
                                                             "whatsapp", "telegram", "facebook",  "tiktok", "custom"};
};

enum class NameplateTemplate : std::uint8_t {
    classic, glass, bold, gradient, modern, aurora, elegant, mint, news, amber, slate, minimal, podcast, neon, royal,
    luxury, card, presenter, address, caption, credit
};
template <> struct EnumNames<NameplateTemplate> {
    static constexpr std::array<std::string_view, 21> names {
        "classic", "glass", "bold",  "gradient", "modern", "aurora", "elegant", "mint",      "news",    "amber",  "slate",
        "minimal", "podcast", "neon", "royal",   "luxury", "card",   "presenter", "address", "caption", "credit"};
};

enum class NameplateGroup : std::uint8_t { person, slide, web, media };
template <> struct EnumNames<NameplateGroup> {
    static constexpr std::array<std::string_view, 4> names {"person", "slide", "web", "media"};
};

enum class NameplateAlign : std::uint8_t { left, center, right };
template <> struct EnumNames<NameplateAlign> {
    static constexpr std::array<std::string_view, 3> names {"left", "center", "right"};
};

namespace LinkKinds {
std::string title(LinkKind kind);                      // brand name; custom's is localised
std::string symbol(LinkKind kind);                     // icon name
const std::vector<LinkKind>& common();                 // every kind but custom
std::string address(LinkKind kind, std::string_view handle);  // profile address of a handle
} // namespace LinkKinds

namespace NameplateTemplates {
// The group's preferred designs first, then the rest in case order (all 21, once each).
std::vector<NameplateTemplate> ordered(NameplateGroup group);
} // namespace NameplateTemplates

std::string groupTitle(NameplateGroup group);

struct PersonLink {
    std::string id;
    LinkKind kind = LinkKind::custom;
    std::string label;
    std::string value;
    bool showText = true;
    bool showQR = false;

    static PersonLink make();  // a fresh id
    std::string shownLabel() const;
    // A web address made from what was typed, or none (mail, telephone, other schemes, words).
    static std::optional<std::string> webAddress(std::string_view value);
    bool operator==(const PersonLink&) const = default;
};

struct Person {
    std::string id;
    std::string name, title, company, email, phone, website;
    bool showEmail = false, showPhone = false, showWebsite = false, showQR = false;
    NameplateTemplate templ = NameplateTemplate::classic;
    std::string accentHex = "3B82F6";
    NameplateAlign align = NameplateAlign::left;
    double scale = 1.0;
    std::map<std::string, NameplateTemplate> groupTemplates;
    std::vector<PersonLink> links;
    std::map<std::string, PartTweak> tweaks;
    std::optional<ShowGraphicMotion> motion;
    std::optional<ShowGraphicMotion> qrMotion;
    ShowEmphasis emphasis = ShowEmphasis::none;
    ShowEmphasis qrEmphasis = ShowEmphasis::none;
    double holdSeconds = 0;
    double gapSeconds = 0;
    double emphasisEvery = 6.0;
    std::map<std::string, ShowTextLook> plateLooks;
    std::map<std::string, std::string> plateTextHexes;
    std::map<std::string, std::string> plateFontNames;
    std::map<std::string, double> plateOpacities;
    // One group's overrides, filled in only by resolved(); never stored.
    std::optional<ShowTextLook> plateLook;
    std::string plateTextHex;
    std::string plateFontName;
    std::optional<double> plateOpacity;

    Person() = default;
    explicit Person(std::string id) : id(std::move(id)) {}

    std::string displayName() const;
    bool hasContent() const;
    NameplateTemplate templateFor(NameplateGroup group) const;
    void setTemplate(NameplateTemplate t, NameplateGroup group);
    static std::string tweakKey(std::string_view part, NameplateGroup group, bool tall);
    std::map<std::string, PartTweak> tweaksFor(NameplateGroup group, bool tall) const;
    void clearTweaks(NameplateGroup group, bool tall);
    Person resolved(NameplateGroup group, bool tall) const;
    void setPlateText(const std::string& hex, NameplateGroup group);
    void setPlateFont(const std::string& font, NameplateGroup group);
    bool hasPlateOverrides(NameplateGroup group) const;
    void clearPlateOverrides(NameplateGroup group);

    // Texts a nameplate shows.
    std::string role() const;
    std::vector<std::string> detailLines() const;
    // Changes whenever anything a nameplate of this (resolved) person shows changes.
    std::string signature() const;

    bool operator==(const Person&) const = default;
};

namespace PersonText {
// Leading and trailing white space and line breaks removed.
std::string trimmed(std::string_view text);
// The shortest decimal that reads back as the same double, always with a fraction ("6.0").
std::string shortestDecimal(double value);
// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a64(std::string_view bytes);
} // namespace PersonText

namespace PeopleCodec {
using Json = nlohmann::ordered_json;

struct Failure {
    std::string detail;  // where and what, for the log
};

Json write(const PersonLink& link);
// None (with the reason) when a number is not finite.
std::optional<Json> write(const Person& person, Failure* failure = nullptr);
std::optional<Person> readPerson(const Json& json, Failure* failure = nullptr);

// A document read person by person: the readable people, and the failures of the others.
struct DocumentRead {
    std::vector<Person> people;
    std::vector<Failure> failures;  // one per unreadable person, or one for an unreadable document
    bool isClean() const { return failures.empty(); }
};
DocumentRead readDocument(std::string_view text);
std::optional<std::string> writeDocument(const std::vector<Person>& people, Failure* failure = nullptr);
} // namespace PeopleCodec

} // namespace korvessa
