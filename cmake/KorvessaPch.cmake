# Precompiled headers for the system headers nearly every unit reads: the standard library,
# nlohmann/json, Qt Core/Gui/Widgets and, in tests, GoogleTest. Parsed once per build instead of
# once per unit batch, they take about a quarter off each test batch and each Qt batch. Used in
# unity builds (the cold builds of CI), where a unit batch is the only thing compiled once anyway.
#
# GCC takes a precompiled header only where the compile flags that shape it match. So there is one
# header per kind of target, built by an anchor target that links what its kind links, and every
# target is matched to its kind at configure time by what it links and defines:
#   test code (GoogleTest) or product code;
#   Qt (QT_CORE_LIB) or not; QT_NO_KEYWORDS or not.
# Non-Qt product code takes none (it reads few heavy headers). _REENTRANT is defined for every unit
# that takes one: pkg-config adds it for some libraries, and with _GNU_SOURCE it changes nothing.
# A unit whose flags still differ builds as before and -Winvalid-pch says why; a target opts out
# with the property KORVESSA_NO_PCH.
#
# The audio desk's mix step is called `emit`, which Qt's keyword macro would eat: a target with
# Qt keywords whose sources include a header below takes the header without Qt (its units include
# the audio desk before any Qt header). A new such header shows as "invalid declarator before
# 'voice'" in AudioDesk.hpp in a unity build; add it here.
set(korvessa_pch_keyword_clashes
  Korvessa/AudioDesk/AudioDesk.hpp Korvessa/AudioDesk/VirtualAudioInstaller.hpp OutputsTestSupport.hpp)
#
# GCC 12 drops the `#pragma GCC diagnostic` of headers read from a precompiled header, and with
# them libstdc++'s own silencing of -Warray-bounds and -Wstringop-overflow/-overread false
# positives inside std::string: units that take one leave those three off. Builds without unity
# batches keep them and every other warning.
#
# Only system headers go in: they change with the installed packages, not with our edits, so an
# edit never rebuilds the headers or everything that takes them.

set(korvessa_pch_std
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque>
  <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string>
  <string_view> <thread> <unordered_map> <utility> <variant> <vector>
  <nlohmann/json.hpp>)
set(korvessa_pch_qt
  <QtCore/QByteArray> <QtCore/QObject> <QtCore/QPointer> <QtCore/QRectF> <QtCore/QString>
  <QtCore/QTimer> <QtGui/QColor> <QtGui/QImage> <QtGui/QPainter> <QtGui/QTransform>
  <QtWidgets/QApplication> <QtWidgets/QWidget>)
set(korvessa_pch_test <gtest/gtest.h>)

find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
set(korvessa_pch_source ${CMAKE_BINARY_DIR}/korvessa_pch_anchor.cpp)
file(CONFIGURE OUTPUT ${korvessa_pch_source} CONTENT "// Builds a precompiled header; nothing links it.\n")

# The anchor of one kind: `test_` (GoogleTest) or not, then `qt`, `qt_nokw`, `plain` (no Qt,
# -fPIC) or `plain_pie` (no Qt, -fPIE: a program that links no Qt; Qt asks for -fPIC, which wins).
function(korvessa_pch_anchor kind)
  set(name korvessa_pch_${kind})
  if(TARGET ${name})
    return()
  endif()
  add_library(${name} OBJECT ${korvessa_pch_source})
  set_target_properties(${name} PROPERTIES KORVESSA_NO_PCH ON)
  target_compile_definitions(${name} PRIVATE _REENTRANT)
  set(headers ${korvessa_pch_std})
  if(kind MATCHES "^test_")
    target_link_libraries(${name} PRIVATE GTest::gtest)
    list(APPEND headers ${korvessa_pch_test})
  endif()
  if(kind MATCHES "qt")
    # Qt Core alone: QT_CORE_LIB is all its users surely define; the Gui and Widgets declarations
    # come from their folders without their definitions.
    target_link_libraries(${name} PRIVATE Qt6::Core)
    target_include_directories(${name} SYSTEM PRIVATE
      $<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_INCLUDE_DIRECTORIES>)
    list(APPEND headers ${korvessa_pch_qt})
  endif()
  if(kind MATCHES "_nokw$")
    target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS)
  endif()
  if(kind MATCHES "_pie$")
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE -fPIE)
  endif()
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

# What reaches the units of a target that links `item`: the INTERFACE_ flags of `item` and of
# everything its interface links ($<LINK_ONLY:...>, a static library's private links, brings
# none), and whether Qt Core and GoogleTest are among them. Kept per item for the configure run.
function(korvessa_pch_interface item)
  get_property(done GLOBAL PROPERTY korvessa_pch_done_${item} SET)
  if(done OR NOT TARGET ${item})
    return()
  endif()
  set_property(GLOBAL PROPERTY korvessa_pch_done_${item} ON)
  set(qt OFF)
  set(gtest OFF)
  set(flags)
  get_target_property(aliased ${item} ALIASED_TARGET)
  if(aliased)
    set(item_links ${aliased})
  else()
    if(item STREQUAL "Qt6::Core")
      set(qt ON)
    elseif(item STREQUAL "GTest::gtest")
      set(gtest ON)
    endif()
    foreach(property INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS)
      get_target_property(values ${item} ${property})
      if(values)
        list(APPEND flags ${values})
      endif()
    endforeach()
    get_target_property(item_links ${item} INTERFACE_LINK_LIBRARIES)
  endif()
  foreach(link IN LISTS item_links)
    if(link MATCHES "[$<>]" OR NOT TARGET ${link})
      continue()
    endif()
    korvessa_pch_interface(${link})
    get_property(link_qt GLOBAL PROPERTY korvessa_pch_qt_${link})
    get_property(link_gtest GLOBAL PROPERTY korvessa_pch_gtest_${link})
    get_property(link_flags GLOBAL PROPERTY korvessa_pch_flags_${link})
    if(link_qt)
      set(qt ON)
    endif()
    if(link_gtest)
      set(gtest ON)
    endif()
    list(APPEND flags ${link_flags})
  endforeach()
  list(REMOVE_DUPLICATES flags)
  set_property(GLOBAL PROPERTY korvessa_pch_qt_${item} ${qt})
  set_property(GLOBAL PROPERTY korvessa_pch_gtest_${item} ${gtest})
  set_property(GLOBAL PROPERTY korvessa_pch_flags_${item} "${flags}")
endfunction()

# The sources of `target` (absolute paths), and those with definitions or code flags of their own:
# those may not match their target's header and read the headers as text (warning flags are fine).
function(korvessa_pch_sources target out_sources out_own)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(listed ${target} SOURCES)
  set(sources)
  set(own_flags)
  foreach(source IN LISTS listed)
    if(source MATCHES "[$<>]")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
    list(APPEND sources ${source})
    set(own)
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS)
      get_source_file_property(value ${source} DIRECTORY ${source_dir} ${property})
      if(value)
        separate_arguments(value)
        list(APPEND own ${value})
      endif()
    endforeach()
    list(FILTER own EXCLUDE REGEX "^-W")
    if(own)
      list(APPEND own_flags ${source})
    endif()
  endforeach()
  set(${out_sources} ${sources} PARENT_SCOPE)
  set(${out_own} ${own_flags} PARENT_SCOPE)
endfunction()

# The kind of header `target` can take (see korvessa_pch_anchor), or nothing.
function(korvessa_pch_kind target sources out)
  set(${out} "" PARENT_SCOPE)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_property(flags DIRECTORY ${source_dir} PROPERTY COMPILE_DEFINITIONS)
  foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS)
    get_target_property(values ${target} ${property})
    if(values)
      list(APPEND flags ${values})
    endif()
  endforeach()
  set(qt OFF)
  set(gtest OFF)
  get_target_property(links ${target} LINK_LIBRARIES)
  foreach(link IN LISTS links)
    if(link MATCHES "[$<>]" OR NOT TARGET ${link})
      continue()
    endif()
    korvessa_pch_interface(${link})
    get_property(link_qt GLOBAL PROPERTY korvessa_pch_qt_${link})
    get_property(link_gtest GLOBAL PROPERTY korvessa_pch_gtest_${link})
    get_property(link_flags GLOBAL PROPERTY korvessa_pch_flags_${link})
    if(link_qt)
      set(qt ON)
    endif()
    if(link_gtest)
      set(gtest ON)
    endif()
    list(APPEND flags ${link_flags})
  endforeach()
  if(flags MATCHES "-fsanitize|-fno-rtti|-fno-exceptions")
    return()
  endif()
  set(kind plain)
  if(qt)
    if(flags MATCHES "QT_NO_KEYWORDS")
      set(kind qt_nokw)
    else()
      set(kind qt)
      string(JOIN "|" clashes ${korvessa_pch_keyword_clashes})
      string(REPLACE "." "\\." clashes "${clashes}")
      foreach(source IN LISTS sources)
        if(EXISTS ${source})
          file(STRINGS ${source} found REGEX "#include \"(.*/)?(${clashes})\"" LIMIT_COUNT 1)
          if(found)
            set(kind plain)
            break()
          endif()
        endif()
      endforeach()
    endif()
  endif()
  get_target_property(type ${target} TYPE)
  if(gtest)
    set(kind test_${kind})
    if(kind STREQUAL "test_plain" AND type STREQUAL "EXECUTABLE" AND NOT qt)
      set(kind test_plain_pie)
    endif()
  elseif(NOT qt)
    return()
  endif()
  set(${out} ${kind} PARENT_SCOPE)
endfunction()

function(korvessa_use_pch)
  korvessa_all_directories(dirs ${CMAKE_SOURCE_DIR})
  foreach(dir IN LISTS dirs)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(skip ${target} KORVESSA_NO_PCH)
      if(skip OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        continue()
      endif()
      korvessa_pch_sources(${target} sources own)
      korvessa_pch_kind(${target} "${sources}" kind)
      if(NOT kind)
        continue()
      endif()
      korvessa_pch_anchor(${kind})
      target_precompile_headers(${target} REUSE_FROM korvessa_pch_${kind})
      target_compile_options(${target} PRIVATE
        "$<$<COMPILE_LANGUAGE:CXX>:-D_REENTRANT;-Wno-error=invalid-pch;-Wno-array-bounds;-Wno-stringop-overflow;-Wno-stringop-overread>")
      if(own)
        get_target_property(source_dir ${target} SOURCE_DIR)
        set_source_files_properties(${own} DIRECTORY ${source_dir} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
endfunction()

korvessa_use_pch()
