# The program: both compositors and their camera feeds, the frame job, what is on air, the
# output's size, rate and demand, the vertical program and the large program windows.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
set(program_sources
  ${CMAKE_CURRENT_LIST_DIR}/GraphicsPlayoutWiring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GuestsProgram.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputPlacement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputWindows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProgramAir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProgramJob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProgramKinds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProgramProviders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProgramRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProgramWiring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VerticalProgram.cpp
)
target_sources(korvessa_app_controllers PRIVATE ${program_sources})
target_link_libraries(korvessa_app_controllers PUBLIC
  korvessa_app_camerafeed korvessa_app_capture korvessa_app_studiokit korvessa_app_showaids korvessa_app_recordings
  korvessa_core_compositor korvessa_core_graphics korvessa_core_layouts korvessa_core_scene korvessa_core_streaming
  korvessa_core_graphicslayers korvessa_core_transitions korvessa_app_audiodesk
  korvessa_core_localisation korvessa_core_soundboard korvessa_core_trace korvessa_framebus korvessa_app_guests Qt6::Widgets)
