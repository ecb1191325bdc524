#include "Korvessa/Decks/SlideNotes.hpp"

#include "Sorrelin/Core/ZipArchive.hpp"

#include <QXmlStreamReader>

#include <map>

namespace korvessa::SlideNotes {

namespace {

struct Rel {
    QString type;
    QString target;
};

struct PackageXML {
    std::vector<QString> slideIDs;
    std::map<QString, Rel> rels;
    std::vector<QString> relOrder;

    void parse(const QByteArray& xml) {
        QXmlStreamReader reader(xml);
        reader.setNamespaceProcessing(false);
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement) continue;
            const QString name = reader.qualifiedName().toString();
            const auto attrs = reader.attributes();
            if (name.endsWith(QLatin1String("sldId")) && attrs.hasAttribute(QLatin1String("r:id"))) {
                slideIDs.push_back(attrs.value(QLatin1String("r:id")).toString());
            } else if (name.endsWith(QLatin1String("Relationship")) && attrs.hasAttribute(QLatin1String("Id")) &&
                       attrs.hasAttribute(QLatin1String("Type")) && attrs.hasAttribute(QLatin1String("Target"))) {
                const QString id = attrs.value(QLatin1String("Id")).toString();
                if (!rels.count(id)) relOrder.push_back(id);
                rels[id] = {attrs.value(QLatin1String("Type")).toString(), attrs.value(QLatin1String("Target")).toString()};
            }
        }
    }
};

std::vector<QString> pieces(const QString& path) {
    std::vector<QString> out;
    for (const QString& p : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) out.push_back(p);
    return out;
}

QString join(const std::vector<QString>& parts) {
    QString out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += QLatin1Char('/');
        out += parts[i];
    }
    return out;
}

QByteArray readEntry(const sorrelin::ZipArchive& archive, const QString& path) {
    if (!archive.contains(path)) return {};
    auto bytes = archive.extract(path);
    return bytes ? *bytes : QByteArray();
}

} // namespace

QString relsFile(const QString& part) {
    auto parts = pieces(part);
    if (parts.empty()) return part;
    const QString last = parts.back();
    parts.pop_back();
    QString folder = join(parts);
    return (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) + QStringLiteral("_rels/") + last + QStringLiteral(".rels");
}

QString resolve(const QString& base, const QString& target) {
    auto parts = pieces(base);
    if (!parts.empty()) parts.pop_back();
    for (const QString& piece : pieces(target)) {
        if (piece == QLatin1String(".")) continue;
        if (piece == QLatin1String("..")) {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(piece);
    }
    return join(parts);
}

QString noteBody(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(false);
    QStringList lines;
    int shapeDepth = 0;
    bool shapeIsBody = false, capture = false;
    QString buffer, paragraph;
    auto isRun = [](const QString& n) { return n.startsWith(QLatin1String("a:")) && n.endsWith(QLatin1String(":t")); };
    auto isParagraph = [](const QString& n) { return n.startsWith(QLatin1String("a:")) && n.endsWith(QLatin1String(":p")); };
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString name = reader.qualifiedName().toString();
            if (name == QLatin1String("p:sp")) {
                if (++shapeDepth == 1) shapeIsBody = false;
            } else if (name.endsWith(QLatin1String(":ph"))) {
                if (reader.attributes().value(QLatin1String("type")) == QLatin1String("body")) shapeIsBody = true;
            } else if (isRun(name)) {
                capture = true;
                buffer.clear();
            }
        } else if (token == QXmlStreamReader::Characters) {
            if (capture) buffer += reader.text();
        } else if (token == QXmlStreamReader::EndElement) {
            const QString name = reader.qualifiedName().toString();
            if (isRun(name)) {
                paragraph += buffer;
                capture = false;
                buffer.clear();
            } else if (isParagraph(name)) {
                if (shapeIsBody) {
                    const QString line = paragraph.trimmed();
                    if (!line.isEmpty()) lines << line;
                }
                paragraph.clear();
            } else if (name == QLatin1String("p:sp")) {
                const int before = shapeDepth;
                shapeDepth = std::max(0, shapeDepth - 1);
                if (before <= 1) shapeIsBody = false;
            }
        }
    }
    return lines.join(QLatin1Char('\n')).trimmed();
}

std::vector<QString> extract(const std::filesystem::path& file) {
    auto archive = sorrelin::ZipArchive::open(file);
    if (!archive || !archive->contains(QStringLiteral("ppt/presentation.xml"))) return {};
    PackageXML presentation, presentationRels;
    presentation.parse(readEntry(*archive, QStringLiteral("ppt/presentation.xml")));
    presentationRels.parse(readEntry(*archive, QStringLiteral("ppt/_rels/presentation.xml.rels")));
    std::vector<QString> notes;
    for (const QString& id : presentation.slideIDs) {
        auto rel = presentationRels.rels.find(id);
        if (rel == presentationRels.rels.end()) continue;
        const QString& type = rel->second.type;
        if (!type.contains(QLatin1String("/slide")) || type.contains(QLatin1String("notes")) ||
            type.contains(QLatin1String("Layout")) || type.contains(QLatin1String("Master")))
            continue;
        QString slidePath = rel->second.target;
        if (!slidePath.startsWith(QLatin1String("ppt/"))) slidePath = QStringLiteral("ppt/") + slidePath;
        PackageXML slideRels;
        slideRels.parse(readEntry(*archive, relsFile(slidePath)));
        QString note;
        for (const QString& relID : slideRels.relOrder) {
            const Rel& r = slideRels.rels[relID];
            if (!r.type.contains(QLatin1String("notesSlide"))) continue;
            note = noteBody(readEntry(*archive, resolve(slidePath, r.target)));
            break;
        }
        notes.push_back(note);
    }
    return notes;
}

} // namespace korvessa::SlideNotes
