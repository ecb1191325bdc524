// A PowerPoint package and its parts as the deck reader reads them:
//   mode 0: the rest is the package file: opened, its slides listed and each read with its
//           relationships, its properties read, each slide's shapes read against the theme
//   modes 1-8: the rest is one part for one reader: presentation.xml, its relationships, a
//           slide for the light scanner, a slide (or layout, master) for the shape reader, the
//           theme, the core and the extended properties, a slide's relationships

#include "Sorrelin/Core/PPTXDocument.hpp"
#include "Sorrelin/Core/PresentationMetadata.hpp"
#include "Sorrelin/Core/SlideXMLParser.hpp"
#include "Sorrelin/Core/Theme.hpp"
#include "Sorrelin/PPTXXMLParser.hpp"

#include "FuzzFolder.hpp"

#include <sys/mman.h>
#include <unistd.h>

using namespace sorrelin;

namespace {

std::optional<Theme> defaultTheme;

void readPackage(const std::uint8_t* data, std::size_t size)
{
    // A memory file seen through /proc keeps the run off the disk.
    const int fd = memfd_create("kv-pptx-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return;
    for (std::size_t written = 0; written < size;) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0)
            break;
        written += std::size_t(n);
    }
    if (auto document = PPTXDocument::open(QStringLiteral("/proc/self/fd/%1").arg(fd))) {
        const auto& deck = *document;
        (void)deck->getSlideCount();
        (void)deck->getMetadata();
        if (auto slides = deck->getSlides()) {
            FUZZ_CHECK(slides->size() <= 4096);
            for (std::size_t i = 0; i < slides->size(); ++i) {
                auto slide = deck->getSlide(std::int64_t(i) + 1);
                if (!slide || !*slide)
                    continue;
                FUZZ_CHECK((*slide)->index == std::int64_t(i) + 1);
                if ((*slide)->rawXMLData)
                    (void)SlideXMLParser().parseSlide(*(*slide)->rawXMLData, deck->theme());
                (void)deck->getSlide((*slide)->id);
            }
        }
        (void)ThemeParser().parseTheme(*deck->archive(), QStringLiteral("ppt/theme/theme2.xml"));
    }
    close(fd);
}

void readPart(int mode, const QByteArray& part)
{
    switch (mode) {
    case 1: {
        auto pairs = PPTXXMLParser().parsePresentation(part);
        if (pairs)
            for (const auto& [id, rel] : *pairs)
                (void)slideIdForTarget(rel);
        break;
    }
    case 2:
        if (auto targets = PPTXXMLParser().parseRelationships(part))
            for (const auto& [id, target] : *targets)
                (void)slideIdForTarget(target);
        break;
    case 3:
        (void)PPTXXMLParser().parseSlide(part);
        break;
    case 4: {
        auto shapes = SlideXMLParser().parseSlide(part, defaultTheme);
        (void)SlideXMLParser().parseSlide(part, std::nullopt);
        (void)shapes;
        break;
    }
    case 5: {
        ThemeParser parser;
        if (auto theme = parser.parseTheme(part)) {
            for (const char* name : {"dk1", "lt2", "accent6", "folHlink", "ACCENT1", "bg1", ""})
                if (auto colour = theme->colorScheme.color(QString::fromLatin1(name))) {
                    (void)colour->cgColor();
                    (void)colour->withTint(50000);
                    (void)colour->withShade(-1);
                }
        }
        (void)parser.parseThemeV2(part);
        break;
    }
    case 6:
        if (auto core = MetadataXMLParser().parseCoreProperties(part))
            FUZZ_CHECK(!core->created || core->created->isValid());
        break;
    case 7:
        (void)MetadataXMLParser().parseAppProperties(part);
        break;
    case 8: {
        SlideRelationshipsParser parser;
        (void)parser.parse(part);
        for (const auto& relationship : parser.relationships)
            (void)relationship.type;
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The shape reader resolves scheme colours against a theme: one read from a stock part.
    static const char kTheme[] =
        R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Office">)"
        R"(<a:themeElements><a:clrScheme name="Office"><a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1>)"
        R"(<a:lt1><a:sysClr val="window" lastClr="FFFFFF"/></a:lt1><a:dk2><a:srgbClr val="44546A"/></a:dk2>)"
        R"(<a:lt2><a:srgbClr val="E7E6E6"/></a:lt2><a:accent1><a:srgbClr val="4472C4"/></a:accent1>)"
        R"(<a:accent2><a:srgbClr val="ED7D31"/></a:accent2><a:accent3><a:srgbClr val="A5A5A5"/></a:accent3>)"
        R"(<a:accent4><a:srgbClr val="FFC000"/></a:accent4><a:accent5><a:srgbClr val="5B9BD5"/></a:accent5>)"
        R"(<a:accent6><a:srgbClr val="70AD47"/></a:accent6><a:hlink><a:srgbClr val="0563C1"/></a:hlink>)"
        R"(<a:folHlink><a:srgbClr val="954F72"/></a:folHlink></a:clrScheme><a:fontScheme name="Office">)"
        R"(<a:majorFont><a:latin typeface="Calibri Light"/></a:majorFont><a:minorFont><a:latin typeface="Calibri"/>)"
        R"(</a:minorFont></a:fontScheme></a:themeElements></a:theme>)";
    if (auto theme = ThemeParser().parseTheme(QByteArray(kTheme)))
        defaultTheme = *theme;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int mode = data[0] % 9;
    if (mode == 0)
        readPackage(data + 1, size - 1);
    else
        readPart(mode, QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
    return 0;
}
