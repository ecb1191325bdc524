#pragma once
// The motion shader texts, embedded at build time.

#include "KorvessaCore/GraphicsRender/MotionFragmentSource.hpp"
#include "KorvessaCore/GraphicsRender/MotionLibrarySource.hpp"
#include "KorvessaCore/GraphicsRender/MotionVertexSource.hpp"
