# The scene model's views in the theme area: the motion background layer and the source shape
# switch. Included by this folder's CMakeLists.txt.
add_library(korvessa_app_motionlayer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ShowMotionLayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SourceShapeControl.cpp
)
target_include_directories(korvessa_app_motionlayer PUBLIC ${CMAKE_SOURCE_DIR}/Sources)
target_link_libraries(korvessa_app_motionlayer
  PUBLIC korvessa_core_graphicsrender korvessa_core_scene Qt6::Widgets)
target_link_libraries(korvessa_app INTERFACE korvessa_app_motionlayer)
