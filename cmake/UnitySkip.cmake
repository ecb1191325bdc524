# Sources that compile on their own in a unity build: their file-local names (helpers in an
# anonymous namespace, test fixtures) clash with a neighbour's in the same batch.
# A new clash shows as "redefinition of" in a unity build; add the file named there.
set(KORVESSA_UNITY_SKIP
  Sources/Korvessa/AlbumBrowser/AlbumView.cpp
  Sources/KorvessaCore/Album/AlbumThumbs.cpp
  Sources/KorvessaCore/Audio/TimedMediaAudio.cpp
  Sources/KorvessaCore/Scene/ShowContainersSnapping.cpp
  Sources/Sorrelin/UI/PPTXThumbnailGridView.cpp
  # Its `main` must stay alone in its object, so that programs with their own keep theirs.
  Tests/Support/TestMain.cpp
  Sources/Korvessa/Capture/CameraSlotPane.cpp
  Sources/Korvessa/Recordings/RecordingsDesk.cpp
  Sources/Korvessa/Recordings/TeleprompterPanel.cpp
  Sources/KorvessaCore/Compositor/ShowCompositorRender.cpp
  Sources/KorvessaCore/Graphics/ShowGraphicsModel.cpp
  Sources/KorvessaCore/GraphicsRender/Layers/ShowPictureLayout.cpp
  Tests/KorvessaCore/BoardGeometry/LayoutCanvasGeometryTests.cpp
  Sources/Korvessa/Board/ContainerCard.cpp
  Sources/Korvessa/Board/EditorCanvas.cpp
  Sources/Korvessa/Board/SetColumn.cpp
  Sources/Korvessa/Capture/ScreenSlotPane.cpp
  Sources/Korvessa/Decks/DocumentHistory.cpp
  Sources/Korvessa/Dicom/DicomStudy.cpp
  Sources/Korvessa/LayoutCatalogPanel/LayoutCatalogPanel.cpp
  Sources/Korvessa/LayoutLibrary/LayoutLibrary.cpp
  Sources/Korvessa/SceneControl/SceneControlWiring.cpp
  Sources/Korvessa/SceneControl/SceneSetActions.cpp
  Sources/Korvessa/SceneControl/StudioCommands.cpp
  Sources/Korvessa/SceneEditor/StudioLayersView.cpp
  Tests/Korvessa/Dicom/DicomRendererTests.cpp
  Sources/Korvessa/LayoutLibrary/LayoutCard.cpp
  Sources/Korvessa/LayoutLibrary/LayoutWell.cpp
  Sources/Korvessa/SceneEditor/EditorGraphics.cpp
  Sources/Korvessa/SceneEditor/StudioMiniBar.cpp
  Tests/Korvessa/AudioDesk/VirtualAudioHookupTests.cpp
  Sources/Korvessa/Guests/GuestQualityPane.cpp
  Sources/Korvessa/Guests/GuestTile.cpp
  Sources/Korvessa/TranslationPanels/TranslationBar.cpp
)

# Source properties live per directory: set them where any target could list the file.
korvessa_all_directories(korvessa_dirs ${CMAKE_SOURCE_DIR})
list(TRANSFORM KORVESSA_UNITY_SKIP PREPEND ${CMAKE_SOURCE_DIR}/)
if(KORVESSA_UNITY_SKIP)
  set_source_files_properties(${KORVESSA_UNITY_SKIP} DIRECTORY ${korvessa_dirs}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endif()
