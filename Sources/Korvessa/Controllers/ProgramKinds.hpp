#pragma once
// The descriptions of the studio's own kinds of picture (cameras, screens, pages, page
// elements, meetings, slides, media, guests), answered from the shares that own them. A kind
// added later registers its own description beside its picture source.

#include <memory>

namespace korvessa {

class PictureSources;
struct ProgramProviders;

namespace ProgramKinds {

// Describes every kind of the studio in `sources`; the answers follow the providers as the
// composition root fills them in.
void describe(PictureSources& sources, std::shared_ptr<ProgramProviders> providers);

} // namespace ProgramKinds
} // namespace korvessa
