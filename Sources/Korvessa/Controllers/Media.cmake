# The media tabs: sessions, panels, the media picture and sound, and the on-air tab.
target_sources(korvessa_app_controllers PRIVATE ${CMAKE_CURRENT_LIST_DIR}/MediaWiring.cpp)
target_link_libraries(korvessa_app_controllers PUBLIC korvessa_app_mediapanel korvessa_app_audiodesk)
