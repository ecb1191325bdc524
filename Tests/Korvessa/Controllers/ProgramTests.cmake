# The program wiring: the frame job, the rules, output placement and demand, the vertical
# program and the output windows.
korvessa_add_test(program_wiring_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ProgramJobTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProgramStateTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProgramOutputTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProgramVerticalTests.cpp
  LIBS korvessa_app_controllers korvessa_test_qt
  LABELS s7
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# Both compositors drawing on OpenGL (llvmpipe without a GPU).
korvessa_add_test(program_render_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProgramRenderTests.cpp
  LIBS korvessa_app_controllers korvessa_test_qt
  LABELS s7
  ENVIRONMENT QT_QPA_PLATFORM=offscreen
  TIMEOUT 180)

# The studio on a private X server: launch, previews, windows and the size menu.
find_package(Qt6 REQUIRED COMPONENTS Test)
korvessa_add_test(program_studio_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProgramStudioTests.cpp
  LIBS korvessa_test_studio
  LABELS s7 integration
  TIMEOUT 240)
target_compile_definitions(program_studio_tests PRIVATE QT_NO_KEYWORDS)
add_dependencies(program_studio_tests korvessa-camera)

# The graphics store wired into the program on a driven clock.
korvessa_add_test(graphics_wiring_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GraphicsWiringTests.cpp
  LIBS korvessa_app_controllers korvessa_test_qt
  LABELS s11
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)
target_compile_definitions(graphics_wiring_tests PRIVATE QT_NO_KEYWORDS)

# A scene of every layer kind drawn through both compositors on OpenGL, and a recording that
# opens with a package (files made by ffmpeg and ImageMagick, movies read back by ffmpeg).
korvessa_add_test(graphics_render_wiring_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GraphicsRenderTests.cpp ${CMAKE_CURRENT_LIST_DIR}/GraphicsRecordingTests.cpp
  LIBS korvessa_app_controllers korvessa_recording_test_media korvessa_test_qt
  LABELS s11 integration
  ENVIRONMENT QT_QPA_PLATFORM=offscreen
  TIMEOUT 240
  # The package-opened recording missed its frames twice beside other studio tests and passes
  # alone; why is still open.
  SERIAL)
target_compile_definitions(graphics_render_wiring_tests PRIVATE QT_NO_KEYWORDS)
