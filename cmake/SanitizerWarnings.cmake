# What only the sanitizers' instrumentation brings out in particular files, silenced by name for
# them (what any file may meet is silenced for the whole instrumented tree, in CMakeLists.txt).

# korvessa_sanitizer_option(<option> <file>...): a compile option for these sources (paths from
# the source root), in the folder whose CMakeLists.txt builds them.
function(korvessa_sanitizer_option option)
  foreach(file IN LISTS ARGN)
    set(path ${CMAKE_SOURCE_DIR}/${file})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "korvessa_sanitizer_option: no ${file}")
    endif()
    get_filename_component(dir ${path} DIRECTORY)
    while(NOT EXISTS ${dir}/CMakeLists.txt)
      get_filename_component(dir ${dir} DIRECTORY)
    endwhile()
    set_property(SOURCE ${path} DIRECTORY ${dir} APPEND PROPERTY COMPILE_OPTIONS ${option})
  endforeach()
endfunction()

if(KORVESSA_SANITIZE)
  # An application-wide event filter also sees the web engine's own objects, whose library is
  # built without run-time type information: UBSan cannot tell their type and calls them invalid.
  korvessa_sanitizer_option(-fno-sanitize=vptr
    Sources/Korvessa/Web/PanelLens.cpp
  )
endif()
