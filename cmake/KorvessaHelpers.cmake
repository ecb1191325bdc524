# korvessa_add_test(<target> SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...] [TIMEOUT s]
#                   [STUDIO_SLOTS n] [RESOURCE_LOCK ...] [SERIAL] [SERIAL_CASES ...])
# Builds a GoogleTest executable linked with the shared test main (private HOME and XDG folders
# per process) and registers each test case with CTest under the given labels. Integration
# tests run side by side like any other: each starts its own services on a free display, free
# ports and private folders, and must pass on a busy machine anyway (the stress run holds them
# to it). Each also takes one "studio" slot, so that with scripts/test's resource file a machine
# with many cores runs at most half as many studios as it has cores: a studio test starts a
# compositor, PipeWire, often Xvfb, Janus or a browser, each with threads sized to the machine,
# and fifteen of them at once on fifteen cores overload it far beyond the two-core stress run.
# STUDIO_SLOTS takes more than one slot, for a test that measures real time at full size and
# must not share the machine with more studios than the stress run gives it (at most the two
# slots that run has).
# RESOURCE_LOCK names what the program's tests really share with other processes, so
# CTest never runs two holders at once; SERIAL runs a program alone whatever its labels, and
# SERIAL_CASES only the named cases (Suite.Case) of it: a case that holds the studio to the
# machine's own pace at full size, which a machine full of other studios cannot give it.
# SHARED n runs the program's cases in n processes instead of one process each (GoogleTest's
# shards, "<target>.shared-i-of-n"): a process starts its display, application and services
# once for all its cases. Each shard takes the program's labels, slots and the time limit of
# all the cases it holds; the cases themselves stay registered under their own names with the
# label "alone" only, so that `ctest -R Suite.Case` still runs one case in a process of its own
# (scripts/test leaves them out unless given -R). FRESH_CASES (Suite.Case) keep a process each
# and the program's labels: a case that needs what a process gives only once. SERIAL_CASES do
# too.
function(korvessa_add_test target)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT;STUDIO_SLOTS;SHARED" "SOURCES;LIBS;LABELS;ENVIRONMENT;RESOURCE_LOCK;SERIAL_CASES;FRESH_CASES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE korvessa_test_main ${ARG_LIBS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # Instrumented code runs two to five times slower: the limits grow with it.
  if(KORVESSA_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  elseif(KORVESSA_TSAN)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 5")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_LIST ${target}_TESTS)
  # Discovery flattens list-valued properties (several labels, several environment entries), so
  # the properties are set again from a file CTest reads after the discovered tests.
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  # CTest adds labels to those a test has: a shared program's cases get theirs further down.
  set(labels " LABELS \"${ARG_LABELS}\"")
  if(ARG_SHARED)
    set(labels "")
  endif()
  set(content "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES${labels} TIMEOUT ${ARG_TIMEOUT}")
  if(ARG_ENVIRONMENT)
    string(APPEND content " ENVIRONMENT \"${ARG_ENVIRONMENT}\"")
  endif()
  set(common "")
  set(cost 0)
  if("integration" IN_LIST ARG_LABELS)
    if(NOT ARG_STUDIO_SLOTS)
      set(ARG_STUDIO_SLOTS 1)
    endif()
    # Studio cases wait on real time: started first, they overlap with the quick ones instead of
    # leaving a tail of one or two studios on an otherwise idle machine. A run with timings of
    # its own (Testing/Temporary/CTestCostData.txt) orders by those instead.
    math(EXPR cost "${ARG_STUDIO_SLOTS} * 10")
    string(APPEND common " RESOURCE_GROUPS studio:${ARG_STUDIO_SLOTS}")
  endif()
  if(ARG_RESOURCE_LOCK)
    string(APPEND common " RESOURCE_LOCK \"${ARG_RESOURCE_LOCK}\"")
  endif()
  if(ARG_SERIAL)
    string(APPEND common " RUN_SERIAL TRUE")
  endif()
  string(APPEND content "${common}")
  if(cost GREATER 0)
    string(APPEND content " COST ${cost}")
  endif()
  string(APPEND content ")\n")
  foreach(case IN LISTS ARG_SERIAL_CASES)
    string(APPEND content "  list(FIND ${target}_TESTS \"${case}\" found)\n  if(found GREATER -1)\n    set_tests_properties(\"${case}\" PROPERTIES RUN_SERIAL TRUE)\n  endif()\n")
  endforeach()
  if(ARG_SHARED)
    # The shards' cases are known only once CTest has listed the program, so the shards are
    # added here, after that listing. A disabled case stays out of the shards, as it stays
    # unrun alone.
    set(own ${ARG_FRESH_CASES} ${ARG_SERIAL_CASES})
    set(filter "")
    if(own)
      list(JOIN own ":" excluded)
      set(filter " [==[--gtest_filter=-${excluded}]==]")
    endif()
    math(EXPR last "${ARG_SHARED} - 1")
    string(APPEND content
      "  set(shared \${${target}_TESTS})\n"
      "  foreach(case IN ITEMS ${own})\n"
      "    list(FIND shared \"\${case}\" found)\n"
      "    if(found GREATER -1)\n"
      "      list(REMOVE_AT shared \${found})\n"
      "      set_tests_properties(\"\${case}\" PROPERTIES LABELS \"${ARG_LABELS}\")\n"
      "    endif()\n"
      "  endforeach()\n"
      "  list(LENGTH shared count)\n"
      "  if(count GREATER 0)\n"
      "    set_tests_properties(\${shared} PROPERTIES LABELS alone)\n"
      "    math(EXPR held \"(\${count} + ${last}) / ${ARG_SHARED}\")\n"
      "    math(EXPR timeout \"${ARG_TIMEOUT} * \${held}\")\n"
      "    math(EXPR cost \"${cost} * \${held}\")\n"
      "    foreach(index RANGE ${last})\n"
      "      math(EXPR number \"\${index} + 1\")\n"
      "      set(name \"${target}.shared-\${number}-of-${ARG_SHARED}\")\n"
      "      add_test(\"\${name}\" [==[$<TARGET_FILE:${target}>]==]${filter})\n"
      "      set_tests_properties(\"\${name}\" PROPERTIES WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]"
      " LABELS \"${ARG_LABELS}\" TIMEOUT \${timeout} COST \${cost}"
      " ENVIRONMENT \"GTEST_TOTAL_SHARDS=${ARG_SHARED};GTEST_SHARD_INDEX=\${index}")
    if(ARG_ENVIRONMENT)
      string(APPEND content ";${ARG_ENVIRONMENT}")
    endif()
    string(APPEND content "\"${common})\n    endforeach()\n  endif()\n")
  endif()
  string(APPEND content "endif()\n")
  file(GENERATE OUTPUT ${file} CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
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

# Every directory of the build, for settings that live per directory (source properties) or
# apply to every target.
function(korvessa_all_directories out dir)
  set(found ${dir})
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    korvessa_all_directories(below ${child})
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# korvessa_unity_file(<file> <comment> <source>...): one unit that includes the given sources, for
# the programs clang builds beside the GCC build (the fuzz targets), outside CMake's unity batches.
# The sources are named as an -I of the compile finds them, so that the unit reads the same in
# every checkout (the compiler cache); the file is rewritten only when its text changes.
function(korvessa_unity_file file comment)
  set(content "// ${comment}\n")
  foreach(source IN LISTS ARGN)
    string(APPEND content "#include \"${source}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
endfunction()
