#pragma once
// The program's parts as the assemblies around it reach them: the program's wiring and the
// scene control over it, each null until the root made it and once it let it go. One per root,
// made first and gone last, so every assembly may hold it for its whole life.

namespace korvessa {

class ProgramWiring;
class SceneControlWiring;

class ProgramParts {
public:
    virtual ~ProgramParts() = default;
    virtual ProgramWiring* program() const = 0;  // any thread
    virtual SceneControlWiring* scenes() const = 0;
};

} // namespace korvessa
