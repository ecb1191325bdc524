/*
 * Assembles small .pptx packages in memory and writes them out as zip files through libzip, or
 * loads an existing zip into the same form. A map holds the bytes of each part by path, and a
 * vector beside it holds the order in which the entries are written; both change together. The
 * free functions build the XML of single parts as strings, and deck() joins them into a linked
 * package that callers then bend with add() and remove() before write(). The helpers insert their
 * arguments as raw XML, so text holding & or < must arrive already escaped.
 */
#include "PackageBuilder.hpp"

#include "Support/TestEnvironment.hpp"

#include <zip.h>

#include <algorithm>
#include <stdexcept>

namespace sorrelin::test {

PackageBuilder& PackageBuilder::add(const QString& path, const QByteArray& content) {
    // A path enters order_ on its first add alone, so a replaced part keeps its place and no entry
    // is written twice. Replacing ppt/presentation.xml in a deck() leaves it the third entry.
    if (!parts_.count(path)) {
        order_.push_back(path);
    }
    parts_[path] = content;
    return *this;
}

PackageBuilder& PackageBuilder::remove(const QString& path) {
    // Both containers must drop the path: write() looks up each name in order_ with at(), which
    // throws for a part missing from the map. An unknown path changes nothing, and a part added
    // again later goes to the end.
    parts_.erase(path);
    std::erase(order_, path);
    return *this;
}

std::filesystem::path PackageBuilder::write(const QString& name, const std::vector<QString>& stored) const {
    const auto path = korvessa::test::makeTempDir("pptx") / name.toStdString();
    int error = 0;
    // ZIP_TRUNCATE discards the entries of a file already at this path, so the result holds just
    // the parts listed here.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        throw std::runtime_error("cannot create zip");
    }
    for (const auto& part : order_) {
        const QByteArray& bytes = parts_.at(part);
        // The last argument, 0, leaves ownership of the buffer with the caller, and libzip reads
        // it no earlier than zip_close. The bytes must therefore be a reference into parts_; a
        // copy local to the loop would be gone by then.
        zip_source_t* source = zip_source_buffer(archive, bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0);
        const zip_int64_t index = zip_file_add(archive, part.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        // Parts not listed get libzip's default compression. A stored part appears byte for byte
        // in the file, so a test can find and alter its text there.
        if (std::find(stored.begin(), stored.end(), part) != stored.end()) {
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
    }
    // The sources are read, compressed and written to disk here, so a write failure shows up at
    // this call and not in the loop.
    if (zip_close(archive) != 0) {
        throw std::runtime_error("cannot write zip");
    }
    return path;
}

PackageBuilder PackageBuilder::fromFile(const std::filesystem::path& path) {
    PackageBuilder builder;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) {
        throw std::runtime_error("cannot open zip");
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        // The stat size is the unpacked size, which matches what zip_fread delivers for a
        // compressed entry.
        QByteArray bytes(static_cast<qsizetype>(stat.size), 0);
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file) {
            zip_fread(file, bytes.data(), stat.size);
            zip_fclose(file);
        }
        // The name belongs to the archive, so it is copied into a QString before the archive is
        // discarded. Adding by index keeps the package's own entry order.
        builder.add(QString::fromUtf8(stat.name), bytes);
    }
    // Discarding closes the archive without writing anything back, so the source file stays as it
    // was.
    zip_discard(archive);
    return builder;
}

QByteArray relsXml(const std::vector<Rel>& rels) {
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">");
    for (const auto& rel : rels) {
        // A short type such as "slide" becomes kRelNs followed by "/slide", while a type
        // containing "://" passes through unchanged, which lets a test use a made-up URI.
        const QString type = rel.type.contains(u"://") ? rel.type : QString::fromLatin1(kRelNs) + u'/' + rel.type;
        // The three values go in through one arg() call, which fills the markers in a single pass.
        // With chained calls, a target such as a%20b.xml could have its %20 taken for a marker.
        xml += QStringLiteral("<Relationship Id=\"%1\" Type=\"%2\" Target=\"%3\"/>").arg(rel.id, type, rel.target);
    }
    xml += QStringLiteral("</Relationships>");
    return xml.toUtf8();
}

// Slides, layouts and masters share this frame and differ in the root element. Content in spTree
// sits three levels deep, under the root, p:cSld and p:spTree, and the nesting tests subtract
// those three from the bound. Id 1 belongs to the tree's own group, so shapes should number from
// 2.
QByteArray slideXml(const QString& spTree, const QString& background, const char* root) {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<%1 %2><p:cSld>%3<p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/>"
               "</p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/>"
               "<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"0\" cy=\"0\"/></a:xfrm></p:grpSpPr>%4</p:spTree></p:cSld>"
               "</%1>")
        .arg(QString::fromLatin1(root), QString::fromLatin1(kDrawingNs), background, spTree)
        .toUtf8();
}

QByteArray presentationXml(const std::vector<QString>& relIds, long long cx, long long cy) {
    QString list;
    // Slide ids start at 256, the lowest value the format allows, and rise by one for each entry.
    int id = 256;
    for (const auto& rel : relIds) {
        list += QStringLiteral("<p:sldId id=\"%1\" r:id=\"%2\"/>").arg(id++).arg(rel);
    }
    // The master list names rIdM, so the relationships part must define that id, as deck() does.
    // The first arg() call fills %1 and %2, leaving %3 and %4 for the two sizes.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<p:presentation %1><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rIdM\"/>"
               "</p:sldMasterIdLst><p:sldIdLst>%2</p:sldIdLst><p:sldSz cx=\"%3\" cy=\"%4\"/>"
               "<p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>")
        .arg(QString::fromLatin1(kDrawingNs), list)
        .arg(cx)
        .arg(cy)
        .toUtf8();
}

// The names argument lands inside the a:theme start tag, so it must be attributes or namespace
// declarations and not elements.
QByteArray themeXml(const QString& colorSlots, const QString& fonts, const QString& names) {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" %3>"
               "<a:themeElements><a:clrScheme name=\"Test Colours\">%1</a:clrScheme>"
               "<a:fontScheme name=\"Test Fonts\">%2</a:fontScheme>"
               "<a:fmtScheme name=\"Office\"><a:fillStyleLst><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>"
               "</a:fillStyleLst></a:fmtScheme></a:themeElements></a:theme>")
        .arg(colorSlots, fonts, names)
        .toUtf8();
}

QString xfrm(long long x, long long y, long long cx, long long cy, const QString& rot) {
    // The rotation is numbered %5 though it comes first in the text, so the four numbers are
    // filled before it. An empty rot gives a plain <a:xfrm> with no attribute.
    return QStringLiteral("<a:xfrm%5><a:off x=\"%1\" y=\"%2\"/><a:ext cx=\"%3\" cy=\"%4\"/></a:xfrm>")
        .arg(x)
        .arg(y)
        .arg(cx)
        .arg(cy)
        .arg(rot.isEmpty() ? QString() : QStringLiteral(" rot=\"%1\"").arg(rot));
}

QString para(const QString& text, const QString& rPr, const QString& pPr) {
    // The marker order follows the XML, not the parameters: paragraph properties come before the
    // run, and run properties before its text.
    return QStringLiteral("<a:p>%1<a:r>%2<a:t>%3</a:t></a:r></a:p>").arg(pPr, rPr, text);
}

QString textShape(int id, const QString& placeholder, const QString& transform, const QString& paragraphs,
                  const QString& spPrExtra) {
    // The first arg() call puts the id in both %1 places; the second then fills %2 to %5 in one
    // pass, so a percent sign in the paragraphs is left alone.
    return QStringLiteral(
               "<p:sp><p:nvSpPr><p:cNvPr id=\"%1\" name=\"Shape %1\"/><p:cNvSpPr/><p:nvPr>%2</p:nvPr></p:nvSpPr>"
               "<p:spPr>%3%5</p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>%4</p:txBody></p:sp>")
        .arg(id)
        .arg(placeholder, transform, paragraphs, spPrExtra);
}

PackageBuilder PackageBuilder::deck(const std::vector<QString>& slideTrees) {
    PackageBuilder builder;
    QString overrides;
    std::vector<QString> relIds;
    std::vector<Rel> presentationRels{{QStringLiteral("rIdM"), QStringLiteral("slideMaster"),
                                       QStringLiteral("slideMasters/slideMaster1.xml")},
                                      {QStringLiteral("rIdT"), QStringLiteral("theme"), QStringLiteral("theme/theme1.xml")}};
    for (std::size_t i = 0; i < slideTrees.size(); ++i) {
        // Slide relationship ids start at rId10, so slide1 is rId10 and slide3 is rId12. Tests
        // that rewrite the slide list or the relationships rely on this numbering.
        const QString rel = QStringLiteral("rId%1").arg(i + 10);
        relIds.push_back(rel);
        presentationRels.push_back({rel, QStringLiteral("slide"), QStringLiteral("slides/slide%1.xml").arg(i + 1)});
        overrides += QStringLiteral("<Override PartName=\"/ppt/slides/slide%1.xml\" ContentType=\"application/"
                                    "vnd.openxmlformats-officedocument.presentationml.slide+xml\"/>")
                         .arg(i + 1);
    }
    // Slides get an Override each, while the remaining parts fall under the defaults for their
    // extension.
    builder.add(QStringLiteral("[Content_Types].xml"),
                QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/"
                               "package/2006/content-types\"><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                               "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
                               "relationships+xml\"/><Default Extension=\"png\" ContentType=\"image/png\"/>%1</Types>")
                    .arg(overrides)
                    .toUtf8());
    builder.add(QStringLiteral("_rels/.rels"),
                relsXml({{QStringLiteral("rId1"), QStringLiteral("officeDocument"), QStringLiteral("ppt/presentation.xml")}}));
    builder.add(QStringLiteral("ppt/presentation.xml"), presentationXml(relIds));
    builder.add(QStringLiteral("ppt/_rels/presentation.xml.rels"), relsXml(presentationRels));
    for (std::size_t i = 0; i < slideTrees.size(); ++i) {
        builder.add(QStringLiteral("ppt/slides/slide%1.xml").arg(i + 1), slideXml(slideTrees[i]));
        // Targets are relative to the folder of the part that owns them: from ppt/slides,
        // "../slideLayouts/slideLayout1.xml" leads to ppt/slideLayouts. The chain then runs from
        // layout to master to theme.
        builder.add(QStringLiteral("ppt/slides/_rels/slide%1.xml.rels").arg(i + 1),
                    relsXml({{QStringLiteral("rId1"), QStringLiteral("slideLayout"),
                              QStringLiteral("../slideLayouts/slideLayout1.xml")}}));
    }
    // The layout, like the master below, has no shapes of its own, so what a reader finds comes
    // from the slides unless a test replaces these parts.
    builder.add(QStringLiteral("ppt/slideLayouts/slideLayout1.xml"), slideXml({}, {}, "p:sldLayout"));
    builder.add(QStringLiteral("ppt/slideLayouts/_rels/slideLayout1.xml.rels"),
                relsXml({{QStringLiteral("rId1"), QStringLiteral("slideMaster"),
                          QStringLiteral("../slideMasters/slideMaster1.xml")}}));
    builder.add(QStringLiteral("ppt/slideMasters/slideMaster1.xml"), slideXml({}, {}, "p:sldMaster"));
    builder.add(QStringLiteral("ppt/slideMasters/_rels/slideMaster1.xml.rels"),
                relsXml({{QStringLiteral("rId1"), QStringLiteral("slideLayout"),
                          QStringLiteral("../slideLayouts/slideLayout1.xml")},
                         {QStringLiteral("rId2"), QStringLiteral("theme"), QStringLiteral("../theme/theme1.xml")}}));
    builder.add(QStringLiteral("ppt/theme/theme1.xml"),
                themeXml(QStringLiteral("<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
                                        "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>"
                                        "<a:accent1><a:srgbClr val=\"112233\"/></a:accent1>"
                                        "<a:accent2><a:srgbClr val=\"C00000\"/></a:accent2>"),
                         QStringLiteral("<a:majorFont><a:latin typeface=\"Cambria\"/></a:majorFont>"
                                        "<a:minorFont><a:latin typeface=\"Calibri\"/></a:minorFont>")));
    return builder;
}

QString rectangles(int count) {
    QString tree;
    // The cast makes the product 64-bit before multiplying, and reserving up front avoids repeated
    // regrowth for trees of 100,000 shapes.
    tree.reserve(static_cast<qsizetype>(count) * 300);
    for (int i = 0; i < count; ++i) {
        tree += QStringLiteral("<p:sp><p:nvSpPr><p:cNvPr id=\"%1\" name=\"r%1\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>")
                    .arg(i + 2) +
                xfrm(12700LL * (i % 700), 12700LL * (i / 700 % 400), 12700, 12700) +
                QStringLiteral("<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val=\"C00000\"/>"
                               "</a:solidFill></p:spPr></p:sp>");
    }
    return tree;
}

QString nested(const QString& name, int depth, const QString& inner) {
    // The name is reused in the closing tag, so it must be a bare element name without attributes.
    // nested("u", 2, "x") gives <u><u>x</u></u>, and a depth of 0 returns inner alone.
    const QString open = u'<' + name + u'>', close = QStringLiteral("</") + name + u'>';
    QString text;
    text.reserve((open.size() + close.size()) * depth + inner.size());
    for (int i = 0; i < depth; ++i) text += open;
    text += inner;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

} // namespace sorrelin::test
