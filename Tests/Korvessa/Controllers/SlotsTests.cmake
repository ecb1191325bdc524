find_package(Qt6 REQUIRED COMPONENTS Widgets)

korvessa_add_test(wiring_slots_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SlotsRulesTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SlotsCameraTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SlotsScreenTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SlotsAudioTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SlotsPresenceTests.cpp
  LIBS korvessa_app_controllers korvessa_capture_test_support Qt6::Widgets
  LABELS s7)
target_include_directories(wiring_slots_tests PRIVATE ${CMAKE_SOURCE_DIR}/Tests/Korvessa/Capture)
# The audio desk has a method named emit.
target_compile_definitions(wiring_slots_tests PRIVATE QT_NO_KEYWORDS)

# The studio on a private X server.
find_package(Qt6 REQUIRED COMPONENTS Test)
korvessa_add_test(wiring_slots_studio_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SlotsStudioTests.cpp
  LIBS korvessa_test_studio
  LABELS s7 integration
  TIMEOUT 180)
target_include_directories(wiring_slots_studio_tests PRIVATE ${CMAKE_SOURCE_DIR}/Tests/Korvessa)
target_compile_definitions(wiring_slots_studio_tests PRIVATE QT_NO_KEYWORDS)

# Audio source rows against a private PipeWire daemon.
korvessa_add_test(wiring_slots_pipewire_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SlotsPipeWireTests.cpp
  LIBS korvessa_app_controllers korvessa_capture_test_support korvessa_test_pipewire Qt6::Widgets
  LABELS s7 integration
  TIMEOUT 120)
target_include_directories(wiring_slots_pipewire_tests PRIVATE ${CMAKE_SOURCE_DIR}/Tests/Korvessa/Capture)
target_compile_definitions(wiring_slots_pipewire_tests PRIVATE QT_NO_KEYWORDS)
