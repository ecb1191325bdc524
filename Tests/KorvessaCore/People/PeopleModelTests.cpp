// The person model: defaults, group rules, tweak keys, overrides, derived texts, addresses and
// the signature.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <functional>
#include <set>

#include <QString>

#include "KorvessaCore/People/PeopleModel.hpp"

using namespace korvessa;
using Json = PeopleCodec::Json;

namespace {

// Malformed JSON throws out of the parse, while a person the codec refuses records a test failure
// with the codec's detail and yields a default Person, so the calling test runs on.
Person readOne(const std::string& text) {
    PeopleCodec::Failure failure;
    auto person = PeopleCodec::readPerson(Json::parse(text), &failure);
    EXPECT_TRUE(person) << failure.detail;
    return person.value_or(Person {});
}

// Each link gets the same id "L", which the signature test expects at the front of its link entry.
// By default a link shows as text and not as a QR code.
PersonLink link(LinkKind kind, std::string value, bool text = true, bool qr = false, std::string label = {}) {
    PersonLink l;
    l.id = "L";
    l.kind = kind;
    l.value = std::move(value);
    l.label = std::move(label);
    l.showText = text;
    l.showQR = qr;
    return l;
}

} // namespace

TEST(PeopleModel, AnEmptyObjectReadsAsANewPersonWithAFreshId) {
    auto p = readOne("{}");
    // 36 characters is the length of a hyphenated UUID: 32 hex digits and 4 hyphens. The next
    // check passes only if the id holds no lowercase letter.
    EXPECT_EQ(p.id.size(), 36u);
    EXPECT_EQ(QString::fromStdString(p.id).toUpper().toStdString(), p.id);
    // The id differs on each read, so the expected person must borrow it before the two can
    // compare equal; everything else then has to be a constructor default.
    Person expected(p.id);
    EXPECT_EQ(p, expected);
    EXPECT_EQ(p.templ, NameplateTemplate::classic);
    EXPECT_EQ(p.accentHex, "3B82F6");
    EXPECT_EQ(p.scale, 1.0);
    EXPECT_EQ(p.emphasisEvery, 6.0);
    EXPECT_FALSE(p.motion);
    EXPECT_NE(readOne("{}").id, p.id);
    // Nulls keep defaults too.
    EXPECT_EQ(readOne(R"({"id":"A","name":null,"scale":null})"), Person("A"));
}

TEST(PeopleModel, ReadingIsStrictPerPerson) {
    // Each entry breaks a single rule. A fault deep inside, such as one link without showQR,
    // refuses the whole person instead of dropping just that link.
    const std::vector<std::pair<const char*, const char*>> bad {
        {R"({"template":"fancy"})", "unknown template"},
        {R"({"name":3})", "wrong type"},
        {R"({"showQR":"yes"})", "text for a boolean"},
        {R"({"links":[{"id":"a","kind":"x","label":"","value":"v","showText":true}]})", "link without showQR"},
        {R"({"links":[{"id":"a","kind":"myspace","label":"","value":"v","showText":true,"showQR":false}]})", "unknown kind"},
        {R"({"tweaks":{"text":{"cx":0.5}}})", "tweak without scale"},
        {R"({"groupTemplates":{"media":"nope"}})", "unknown group template"},
        {R"({"motion":"wobble"})", "unknown motion"},
        {R"({"emphasis":"shake"})", "unknown emphasis"},
        {R"([])", "not an object"},
    };
    for (auto& [text, why] : bad) EXPECT_FALSE(PeopleCodec::readPerson(Json::parse(text))) << why;
    // Unknown keys are ignored.
    EXPECT_TRUE(PeopleCodec::readPerson(Json::parse(R"({"id":"A","future":[1,2]})")));
}

TEST(PeopleModel, WritingKeepsOptionalKeysOutAndRoundTrips) {
    Person p("P1");
    auto json = *PeopleCodec::write(p);
    // A person with defaults writes 27 keys, and the optional ones are left out rather than
    // written as null.
    EXPECT_EQ(json.size(), 27u);
    EXPECT_FALSE(json.contains("motion"));
    EXPECT_FALSE(json.contains("qrMotion"));
    EXPECT_FALSE(json.contains("plateLook"));
    PartTweak scaleOnly;
    scaleOnly.scale = 1.5;
    p.tweaks["text"] = scaleOnly;
    p.motion = ShowGraphicMotion::slide;
    p.qrMotion = ShowGraphicMotion::pop;
    p.links.push_back(link(LinkKind::github, "octo", true, true));
    p.plateLooks["slide"] = ShowTextLook {};
    p.plateOpacities["web"] = 0.5;
    p.groupTemplates["media"] = NameplateTemplate::credit;
    json = *PeopleCodec::write(p);
    // 27 keys plus motion and qrMotion make 29. The tweaks, links, looks, opacities and group
    // templates set above add nothing to the count, because their keys are written even when they
    // are empty.
    EXPECT_EQ(json.size(), 29u);
    // The unset cx and cy are left out of a tweak, but scale has to be there: a tweak without it
    // is refused on reading.
    EXPECT_EQ(json["tweaks"]["text"].dump(), R"({"scale":1.5})");
    EXPECT_EQ(PeopleCodec::readPerson(json), p);
    // Resolved fields are never written and read back at their defaults.
    auto resolved = p.resolved(NameplateGroup::web, false);
    // The web entry of plateOpacities, 0.5, has been copied into the plain plateOpacity field.
    // That field is not written, so the person read back differs from the resolved one.
    EXPECT_EQ(resolved.plateOpacity, 0.5);
    EXPECT_NE(PeopleCodec::readPerson(*PeopleCodec::write(resolved)), resolved);

    // JSON has no number for infinity, so the write is refused as a whole, and the detail names
    // the person by id so that the culprit can be found.
    p.scale = std::numeric_limits<double>::infinity();
    PeopleCodec::Failure failure;
    EXPECT_FALSE(PeopleCodec::write(p, &failure));
    EXPECT_NE(failure.detail.find("P1"), std::string::npos);
    // With the scale finite again, the NaN in the tweak is the one value left that can cause the
    // refusal. A single such person refuses the whole document, even though the one before it is
    // fine.
    p.scale = 1;
    p.tweaks["qr"].cx = std::nan("");
    EXPECT_FALSE(PeopleCodec::writeDocument({Person("ok"), p}));
}

TEST(PeopleModel, GroupsTemplatesTweaksAndOverrides) {
    Person p("P");
    // With no entry in groupTemplates, each of these groups falls back to a design of its own, not
    // to the person's templ.
    EXPECT_EQ(p.templateFor(NameplateGroup::slide), NameplateTemplate::presenter);
    EXPECT_EQ(p.templateFor(NameplateGroup::web), NameplateTemplate::address);
    EXPECT_EQ(p.templateFor(NameplateGroup::media), NameplateTemplate::caption);
    p.setTemplate(NameplateTemplate::classic, NameplateGroup::media);
    EXPECT_EQ(p.templateFor(NameplateGroup::media), NameplateTemplate::classic);
    EXPECT_TRUE(p.groupTemplates.contains("media"));
    // The person group has no entry in the map: its template goes straight into templ. For the
    // other groups the choice is stored under the group's name, as for media above.
    p.setTemplate(NameplateTemplate::neon, NameplateGroup::person);
    EXPECT_EQ(p.templ, NameplateTemplate::neon);
    EXPECT_FALSE(p.groupTemplates.contains("person"));

    // A key is built as an optional "v/" for tall, then the group and a colon, then the part. The
    // person group adds no name, so its wide key is the bare part name.
    EXPECT_EQ(Person::tweakKey("qr", NameplateGroup::media, true), "v/media:qr");
    EXPECT_EQ(Person::tweakKey("qr", NameplateGroup::person, false), "qr");
    PartTweak a, b, c, d;
    a.scale = 1.1, b.scale = 1.2, c.scale = 1.3, d.scale = 1.4;
    p.tweaks = {{"text", a}, {"v/text", b}, {"slide:text", c}, {"v/web:text", d}};
    const struct {
        NameplateGroup group;
        bool tall;
        std::optional<double> scale;
    } cases[] = {{NameplateGroup::person, false, 1.1}, {NameplateGroup::person, true, 1.2}, {NameplateGroup::slide, false, 1.3},
                 {NameplateGroup::web, true, 1.4},     {NameplateGroup::slide, true, {}},   {NameplateGroup::media, false, {}}};
    // The lookup matches the full prefix and does not fall back. Slide has a wide tweak,
    // "slide:text", yet tall slide finds nothing, and the bare "text" of the person group does not
    // leak into media.
    for (auto& c : cases) {
        auto found = p.tweaksFor(c.group, c.tall);
        if (!c.scale) {
            EXPECT_TRUE(found.empty()) << rawValue(c.group) << c.tall;
            continue;
        }
        // A fatal check, because at("text") below throws if the key is absent. The key comes back
        // without its prefix, whichever form it was stored under.
        ASSERT_EQ(found.size(), 1u) << rawValue(c.group) << c.tall;
        EXPECT_EQ(found.at("text").scale, *c.scale);
    }
    // Only entries with the prefix "v/web:" go, so three of the four remain.
    p.clearTweaks(NameplateGroup::web, true);
    EXPECT_EQ(p.tweaks.size(), 3u);
    EXPECT_FALSE(p.tweaks.contains("v/web:text"));

    // A colour is set first so that the blank text has something to erase. Blank means remove, but
    // text that isn't blank is stored as given, with its outer spaces.
    p.setPlateText("FF0000", NameplateGroup::slide);
    p.setPlateText("   ", NameplateGroup::slide);
    EXPECT_FALSE(p.plateTextHexes.contains("slide"));
    p.setPlateText(" AA00AA ", NameplateGroup::slide);
    EXPECT_EQ(p.plateTextHexes.at("slide"), " AA00AA ");
    p.setPlateFont("\n", NameplateGroup::web);
    EXPECT_FALSE(p.plateFontNames.contains("web"));
    EXPECT_FALSE(p.hasPlateOverrides(NameplateGroup::media));
    // What counts is that an entry exists, not its value: full opacity is still an override.
    p.plateOpacities["media"] = 1.0;
    EXPECT_TRUE(p.hasPlateOverrides(NameplateGroup::media));
    p.clearPlateOverrides(NameplateGroup::media);
    EXPECT_FALSE(p.hasPlateOverrides(NameplateGroup::media));
    // Clearing the plate overrides leaves the template choice made for media earlier in this test.
    EXPECT_TRUE(p.groupTemplates.contains("media"));

    Person q = p;
    q.plateOpacity = 0.5;
    EXPECT_NE(p, q);
}

TEST(PeopleModel, KindsTemplatesAndNames) {
    for (auto group : allCases<NameplateGroup>()) {
        auto order = NameplateTemplates::ordered(group);
        // The set drops duplicates, so 21 in both the set and the list means that no template
        // appears twice in a group's order.
        EXPECT_EQ(std::set<NameplateTemplate>(order.begin(), order.end()).size(), 21u);
        EXPECT_EQ(order.size(), 21u);
    }
    EXPECT_EQ(NameplateTemplates::ordered(NameplateGroup::person).front(), NameplateTemplate::classic);
    EXPECT_EQ(NameplateTemplates::ordered(NameplateGroup::slide).front(), NameplateTemplate::presenter);
    EXPECT_EQ(NameplateTemplates::ordered(NameplateGroup::web).front(), NameplateTemplate::address);
    EXPECT_EQ(NameplateTemplates::ordered(NameplateGroup::media).front(), NameplateTemplate::caption);
    EXPECT_EQ(NameplateTemplates::ordered(NameplateGroup::media)[10], NameplateTemplate::modern);
    EXPECT_EQ(LinkKinds::common().size(), 9u);
    EXPECT_EQ(LinkKinds::title(LinkKind::x), "X");
    EXPECT_EQ(LinkKinds::title(LinkKind::custom), "Link");

    Person p("P");
    p.name = " \n Ada Lovelace \t";
    EXPECT_EQ(p.displayName(), "Ada Lovelace");
    // A name of nothing but spaces is treated as no name: it gives the placeholder and doesn't
    // count as content. A company alone is enough for content.
    p.name = "  ";
    EXPECT_EQ(p.displayName(), "Unnamed");
    EXPECT_FALSE(p.hasContent());
    p.company = "Engines";
    EXPECT_TRUE(p.hasContent());
}

TEST(PersonTexts, RoleAndDetailLines) {
    Person p("P");
    p.title = " Host ";
    EXPECT_EQ(p.role(), "Host");
    p.company = "Korvessa";
    // Two spaces stand on each side of the dot. With only one of the two texts set, the separator
    // is left out too.
    EXPECT_EQ(p.role(), "Host  \u00B7  Korvessa");
    p.title.clear(), p.company.clear();
    EXPECT_EQ(p.role(), "");

    p.email = " a@b.org ", p.phone = "+1 555", p.website = "https://x.org/https://y";
    p.showEmail = p.showPhone = p.showWebsite = true;
    p.links = {link(LinkKind::instagram, "  ada  "), link(LinkKind::instagram, "ada/reels"),
               link(LinkKind::x, "https://www.x.com/ada"), link(LinkKind::custom, "tel:+15550100", true, false, ""),
               link(LinkKind::custom, "https://ex.org", true, false, "  Blog "), link(LinkKind::github, "octo", false),
               link(LinkKind::github, "   "), link(LinkKind::tiktok, "https://http://weird")};
    // Eight links give six lines, since the one with showText off and the blank one are skipped.
    // "ada" gains an @, but "ada/reels" and "x.com/ada" are paths and stay without. A custom link
    // without a label shows its value alone, with "tel:" removed.
    std::vector<std::string> expected {"a@b.org",        "+1 555",          "x.org/y",          "Instagram  @ada",
                                       "Instagram  ada/reels", "X  x.com/ada", "+15550100", "Blog  ex.org",
                                       "TikTok  @weird"};
    EXPECT_EQ(p.detailLines(), expected);
}

TEST(PersonTexts, WebAddressesAndProfileAddresses) {
    // The scheme is recognised in any letter case and the text keeps its own case. In the digit
    // rows, 10 of 12 characters makes a telephone number while 8 of 12 does not, so the limit lies
    // between those shares.
    const std::vector<std::pair<std::string, std::optional<std::string>>> table {
        {"korvessa.org", "https://korvessa.org"},
        {"  HTTPS://Korvessa.org/A ", "HTTPS://Korvessa.org/A"},
        {"ftp://files.org", std::nullopt},
        {"me@mail.org", std::nullopt},
        {"two words.org", std::nullopt},
        {"nodots", std::nullopt},
        {"", std::nullopt},
        {"555.123.4567", std::nullopt},       // ten digits in twelve characters: a telephone
        {"a1b2c3d4e5f6.org", "https://a1b2c3d4e5f6.org"},  // six digits in sixteen
        {"abc12.345678", "https://abc12.345678"},          // eight digits in twelve
        {"1.2.3", "https://1.2.3"},                        // three digits never count
    };
    for (auto& [value, address] : table) EXPECT_EQ(PersonLink::webAddress(value), address) << value;

    // Only the digits survive: the plus, spaces, brackets and hyphen of "+44 (20) 7946-0958" go,
    // leaving 442079460958.
    EXPECT_EQ(LinkKinds::address(LinkKind::whatsapp, "+44 (20) 7946-0958"), "https://wa.me/442079460958");
    EXPECT_EQ(LinkKinds::address(LinkKind::tiktok, "ada"), "https://www.tiktok.com/@ada");
    EXPECT_EQ(LinkKinds::address(LinkKind::linkedin, "ada"), "https://www.linkedin.com/in/ada");
    EXPECT_EQ(LinkKinds::address(LinkKind::custom, "anything"), "anything");
}

TEST(PersonTexts, SignatureFields) {
    Person p("P");
    // Splitting keeps empty pieces, so the positions used below hold even where a field is blank.
    auto fields = [](const Person& person) {
        std::vector<std::string> out;
        QString all = QString::fromStdString(person.signature());
        for (auto& piece : all.split(QChar(0x1F))) out.push_back(piece.toStdString());
        return out;
    };
    auto base = fields(p);
    ASSERT_EQ(base.size(), 22u);
    EXPECT_EQ(base[14], "1.00");
    // The two leading dashes are motions that are not set. They must differ from "none", because
    // setting motion to none counts as an edit in the list at the end of this test.
    EXPECT_EQ(base[16], "-/-/none/none/0.0/0.0/6.0");
    // A negative number marks an opacity that is not set; 0.5 later prints as 0.500 in the same
    // place.
    EXPECT_EQ(base[19], "-1.000");
    EXPECT_EQ(base[20], "-");
    Person q = p;
    q.showPhone = true;
    EXPECT_EQ(fields(q)[7], "p");
    EXPECT_EQ(base[7], "-");
    PartTweak t;
    t.cy = 0.25;
    t.scale = 2;
    q.tweaks["text"] = t;
    q.groupTemplates = {{"web", NameplateTemplate::card}, {"media", NameplateTemplate::news}};
    q.holdSeconds = 2.5;
    q.plateOpacity = 0.5;
    q.links = {link(LinkKind::x, "ada", true, true)};
    auto f = fields(q);
    // cx was not set and prints as -1.0, before cy and scale.
    EXPECT_EQ(f[21], "text=-1.0,0.25,2.0");
    // Entries come out in key order, media before web, although the map was filled the other way
    // round.
    EXPECT_EQ(f[11], "media=news,web=card");
    EXPECT_EQ(f[16], "-/-/none/none/2.5/0.0/6.0");
    EXPECT_EQ(f[19], "0.500");
    // The literal is split before "ada" because a hex escape swallows following hex digits, and
    // "a" and "d" are hex digits. The empty piece between two separators is the link's blank
    // label.
    EXPECT_EQ(f[15], "L\x1Ex\x1E\x1E" "ada\x1Et\x1Eq");
    // Every shown field moves the signature.
    std::vector<std::function<void(Person&)>> edits {
        [](Person& x) { x.name = "n"; },         [](Person& x) { x.accentHex = "000000"; },
        [](Person& x) { x.align = NameplateAlign::right; }, [](Person& x) { x.scale = 1.01; },
        [](Person& x) { x.plateLook = ShowTextLook {}; },   [](Person& x) { x.plateFontName = "Serif"; },
        [](Person& x) { x.qrEmphasis = ShowEmphasis::glow; }, [](Person& x) { x.motion = ShowGraphicMotion::none; },
    };
    // The unedited signature goes in first, so each edit has to differ from it and from the edits
    // before it.
    std::set<std::string> seen {p.signature()};
    for (auto& edit : edits) {
        Person e = p;
        edit(e);
        EXPECT_TRUE(seen.insert(e.signature()).second);
    }
}
