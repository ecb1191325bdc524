#pragma once
// The videos, sounds and animated pictures of a slide, found in its XML text, and their media
// parts extracted to files a player can open. Extracted files live in a private folder
// (mode 0700) of the cache, named per deck and part, written to a temporary name and renamed,
// so no other user can plant or swap a file there.

#include <QRectF>
#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

namespace sorrelin {
class PPTXDocument;
struct Slide;
} // namespace sorrelin

namespace korvessa::SlideMedia {

struct Clip {
    QString relationshipID;
    QRectF frame; // slide points, origin top left; zero for sounds
    // A video only: an item placed later on the slide (drawn above it) overlaps it.
    bool covered = false;
    bool operator==(const Clip&) const = default;
};

std::vector<Clip> videoClips(const sorrelin::Slide& slide);
std::vector<Clip> audioClips(const sorrelin::Slide& slide);
std::vector<Clip> gifClips(const sorrelin::Slide& slide);
// The same finders on the slide's XML text and relationships.
std::vector<Clip> videoClips(const QString& xml);
std::vector<Clip> audioClips(const QString& xml);
std::vector<Clip> gifClips(const QString& xml, const std::vector<std::pair<QString, QString>>& relationships);

// ../media/media1.mp4 gives ppt/media/media1.mp4.
QString zipPath(const QString& target);
// The file of the part the relationship names, extracted once per deck and part.
std::optional<std::filesystem::path> mediaFile(const QString& relationshipID, const sorrelin::Slide& slide,
                                               const std::filesystem::path& deck, const sorrelin::PPTXDocument& document);
// The private extraction folder; tests may move it.
std::filesystem::path folder();
void setFolder(std::filesystem::path folder);

} // namespace korvessa::SlideMedia
