# What only the sanitizers' instrumentation brings out, each silenced by name for the files
# where it arises: the rest of the tree keeps the warning an error and the check on.

# korvessa_sanitizer_option(<option> <file>...): a compile option for these sources (paths from
# the source root), in the folder whose CMakeLists.txt builds them.
function(korvessa_sanitizer_option option)
  foreach(file IN LISTS ARGN)
    set(path ${CMAKE_SOURCE_DIR}/${file})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "korvessa_sanitizer_option: no ${file}")
    endif()
    get_filename_component(dir ${path} DIRECTORY)
    while(NOT EXISTS ${dir}/CMakeLists.txt)
      get_filename_component(dir ${dir} DIRECTORY)
    endwhile()
    set_property(SOURCE ${path} DIRECTORY ${dir} APPEND PROPERTY COMPILE_OPTIONS ${option})
  endforeach()
endfunction()

if(KORVESSA_SANITIZE)
  # The optimiser loses track of members built in place once ASan's checks sit between them:
  # the std::function matchers in <regex>'s states, std::optional<QString> and
  # std::optional<QByteArray> copies, std::variant alternatives, vectors moved into optionals,
  # the boost::optional content length inside Boost.Beast's HTTP parser.
  korvessa_sanitizer_option(-Wno-maybe-uninitialized
    Apps/Guest/Sources/JoinCode.cpp
    Sources/Korvessa/Capture/SourceSlotStore.cpp
    Sources/Korvessa/Guests/TranslationPanels.cpp
    Sources/Korvessa/ControlSurfaces/StreamDeckPlugin.cpp
    Sources/KorvessaCore/Translation/PlaybackSubtitles.cpp
    Sources/KorvessaCut/FFmpegService.cpp
    Sources/KorvessaWeb/WebRuntime.cpp
    Sources/Sorrelin/Core/PPTXDocument.cpp
    Sources/Sorrelin/Rendering/SlideRendererShapes.cpp
    Tests/Korvessa/AudioDesk/PipeWireDeskTests.cpp
    Tests/Korvessa/Capture/FormatListing.cpp
    Tests/Korvessa/Decks/DeckServiceTests.cpp
    Tests/Korvessa/SoundboardWindows/SoundboardMonitorTests.cpp
    Tests/Korvessa/SoundboardWindows/SoundboardStudioTests.cpp
    Tests/Korvessa/SourceIcons/SourceIconTests.cpp
    Tests/Korvessa/Controllers/LipSyncStudioTests.cpp
    Tests/Korvessa/TranslationPanels/CaptionsStudioTests.cpp
    Tests/KorvessaCamera/CameraServiceIntegrationTests.cpp
    Tests/KorvessaCore/Layouts/ShowLayoutsTests.cpp
    Tests/KorvessaCore/Streaming/LipSyncTests.cpp
    Tests/KorvessaCore/Trace/ShowTraceTests.cpp
    Tests/KorvessaCore/Recording/IsolatedRecordingTests.cpp
    Tests/KorvessaCore/Scene/FittingTests.cpp
    Tests/KorvessaCut/CutMovies.cpp
    Tests/Sorrelin/RenderingTests.cpp
  )
  # An application-wide event filter also sees the web engine's own objects, whose library is
  # built without run-time type information: UBSan cannot tell their type and calls them invalid.
  korvessa_sanitizer_option(-fno-sanitize=vptr
    Sources/Korvessa/Web/PanelLens.cpp
  )
endif()
