# Camera and screen slots, their panes and menus, audio source wiring, the virtual device
# lights and toggles, and the audio settings handlers.
set(slots_sources
  ${CMAKE_CURRENT_LIST_DIR}/AudioSettingsControls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AudioSourceWiring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CameraFeedHookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CameraSlotWiring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScreenSlotWiring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SlotRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SourceNeed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VirtualDevicePresence.cpp
)
target_sources(korvessa_app_controllers PRIVATE ${slots_sources})
target_link_libraries(korvessa_app_controllers PUBLIC
  korvessa_app_capture korvessa_app_audiodesk korvessa_app_audiodesk_panels korvessa_app_studiokit korvessa_app_camerafeed korvessa_core_compositor
  korvessa_core_scene korvessa_core_localisation)
