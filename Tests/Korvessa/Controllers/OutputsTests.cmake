korvessa_add_test(outputs_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OutputsRecordingTests.cpp ${CMAKE_CURRENT_LIST_DIR}/OutputsToolsTests.cpp
  LIBS korvessa_app_controllers korvessa_recording_test_media korvessa_test_qt
  LABELS s7
  ENVIRONMENT QT_QPA_PLATFORM=offscreen
  TIMEOUT 180)
target_compile_definitions(outputs_tests PRIVATE QT_NO_KEYWORDS)

korvessa_add_test(outputs_stream_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OutputsStreamingTests.cpp
  LIBS korvessa_app_controllers korvessa_recording_test_media korvessa_test_nginx korvessa_test_qt
  LABELS s7 integration
  ENVIRONMENT QT_QPA_PLATFORM=offscreen
  TIMEOUT 180)
target_compile_definitions(outputs_stream_tests PRIVATE QT_NO_KEYWORDS)

korvessa_add_test(outputs_studio_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OutputsStudioTests.cpp
  LIBS korvessa_test_studio korvessa_recording_test_media korvessa_test_nginx korvessa_test_qt
  LABELS s7 integration
  TIMEOUT 180)
target_compile_definitions(outputs_studio_tests PRIVATE QT_NO_KEYWORDS)

# At 1080p beside stress-ng: every output's lip sync and the virtual microphone's continuity.
# Three 1080p encoders and a movie: it takes two studio slots.
korvessa_add_test(lipsync_studio_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LipSyncStudioTests.cpp ${CMAKE_SOURCE_DIR}/Tests/KorvessaAudio/WavFile.cpp
  LIBS korvessa_test_studio korvessa_app_decks_sessions sorrelin_test_support korvessa_test_nginx
  LABELS s10 s7 integration
  STUDIO_SLOTS 2
  TIMEOUT 900)
target_compile_definitions(lipsync_studio_tests PRIVATE QT_NO_KEYWORDS)
add_dependencies(lipsync_studio_tests korvessa-camera korvessa_audio_module)
