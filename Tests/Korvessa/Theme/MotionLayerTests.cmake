# Tests of the motion background layer and the source shape switch; included by this folder's
# CMakeLists.txt.
korvessa_add_test(motionlayer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MotionLayerTests.cpp
  LIBS korvessa_app_motionlayer korvessa_core_localisation korvessa_test_qt
  LABELS s2)
