#pragma once
// The speaker notes of a .pptx package, one plain text per listed slide, read straight from the
// package (no files extracted): slide list, its relationships, each slide's notes slide and the
// text of that notes slide's body placeholder.

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <vector>

namespace korvessa::SlideNotes {

// Never fails: a package that cannot be read gives an empty list, a slide without notes "".
std::vector<QString> extract(const std::filesystem::path& file);
// ppt/slides/slide2.xml gives ppt/slides/_rels/slide2.xml.rels.
QString relsFile(const QString& part);
// A relationship target against the part that names it.
QString resolve(const QString& base, const QString& target);
// The body text of one notes slide's XML.
QString noteBody(const QByteArray& xml);

} // namespace korvessa::SlideNotes
