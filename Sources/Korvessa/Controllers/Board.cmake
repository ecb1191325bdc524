# The board's place in the studio: callbacks, slot and program hooks, the output window, the
# layout library's hookup, and the rules that place the source tabs' sources in scene boxes.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
target_sources(korvessa_app_controllers PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BoardHookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LayoutHookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TabPlacement.cpp
)
target_link_libraries(korvessa_app_controllers PUBLIC
  korvessa_app_board korvessa_app_layoutlibrary korvessa_app_outputwindows korvessa_app_capture
  korvessa_app_theme korvessa_app_peoplewindow korvessa_app_studiokit Qt6::Widgets)
