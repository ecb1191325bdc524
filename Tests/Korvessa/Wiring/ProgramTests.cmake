# The program wiring: the frame job, the rules, output placement and demand, the vertical
# program and the output windows.
korvessa_add_test(program_wiring_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ProgramJobTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProgramOutputTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProgramVerticalTests.cpp
  LIBS korvessa_app_wiring korvessa_test_qt
  LABELS s7
  ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# Both compositors drawing on OpenGL (llvmpipe without a GPU).
korvessa_add_test(program_render_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProgramRenderTests.cpp
  LIBS korvessa_app_wiring korvessa_test_qt
  LABELS s7
  ENVIRONMENT QT_QPA_PLATFORM=offscreen
  TIMEOUT 180)
