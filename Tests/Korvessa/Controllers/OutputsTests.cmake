korvessa_add_test(outputs_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OutputsRecordingTests.cpp ${CMAKE_CURRENT_LIST_DIR}/OutputsToolsTests.cpp
  LIBS korvessa_app_controllers korvessa_recording_test_media korvessa_test_qt
  LABELS s7
  ENVIRONMENT QT_QPA_PLATFORM=offscreen
  TIMEOUT 180)
target_compile_definitions(outputs_tests PRIVATE QT_NO_KEYWORDS)

korvessa_add_test(outputs_stream_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OutputsStreamingTests.cpp
  LIBS korvessa_app_controllers korvessa_recording_test_media korvessa_streaming_test_server korvessa_test_qt
  LABELS s7 integration
  ENVIRONMENT QT_QPA_PLATFORM=offscreen
  TIMEOUT 180)
target_compile_definitions(outputs_stream_tests PRIVATE QT_NO_KEYWORDS)

korvessa_add_test(outputs_studio_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OutputsStudioTests.cpp
  LIBS korvessa_test_studio korvessa_recording_test_media korvessa_streaming_test_server korvessa_test_qt
  LABELS s7 integration
  TIMEOUT 180)
target_compile_definitions(outputs_studio_tests PRIVATE QT_NO_KEYWORDS)
