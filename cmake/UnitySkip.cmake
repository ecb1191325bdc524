# Sources that compile on their own in a unity build: their file-local names (helpers in an
# anonymous namespace, test fixtures) clash with a neighbour's in the same batch.
# A new clash shows as "redefinition of" in a unity build: give the helper a name of its own.
set(KORVESSA_UNITY_SKIP
  # Its `main` must stay alone in its object, so that programs with their own keep theirs.
  Tests/Support/TestMain.cpp
)

# Source properties live per directory: set them where any target could list the file.
korvessa_all_directories(korvessa_dirs ${CMAKE_SOURCE_DIR})
list(TRANSFORM KORVESSA_UNITY_SKIP PREPEND ${CMAKE_SOURCE_DIR}/)
if(KORVESSA_UNITY_SKIP)
  set_source_files_properties(${KORVESSA_UNITY_SKIP} DIRECTORY ${korvessa_dirs}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endif()
