# korvessa_add_test(<target> SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...] [TIMEOUT s])
# Builds a GoogleTest executable linked with the shared test main (private XDG folders per
# process) and registers each test case with CTest under the given labels.
function(korvessa_add_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE korvessa_test_main ${ARG_LIBS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(ARG_ENVIRONMENT)
    # The test main sets these before any test runs (gtest_discover_tests would flatten a
    # list-valued ENVIRONMENT property to its first entry).
    string(REPLACE ";" "\\n" env "${ARG_ENVIRONMENT}")
    target_compile_definitions(${target} PRIVATE "KORVESSA_TEST_ENVIRONMENT=\"${env}\"")
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/Tests/Support/TestEnvironmentList.cpp)
  endif()
  # The labels pass through three list expansions on their way to set_tests_properties: escape
  # their separators once for each, or a test keeps only its first label.
  string(REPLACE ";" [[\\\\\\\;]] labels "${ARG_LABELS}")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# Embeds a text resource (a shader, a page script) as a constexpr std::string_view.
# korvessa_embed_text(<out_header> <variable> <input>)
function(korvessa_embed_text out_header variable input)
  add_custom_command(OUTPUT ${out_header}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${out_header} -DVARIABLE=${variable}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
    VERBATIM)
endfunction()
