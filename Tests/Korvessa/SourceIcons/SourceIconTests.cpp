/*
 * Checks how icons for the source kinds are stored, imported, tinted, sent as a payload and shown
 * in the picker and the settings section. A fixture clears the stored keys and the icon folder
 * before each test, counts change notifications and writes sample files to a temporary folder.
 * Tests import files with addCustom, assign icons to kinds with choose, then read back ids,
 * glyphs, images or JSON. The stored state is shared by the whole process, so some tests build a
 * second store to see what a restart would load. The widget tests click real cells and buttons and
 * compare the widgets with the store afterwards.
 */
#include "Korvessa/SettingsKit/SettingsForm.hpp"
#include "Korvessa/SourceIcons/SourceIconData.hpp"
#include "Korvessa/SourceIcons/SourceIconSettings.hpp"
#include "Korvessa/SourceIcons/SourceIconStore.hpp"
#include "KorvessaCore/Scene/StageFill.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/XvfbServer.hpp"
#include "Support/QtApplication.hpp"

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

using namespace korvessa;
namespace fs = std::filesystem;

namespace {

// The picker and the settings section draw on a real X display, as in the studio.
const auto* const xServer = ::testing::AddGlobalTestEnvironment(new test::OwnXServer);


// Every test starts with no stored choices, no custom icons and an empty icon folder.
class SourceIcons : public ::testing::Test {
protected:
    // The stored state is cleared here, before any test body builds a SourceIconStore, so no store
    // starts with choices or records left by an earlier test.
    void SetUp() override {
        test::ensureApplication();
        UserDefaults::standard().remove(SourceIconStore::choiceKey);
        UserDefaults::standard().remove(SourceIconStore::customKey);
        // The error_code overload reports a failure through ec instead of throwing, and a folder
        // that does not exist yet counts as nothing to remove.
        std::error_code ec;
        fs::remove_all(SourceIconStore::iconFolder(), ec);
        posts = 0;
        // The count lets a test tell an announced change from a silent one: choose adds one, while
        // addCustom leaves it alone.
        observer = NotificationCenter::defaultCenter().addObserver("korvessa.sourceIcons", nullptr, nullptr,
                                                                   [this](const Notification&) { ++posts; });
        dir = test::makeTempDir("icons");
    }

    // The format is passed explicitly because Qt would otherwise take it from the extension, and
    // one test saves a picture whose name has none.
    fs::path picture(const std::string& name, const QImage& image, const char* format = "PNG") {
        const fs::path path = dir / name;
        image.save(QString::fromStdString(path.string()), format);
        return path;
    }
    // The stream is a temporary, so it is flushed and closed at the end of its statement and the
    // returned path names a complete file.
    fs::path file(const std::string& name, const std::string& bytes) {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static QImage filled(QColor color, int side = 64) {
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(color);
        return image;
    }
    // Rows 0 to 31 stay red and rows 32 to 63 turn blue, so the picture has two inks and a known
    // top and bottom. The painter is a temporary and has let go of the image before it is
    // returned.
    static QImage redAndBlue() {
        QImage image = filled(Qt::red);
        QPainter(&image).fillRect(0, 32, 64, 32, Qt::blue);
        return image;
    }
    // A folder that does not exist counts as empty, so this can be called before the first import.
    static std::size_t filesInFolder() {
        std::error_code ec;
        if (!fs::exists(SourceIconStore::iconFolder(), ec)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(SourceIconStore::iconFolder()), {}));
    }

    int posts = 0;
    NotificationObserver observer;
    fs::path dir;
};

} // namespace

TEST_F(SourceIcons, BuiltinTableAndLabels) {
    const auto all = SourceIconData::all();
    // The total matches the counts per kind below: 11 + 7 + 9 + 9 + 7 + 9 + 8 + 7 = 67. A glyph
    // added to the table changes this number, its kind's count and the library sizes in later
    // tests.
    ASSERT_EQ(all.size(), 67u);
    std::map<std::string, int> perKind;
    for (const auto& glyph : all) {
        ++perKind[glyph.kind];
        const std::string id = glyph.id;
        // The prefix of the id names the icon set and decides the side of its view box: 256 for
        // "ph.", 32 for "carbon." and 24 for the rest.
        const std::string side = id.starts_with("ph.") ? "256" : id.starts_with("carbon.") ? "32" : "24";
        EXPECT_NE(std::string(glyph.svg).find("viewBox=\"0 0 " + side + " " + side + "\""), std::string::npos) << id;
        // currentColor takes its value from the surrounding style, so a glyph using it would not
        // have a colour of its own.
        EXPECT_EQ(std::string(glyph.svg).find("currentColor"), std::string::npos) << id;
    }
    EXPECT_EQ(perKind, (std::map<std::string, int> {{"slide", 11}, {"web", 7}, {"media", 9}, {"screen", 9},
                                                     {"conference", 7}, {"guest", 9}, {"webElement", 8}, {"camera", 7}}));
    // The label drops the set prefix and the trailing style and size words, and turns hyphens into
    // spaces. A number belonging to the name stays: "presentation-2-fill" keeps its 2, while
    // "people-team-24-filled" loses its 24.
    const std::pair<const char*, const char*> labels[] = {{"ph.film-strip-fill", "film strip"},
                                                          {"fluent.people-team-24-filled", "people team"},
                                                          {"mingcute.presentation-2-fill", "presentation 2"},
                                                          {"tabler.presentation-analytics-filled", "presentation analytics"},
                                                          {"tabler.world", "world"}};
    for (auto [id, words] : labels) EXPECT_EQ(SourceIconData::labelWords(id), words);
    EXPECT_EQ(SourceIconData::capitalised("film strip"), "Film Strip");
    // The fill name for a page element is "element", not the enumerator's name; the remote payload
    // uses the same word as its key.
    EXPECT_EQ(SourceKind::forFill("element"), SourceKind::webElement);
    EXPECT_EQ(SourceKind::forFill("camera"), SourceKind::camera);
    // Every scene fill maps by its case alone, whatever its id: a picked page element to Web Video.
    const std::pair<StageFill, SourceKind> fills[] = {
        {StageFill::web(), SourceKind::web},          {StageFill::slide(), SourceKind::slide},
        {StageFill::camera("cam3"), SourceKind::camera}, {StageFill::screen("scr2"), SourceKind::screen},
        {StageFill::media(), SourceKind::media},      {StageFill::conference(), SourceKind::conference},
        {StageFill::elem("elem2"), SourceKind::webElement}, {StageFill::guest("guest4"), SourceKind::guest},
    };
    for (const auto& [fill, kind] : fills) EXPECT_EQ(SourceKind::forFill(fill.kindName()), kind) << fill.token();
    // Raw values are case-sensitive, and an unknown one gives an empty result instead of some
    // fallback kind.
    EXPECT_FALSE(SourceKind::fromRawValue("Camera"));
}

TEST_F(SourceIcons, ChoicesFallBackToDefaultsAndAnnounceChanges) {
    SourceIconStore store;
    // With nothing stored, each kind answers with its own default, so callers never have to handle
    // a missing choice.
    for (SourceKind kind : SourceKind::allCases()) {
        EXPECT_EQ(store.iconID(kind), kind.defaultIconID());
        EXPECT_TRUE(store.isDefault(kind));
    }
    store.choose("ph.camera-fill", SourceKind::camera);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(store.iconID(SourceKind::camera), "ph.camera-fill");
    EXPECT_EQ(UserDefaults::standard().object(SourceIconStore::choiceKey), nlohmann::json({{"camera", "ph.camera-fill"}}));
    store.choose("ph.video-camera-fill", SourceKind::camera);
    // Choosing a kind's default icon erases its entry instead of storing the id. A kind absent
    // from the stored object is therefore the one on its default.
    EXPECT_EQ(UserDefaults::standard().object(SourceIconStore::choiceKey), nlohmann::json::object());
    posts = 0;
    // An unknown icon id and an unknown custom id are both ignored, and neither sends a
    // notification.
    store.choose("no.such-icon", SourceKind::web);
    store.removeCustom("custom.nothing");
    EXPECT_EQ(posts, 0);

    const auto guest = store.library(SourceKind::guest);
    // The library offers every icon for any kind but puts the kind's own first: guest has nine, so
    // indexes 0 to 8 are guest icons and 9 to 66 belong to other kinds.
    ASSERT_EQ(guest.size(), 67u);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(guest[static_cast<std::size_t>(i)].kind, SourceKind::guest);
    for (std::size_t i = 9; i < guest.size(); ++i) EXPECT_NE(guest[i].kind, SourceKind::guest);
    EXPECT_EQ(guest[0].name, "User Focus");

    // A stored value that is not all text is ignored as a whole.
    UserDefaults::standard().set(SourceIconStore::choiceKey, {{"camera", "ph.camera-fill"}, {"web", 3}});
    // The camera entry is valid by itself, so finding the default here shows that the number
    // stored under "web" discards it too.
    EXPECT_TRUE(SourceIconStore().isDefault(SourceKind::camera));
}

TEST_F(SourceIcons, ImportsPicturesIntoTheIconFolder) {
    SourceIconStore store;
    // An SVG named with a capital extension keeps a lower-case one.
    const auto svg = file("Logo.SVG", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10"/></svg>)");
    const SourceIconEntry logo = store.addCustom(svg);
    // The id is "custom." followed by a lower-case UUID, so two imports with the same file name do
    // not collide.
    EXPECT_TRUE(std::regex_match(logo.id, std::regex("custom\\.[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    EXPECT_EQ(logo.name, "Logo");
    EXPECT_FALSE(logo.kind);
    // The stored file is named after the id, and the original name survives only as the entry's
    // label.
    EXPECT_EQ(store.customRecords().back().file, logo.id + ".svg");
    EXPECT_EQ(posts, 0);  // the caller announces imports

    // No extension: stored as .png, byte for byte.
    const auto noExtension = picture("badge", filled(Qt::black), "PNG");
    const SourceIconEntry badge = store.addCustom(noExtension);
    // The bytes are compared, not the pixels, so a copy that was decoded and saved again would
    // fail here.
    std::string original, copied;
    ASSERT_TRUE(Paths::readFile(noExtension, original));
    ASSERT_TRUE(Paths::readFile(SourceIconStore::iconFolder() / (badge.id + ".png"), copied));
    EXPECT_EQ(original, copied);

    // A PDF is read through its first page.
    const fs::path pdfPath = dir / "Mark.pdf";
    {
        // The inner scope matters: painter and then writer are destroyed at its end, which
        // finishes the PDF before addCustom reads it.
        QPdfWriter writer(QString::fromStdString(pdfPath.string()));
        writer.setPageSize(QPageSize(QSizeF(50, 50), QPageSize::Point));
        QPainter painter(&writer);
        painter.fillRect(QRect(0, 0, writer.width(), writer.height() / 2), Qt::red);
        painter.fillRect(QRect(0, writer.height() / 2, writer.width(), writer.height() / 2), Qt::blue);
    }
    const SourceIconEntry mark = store.addCustom(pdfPath);
    ASSERT_TRUE(store.glyph(mark.id));
    // Red and blue halves make the glyph colourful only if the page was really drawn; a blank page
    // would not.
    EXPECT_TRUE(store.glyph(mark.id)->colorful);

    // Counted after the three good imports, so the check below catches a refused import that
    // leaves a file behind.
    const std::size_t before = filesInFolder();
    // The oversized file is not a picture either, yet the expected error is tooLarge, so the size
    // has to be judged before the content.
    const std::pair<fs::path, SourceIconImportError::Kind> refused[] = {
        {file("huge.png", std::string(8'000'001, 'x')), SourceIconImportError::tooLarge},
        {file("notes.png", "just some text, not a picture"), SourceIconImportError::unreadable},
    };
    for (const auto& [path, kind] : refused) {
        try {
            store.addCustom(path);
            // Reached only when addCustom did not throw, which is a failure for both files.
            ADD_FAILURE() << path;
        } catch (const SourceIconImportError& error) {
            EXPECT_EQ(error.kind(), kind) << path;
        }
    }
    EXPECT_EQ(filesInFolder(), before);
    EXPECT_EQ(store.customIcons().size(), 3u);

    // The records survive a restart.
    SourceIconStore again;
    // The second store has only the stored records to go by, so equality shows that each import
    // was written out at once.
    EXPECT_EQ(again.customRecords(), store.customRecords());
}

// A HEIC photo, as phones take them, imports like any other picture and keeps its colours.
TEST_F(SourceIcons, ImportsAHeicPhoto) {
    if (!test::haveProgram("heif-enc")) GTEST_SKIP() << "heif-enc is not installed";
    const fs::path png = picture("photo.png", redAndBlue());
    const fs::path heic = dir / "Photo.heic";
    const std::string command = "heif-enc -q 95 '" + png.string() + "' -o '" + heic.string() + "' >/dev/null 2>&1";
    // A non-zero status means the sample photo was not made, and the checks below would have
    // nothing to import.
    ASSERT_EQ(std::system(command.c_str()), 0);
    SourceIconStore store;
    const SourceIconEntry photo = store.addCustom(heic);
    EXPECT_EQ(photo.name, "Photo");
    EXPECT_EQ(store.customRecords().back().file, photo.id + ".heic");
    ASSERT_TRUE(store.glyph(photo.id));
    EXPECT_TRUE(store.glyph(photo.id)->colorful);
    // White is requested on purpose: the red and blue found below show that a colourful icon
    // ignores the tint.
    const auto image = store.image(photo.id, Qt::white);
    ASSERT_TRUE(image);
    // The samples sit at a quarter and three quarters of the height, well away from the seam where
    // lossy compression mixes the colours.
    const QColor top = image->pixelColor(image->width() / 2, image->height() / 4);
    const QColor bottom = image->pixelColor(image->width() / 2, image->height() * 3 / 4);
    // The encoding is lossy, so pure red need not come back as 255; a strong red with little blue
    // is enough.
    EXPECT_GT(top.red(), 200);
    EXPECT_LT(top.blue(), 60);
    EXPECT_GT(bottom.blue(), 200);
    EXPECT_LT(bottom.red(), 60);
}

TEST_F(SourceIcons, RecordsNamingFilesOutsideTheFolderAreRefused) {
    ASSERT_TRUE(Paths::ensureDirectory(SourceIconStore::iconFolder()));
    std::ofstream(SourceIconStore::iconFolder() / "custom.good.png") << "x";
    const fs::path outside = dir / "secret.png";
    std::ofstream(outside) << "x";
    // The records go straight into the defaults because addCustom makes up its own file names and
    // could not produce such paths. One climbs out with "..", one is absolute and one is a plain
    // name inside the folder.
    UserDefaults::standard().set(
        SourceIconStore::customKey,
        nlohmann::json::array({{{"id", "custom.evil"}, {"name", "Evil"}, {"file", "../../" + outside.filename().string()}},
                               {{"id", "custom.abs"}, {"name", "Abs"}, {"file", outside.string()}},
                               {{"id", "custom.good"}, {"name", "Good"}, {"file", "custom.good.png"}}}));
    SourceIconStore store;
    // A record with a bad path is dropped by itself, and the good one beside it is kept.
    ASSERT_EQ(store.customRecords().size(), 1u);
    EXPECT_EQ(store.customRecords()[0].id, "custom.good");
    // The refused record is unknown to the store, so removing its id must not reach the file it
    // named.
    store.removeCustom("custom.evil");
    EXPECT_TRUE(fs::exists(outside));

    // A record without "file" spoils the whole array; the files stay.
    UserDefaults::standard().set(SourceIconStore::customKey,
                                 nlohmann::json::array({{{"id", "custom.good"}, {"name", "Good"}, {"file", "custom.good.png"}},
                                                        {{"id", "custom.x"}, {"name", "X"}}}));
    // Unlike a bad path, a missing key makes the whole array unreadable, so even the good record
    // is not loaded.
    EXPECT_TRUE(SourceIconStore().customRecords().empty());
    EXPECT_TRUE(fs::exists(SourceIconStore::iconFolder() / "custom.good.png"));
}

TEST_F(SourceIcons, TintsCachesAndColourfulness) {
    SourceIconStore store;
    const auto white = store.image("ph.camera-fill", Qt::white);
    const auto halfWhite = store.image("ph.camera-fill", QColor::fromRgbF(1, 1, 1, 0.5f));
    ASSERT_TRUE(white && halfWhite);
    // An equal cacheKey means both calls share one image: the tint cache ignores the colour's
    // alpha, and the half-transparent white finds the entry made for white.
    EXPECT_EQ(white->cacheKey(), halfWhite->cacheKey());
    EXPECT_EQ(white->size(), QSize(256, 256));
    // The ink shows where the glyph has coverage, nowhere else.
    const auto red = store.image("ph.camera-fill", Qt::red);
    int covered = 0;
    // Every eighth pixel of a 256 by 256 image gives 32 × 32 = 1024 samples, of which more than
    // 100 must be solid ink.
    for (int y = 0; y < red->height(); y += 8)
        for (int x = 0; x < red->width(); x += 8) {
            const QColor c = red->pixelColor(x, y);
            // Partly covered edge pixels are skipped, as only full coverage is sure to carry the
            // exact tint.
            if (c.alpha() != 255) continue;
            ++covered;
            EXPECT_EQ(c.rgb(), QColor(Qt::red).rgb());
        }
    EXPECT_GT(covered, 100);
    EXPECT_EQ(red->pixelColor(2, 2).alpha(), 0);
    EXPECT_FALSE(store.image("no.such", Qt::red));

    const auto photo = store.addCustom(picture("photo.png", redAndBlue()));
    // A single black square on a clear ground has one ink, so it counts as a shape to be tinted
    // and not as a colourful picture.
    const auto logo = store.addCustom(picture("logo.png", [] {
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter(&image).fillRect(16, 16, 32, 32, Qt::black);
        return image;
    }()));
    const auto clear = store.addCustom(picture("clear.png", filled(Qt::transparent)));
    EXPECT_TRUE(store.glyph(photo.id)->colorful);
    EXPECT_FALSE(store.glyph(logo.id)->colorful);
    // A picture with no visible pixel has no colour to judge and falls on the tintable side.
    EXPECT_FALSE(store.glyph(clear.id)->colorful);
    // Row 64 of 256 corresponds to row 16 of the 64-pixel source, inside the red half.
    EXPECT_EQ(store.image(photo.id, Qt::white)->pixelColor(128, 64).rgb(), QColor(Qt::red).rgb());  // untinted

    // Removing an icon two kinds use returns both to their defaults and drops its tints.
    store.choose(logo.id, SourceKind::web);
    store.choose(logo.id, SourceKind::media);
    const qint64 before = store.image(logo.id, Qt::white)->cacheKey();
    posts = 0;
    store.removeCustom(logo.id);
    // Two kinds change but only one notification goes out, so listeners must refresh every kind
    // and not expect one post for each.
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(store.isDefault(SourceKind::web));
    EXPECT_TRUE(store.isDefault(SourceKind::media));
    // The white tint was made just above, so an empty result shows that the cached image went with
    // the icon.
    EXPECT_FALSE(store.image(logo.id, Qt::white));
    EXPECT_FALSE(fs::exists(SourceIconStore::iconFolder() / (logo.id + ".png")));
    (void)before;
    // The key is two lower-case hex digits each for red, green and blue: 255 gives ff, 128 gives
    // 80, 0 gives 00. Alpha has no place in it, which is why the two whites above share an entry.
    EXPECT_EQ(SourceIconStore::hexKey(QColor(255, 128, 0)), "ff8000");
}

TEST_F(SourceIcons, RemotePayloadCarriesEveryKindAsSmallPngs) {
    SourceIconStore store;
    const auto payload = store.remotePayload();
    ASSERT_TRUE(payload);
    const QJsonObject document = QJsonDocument::fromJson(*payload).object();
    const QJsonObject icons = document["icons"].toObject();
    // QJsonObject keeps its keys sorted, so this list is alphabetical and not in the order of the
    // kinds.
    EXPECT_EQ(icons.keys(), QStringList({"camera", "conference", "element", "guest", "media", "screen", "slide", "web"}));
    for (const QString& name : icons.keys()) {
        const QJsonObject icon = icons[name].toObject();
        // All kinds are on built-in icons here, so each is marked mono.
        EXPECT_TRUE(icon["mono"].toBool()) << name.toStdString();
        const QImage png = QImage::fromData(QByteArray::fromBase64(icon["png"].toString().toLatin1()), "PNG");
        EXPECT_EQ(png.size(), QSize(96, 96)) << name.toStdString();
        EXPECT_TRUE(png.hasAlphaChannel());
    }
    EXPECT_TRUE(document["rev"].isDouble());
    // The comparison covers the whole payload, so asking twice must not advance the revision.
    EXPECT_EQ(store.remotePayload(), payload);  // same icons, same revision within a run

    // A colourful custom icon goes as it is, and changes the revision.
    const auto photo = store.addCustom(picture("photo.png", redAndBlue()));
    store.choose(photo.id, SourceKind::camera);
    const QJsonObject changed = QJsonDocument::fromJson(*store.remotePayload()).object();
    EXPECT_FALSE(changed["icons"].toObject()["camera"].toObject()["mono"].toBool());
    // Only the camera icon differs between the two payloads, and that alone has to move the
    // revision.
    EXPECT_NE(changed["rev"].toVariant().toLongLong(), document["rev"].toVariant().toLongLong());
}

TEST_F(SourceIcons, PickerGridChoosesAndRemoves) {
    SourceIconStore store;
    std::vector<SourceIconEntry> custom;
    for (const char* name : {"a.png", "b.png", "c.png"}) custom.push_back(store.addCustom(picture(name, redAndBlue())));
    SourceIconPicker picker(SourceKind::camera, store);
    EXPECT_FALSE(picker.resetButton()->isEnabled());
    auto cells = picker.cells();
    // The 67 built-in icons plus the three just imported.
    ASSERT_EQ(cells.size(), 70u);
    // Cell 6 starts the second row, so a row holds six cells and 70 cells need 12 rows. Row tops
    // lie 58 apart, which puts the last at 14 + 11 × 58 = 652, and 64 more reach 716.
    EXPECT_EQ(picker.grid()->height(), 716);
    EXPECT_EQ(cells[0]->pos(), QPoint(14, 14));   // the top row
    EXPECT_EQ(cells[6]->pos(), QPoint(14, 72));
    // The camera kind's seven built-in icons fill cells 0 to 6, the custom ones follow from 7 and
    // the other kinds' icons come last.
    EXPECT_EQ(cells[7]->entry().id, custom[0].id);
    // With no stored choice the selected tile is the default icon, which is also the first of its
    // kind.
    EXPECT_TRUE(cells[0]->tile()->selected);

    // The top-right corner of a built-in picks it.
    QTest::mouseClick(cells[1], Qt::LeftButton, {}, QPoint(45, 4));
    EXPECT_EQ(store.iconID(SourceKind::camera), "ph.camera-fill");
    EXPECT_TRUE(picker.resetButton()->isEnabled());
    picker.resetKind();
    EXPECT_TRUE(store.isDefault(SourceKind::camera));
    EXPECT_FALSE(picker.resetButton()->isEnabled());

    // The same corner of a custom icon removes it; a kind using it returns to its default.
    store.choose(custom[1].id, SourceKind::screen);
    // The cells are fetched again because a changed store can rebuild the grid, and pointers from
    // the earlier list may then be stale.
    cells = picker.cells();
    // Cell 8 is custom[1], as the custom icons begin at 7. The click uses the same point as the
    // one on the built-in cell above, but here it lands on the remove corner.
    QTest::mouseClick(cells[8], Qt::LeftButton, {}, QPoint(45, 4));
    EXPECT_EQ(store.customIcons().size(), 2u);
    // The picker is open for the camera kind, yet the removal also resets the screen kind that
    // used the icon.
    EXPECT_TRUE(store.isDefault(SourceKind::screen));
    EXPECT_EQ(picker.cells().size(), 69u);
}

TEST_F(SourceIcons, AddingReportsOnlyTheFailedFiles) {
    SourceIconStore store;
    SourceIconPicker picker(SourceKind::web, store);
    const auto good = picture("Good.png", redAndBlue());
    const auto big = file("Big.png", std::string(9'000'000, 'x'));
    const auto failed = picker.addFiles({good, big});
    // The result holds bare file names with their extension, not full paths, and names only the
    // files that were refused.
    EXPECT_EQ(failed, std::vector<QString>({"Big.png"}));
    ASSERT_EQ(store.customIcons().size(), 1u);
    // A successful import is chosen at once for the picker's kind, and the failure of the second
    // file does not undo it.
    EXPECT_EQ(store.iconID(SourceKind::web), store.customIcons()[0].id);
}

TEST_F(SourceIcons, SettingsSectionRendersAndResetsAll) {
    EXPECT_EQ(QGuiApplication::platformName(), "xcb");  // drawn by a real X server
    SourceIconStore store;
    store.choose("ph.camera-fill", SourceKind::camera);
    store.choose("mdi.web", SourceKind::web);
    std::unique_ptr<QWidget> section(SourceIconSettings::section(store));
    section->setPalette(darkPalette());
    section->resize(520, section->sizeHint().height());
    section->show();
    // Pending layout and paint events have to run before positions are read and the section is
    // grabbed.
    QApplication::processEvents();
    std::vector<SourceIconRow*> rows;
    for (QWidget* w : section->findChildren<QWidget*>())
        if (auto* row = dynamic_cast<SourceIconRow*>(w)) rows.push_back(row);
    ASSERT_EQ(rows.size(), 8u);
    // Rows follow the order of the kinds, slide first and camera last, which is what indexes 0 and
    // 7 rely on.
    EXPECT_EQ(rows[0]->kind(), SourceKind::slide);
    EXPECT_EQ(rows[7]->preview()->iconID, "ph.camera-fill");

    // A screenshot: each row's tile shows its kind's colour at the tile's edge.
    const QImage shot = section->grab().toImage();
    for (SourceIconRow* row : rows) {
        // The point is given in the tile's coordinates and has to be mapped to the section,
        // because the screenshot covers the whole section.
        const QPoint edge = row->preview()->mapTo(section.get(), QPoint(4, 17));
        const QColor seen = shot.pixelColor(edge);
        const QColor tint = row->kind().tint();
        // A difference of 3 in 255 leaves room for rounding when the colour is drawn.
        EXPECT_NEAR(seen.red(), tint.red(), 3) << row->kind().rawValue();
        EXPECT_NEAR(seen.green(), tint.green(), 3) << row->kind().rawValue();
        EXPECT_NEAR(seen.blue(), tint.blue(), 3) << row->kind().rawValue();
    }

    // This picker is never told about the reset directly; it has to follow the store's change by
    // itself.
    SourceIconPicker open(SourceKind::camera, store);
    EXPECT_TRUE(open.resetButton()->isEnabled());
    section->findChild<QPushButton*>("sourceIconsResetAll")->click();
    for (SourceKind kind : SourceKind::allCases()) EXPECT_TRUE(store.isDefault(kind));
    // The row pointers were collected before the reset, so the rows must be updated in place and
    // not replaced.
    EXPECT_EQ(rows[7]->preview()->iconID, "ph.video-camera-fill");
    EXPECT_FALSE(open.resetButton()->isEnabled());  // the open picker rebuilt
}
