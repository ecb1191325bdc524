# Recording, streaming, their shared bitrates and meters, the companion files and the show
# tools: the output control of the program.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
target_sources(korvessa_app_controllers PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CompanionRecording.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputControl.hpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputFlags.hpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputMeters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputPace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputPace.hpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputProviders.hpp
  ${CMAKE_CURRENT_LIST_DIR}/RecordingQuality.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecordingQuality.hpp
  ${CMAKE_CURRENT_LIST_DIR}/ShowTools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StreamKeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StreamKeys.hpp
  ${CMAKE_CURRENT_LIST_DIR}/StreamingControl.cpp
)
target_link_libraries(korvessa_app_controllers PUBLIC
  korvessa_app_audiodesk korvessa_app_studiokit korvessa_app_showaids korvessa_app_recordings korvessa_core_compositor korvessa_core_recording
  korvessa_core_streaming korvessa_core_trace korvessa_core_localisation korvessa_core_scene
  korvessa_platform_keychain korvessa_platform_inhibit Qt6::Widgets)
# The audio desk has a method named emit.
target_compile_definitions(korvessa_app_controllers PRIVATE QT_NO_KEYWORDS)
