// korvessa-shader-check: compiles and times one shader program sent on stdin (see ShaderCheck.hpp).
#include "KorvessaCore/GraphicsRender/ShaderCheck.hpp"

int main() { return korvessa::ShaderCheck::childMain(); }
