// The people document against a golden file as jq reads it, and QR pictures as zbarimg reads
// them, named as an independent FNV-1a in python3 names them.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <QGuiApplication>
#include <QFontInfo>
#include <QImage>

#include "../Graphics/StoreFixture.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowFontNames.hpp"
#include "KorvessaCore/GraphicsRender/Layers/ShowLayerRaster.hpp"
#include "KorvessaCore/People/Nameplate.hpp"
#include "KorvessaCore/People/PersonQR.hpp"
#include "Platform/ChildProcess.hpp"

using namespace korvessa;

namespace {

// Sorting the keys and laying the text out anew leaves only differences of content. Empty output
// counts as a failure too, because jq accepts empty input without an error. The failure is
// recorded here, so two unreadable texts cannot pass by both coming back empty.
std::string canonical(const std::string& jsonText) {
    auto result = ChildProcess::run({"jq", "-S", "."}, jsonText, std::chrono::seconds(60));
    if (!result || result->status != 0 || result->out.empty()) {
        ADD_FAILURE() << "jq could not read: " << jsonText.substr(0, 200);
        return {};
    }
    return result->out;
}

// A file that cannot be opened reads as empty text, so callers that need the file check for that.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The same person as the first one in the golden file. A value changed here has to change there as
// well.
Person golden() {
    Person p("8F6A2C1E-0B7D-4E55-9C3A-6D2F1B0A9E47");
    p.name = "Ada Lovelace", p.title = "Host", p.company = "Analytical Engines";
    p.email = "ada@example.org", p.phone = "+44 20 7946 0958", p.website = "example.org/ada";
    p.showEmail = p.showWebsite = p.showQR = true;
    p.templ = NameplateTemplate::news;
    p.accentHex = "E11D48";
    p.align = NameplateAlign::center;
    p.scale = 1.25;
    p.groupTemplates = {{"media", NameplateTemplate::credit}, {"slide", NameplateTemplate::royal}};
    p.links = {{"L1", LinkKind::whatsapp, "", "+44 20 7946 0958", false, true},
               {"L2", LinkKind::custom, "Blog", "https://blog.example.org", true, false}};
    // One tweak has a centre and the other only a scale, so both a present and a missing position
    // go through the document.
    p.tweaks["qr"] = PartTweak {0.8, 0.3, 1.5};
    p.tweaks["v/slide:text"] = PartTweak {std::nullopt, std::nullopt, 0.75};
    p.motion = ShowGraphicMotion::slide;
    p.qrMotion = ShowGraphicMotion::pop;
    p.emphasis = ShowEmphasis::pulse;
    p.qrEmphasis = ShowEmphasis::glow;
    p.holdSeconds = 8.5, p.gapSeconds = 30, p.emphasisEvery = 4;
    ShowTextLook look;
    look.fill = ShowTextFill::gradient;
    look.box = ShowTextBox::solid;
    look.border = 2;
    p.plateLooks["web"] = look;
    p.plateTextHexes["slide"] = "FDE68A";
    p.plateFontNames["person"] = "Georgia-Bold";
    p.plateOpacities["media"] = 0.6;
    return p;
}

void needTools(std::initializer_list<const char*> tools) {
    for (auto* tool : tools)
        if (!test::haveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
}

// The application is made on the first call and kept until the process ends. Qt goes on using argc
// and argv, which is why they are static too. The platform has to be set before the application is
// constructed; offscreen lets the tests run without a display.
QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "people-files";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication application(argc, argv);
    return application;
}

} // namespace

TEST(PeopleDocument, WritesAndReadsTheGoldenFile) {
    needTools({"jq"});
    auto goldenText = fileText(test::sourceDir() / "Tests/KorvessaCore/People/PeopleDocument.golden.json");
    ASSERT_FALSE(goldenText.empty());
    // Almost everything about this person is a default, so reading must bring the defaults back
    // exactly.
    Person bo("B");
    bo.name = "Bo";
    auto written = PeopleCodec::writeDocument({golden(), bo});
    ASSERT_TRUE(written);
    EXPECT_EQ(canonical(*written), canonical(goldenText));
    // The reader gets the golden text, not what was just written, so a mistake shared by writer
    // and reader cannot cancel itself out.
    auto read = PeopleCodec::readDocument(goldenText);
    ASSERT_TRUE(read.isClean());
    ASSERT_EQ(read.people.size(), 2u);
    EXPECT_EQ(read.people[0], golden());
    EXPECT_EQ(read.people[1], bo);
}

TEST(PersonQRCodes, ZbarReadsEveryCodeAndNamesMatchAnIndependentHash) {
    needTools({"zbarimg", "python3"});
    app();
    test::DrivenStore d;
    // The first and last differ by one slash and must get different names. The long one has 20 +
    // 300 + 8 = 328 bytes, which needs a much denser code in the same 640 pixels.
    const std::vector<std::string> texts {
        "https://example.org", "https://wa.me/442079460958", "https://www.tiktok.com/@ada",
        "https://example.org/" + std::string(300, 'q') + "?a=1&b=2", "https://example.org/"};
    // The reference: FNV-1a written out in python over the same UTF-8 bytes.
    std::string script =
        "import sys\n"
        "for line in sys.stdin.read().split('\\n'):\n"
        "    h = 0xcbf29ce484222325\n"
        "    for b in line.encode('utf-8'):\n"
        "        h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff\n"
        "    print('qr-%x.png' % h)\n";
    std::string input;
    // Breaks go between the texts and not after the last, or python would see an extra empty line
    // and print a sixth name.
    for (std::size_t i = 0; i < texts.size(); ++i) input += (i ? "\n" : "") + texts[i];
    auto reference = ChildProcess::run({"python3", "-c", script}, input, std::chrono::seconds(60));
    ASSERT_TRUE(reference && reference->status == 0);

    std::string names;
    for (auto& text : texts) {
        auto name = PersonQR::asset(*d.store, text);
        ASSERT_TRUE(name) << text;
        names += *name + "\n";
        auto path = d.store->graphicsFolder() / *name;
        QImage picture(QString::fromStdString(path.string()));
        ASSERT_EQ(picture.size(), QSize(640, 640));
        // Points on the white margin a reader needs around a code. It is at least 56 pixels deep
        // at both tested inner corners, as 639 - 55 = 584.
        for (QPoint p : {QPoint(0, 0), QPoint(55, 55), QPoint(584, 584), QPoint(639, 0)})
            EXPECT_EQ(picture.pixel(p), qRgb(255, 255, 255)) << text;
        auto read = ChildProcess::run({"zbarimg", "--raw", "-q", path.string()}, {}, std::chrono::seconds(60));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->out, text + "\n") << read->err;
    }
    // Each name ends in a line break, as python prints it, so one comparison covers every name and
    // their order.
    EXPECT_EQ(names, reference->out);
    // Nothing but the pictures: no temporary file left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.store->graphicsFolder()), {}),
              static_cast<std::ptrdiff_t>(texts.size()));

    // A made picture is found by name afterwards, not drawn again.
    auto first = d.store->graphicsFolder() / PersonQR::assetName(texts[0]);
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    // Text in place of the picture would be lost if the code were drawn again.
    std::ofstream(first) << "kept";
    EXPECT_EQ(PersonQR::asset(*d.store, texts[0]), PersonQR::assetName(texts[0]));
    EXPECT_EQ(fileText(first), "kept");
}

TEST(PersonQRCodes, APersonsCodesShareFilesAndFollowTheirAddresses) {
    app();
    test::DrivenStore d;
    Person p("P");
    p.website = "example.org";
    p.showQR = true;
    p.links = {{"same", LinkKind::custom, "", "https://example.org", true, true},
               {"wa", LinkKind::whatsapp, "", "+44 (20) 7946-0958", true, true},
               {"tt", LinkKind::tiktok, "", "@ada", true, true},
               {"words", LinkKind::custom, "", "just words", true, true},
               {"off", LinkKind::github, "", "octo", true, false}};
    EXPECT_EQ(PersonQR::ownAddress(p), "https://example.org");
    EXPECT_EQ(PersonQR::linkAddress(p.links[1]), "https://wa.me/442079460958");
    EXPECT_EQ(PersonQR::linkAddress(p.links[2]), "https://www.tiktok.com/@ada");
    EXPECT_FALSE(PersonQR::linkAddress(p.links[3]));
    EXPECT_FALSE(PersonQR::linkAddress(p.links[4]));
    auto assets = PersonQR::assets(*d.store, p);
    ASSERT_TRUE(assets.own);
    // The entries are same, wa and tt. Links without an address are left out, not stored empty.
    EXPECT_EQ(assets.links.size(), 3u);
    EXPECT_EQ(assets.links.at("same"), *assets.own);
    // Two addresses that differ only in their last letter still get different files.
    EXPECT_NE(PersonQR::assetName("https://example.org"), PersonQR::assetName("https://example.orh"));
    p.showQR = false;
    EXPECT_FALSE(PersonQR::assets(*d.store, p).own);
}

TEST(NameplateFonts, EveryDesignFontIsDrawnInAnInstalledFamilyOfItsWeightAndSlant) {
    app();
    std::set<std::string> names;
    for (auto t : allCases<NameplateTemplate>()) {
        Person p("P");
        // Name, title and email together bring out the fonts of more kinds of line than a name
        // alone would.
        p.name = "Ada", p.title = "Host", p.email = "a@b.org", p.showEmail = true, p.templ = t;
        for (auto& plate : Nameplate::design(p, 40).plates)
            for (auto& line : plate.lines) names.insert(line.fontName);
    }
    // Without a least number, a design list that came back empty would let the loop below pass
    // without checking anything.
    EXPECT_GE(names.size(), 20u);
    for (auto& name : names) {
        auto face = ShowFontNames::resolve(name);
        ASSERT_TRUE(face) << name;
        QFont drawn = ShowGraphicRaster::font(name, 40);
        // QFontInfo tells which family Qt really found, where QFont would only repeat the one
        // asked for.
        auto family = QFontInfo(drawn).family().toStdString();  // "C059 [urw]" where foundries differ
        // Only the part before " [" is compared. A family without that suffix is compared whole,
        // since the search then finds no end to cut at.
        EXPECT_EQ(family.substr(0, family.find(" [")), face->family) << name;
        EXPECT_EQ(drawn.italic(), face->italic) << name;
        EXPECT_EQ(drawn.weight(), face->weight) << name;
    }
}
