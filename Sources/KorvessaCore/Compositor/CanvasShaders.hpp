#pragma once
// The program canvas's shader texts (Resources/Shaders), embedded at build time.

#include "KorvessaCore/Compositor/CanvasFragmentSource.hpp"
#include "KorvessaCore/Compositor/CanvasLibrarySource.hpp"
#include "KorvessaCore/Compositor/CanvasNV12Source.hpp"
#include "KorvessaCore/Compositor/CanvasTransitionSource.hpp"
#include "KorvessaCore/Compositor/CanvasVertexSource.hpp"
