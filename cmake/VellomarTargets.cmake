# Helpers that keep every folder's CMakeLists short.
set(VELLOMAR_WARNINGS -Wall -Wextra -Werror)

# The core (the platform interfaces, the alarm and remote alerting) sees only QtCore and the
# platform interfaces. Its include root holds a link to each header directly in those folders,
# so "platform/linux/...", "alarm/ui/..." or "alarm/composition/..." is not found from core
# code, and a guard folder ahead of Qt's turns any QtGui or QtWidgets header into an error.
set(VELLOMAR_CORE_FOLDERS platform alarm alarm/incident remote)
set(VELLOMAR_CORE_INCLUDE ${PROJECT_BINARY_DIR}/core-include)
set(VELLOMAR_CORE_GUARD ${PROJECT_SOURCE_DIR}/cmake/core-guard)
file(REMOVE_RECURSE ${VELLOMAR_CORE_INCLUDE})
foreach(folder ${VELLOMAR_CORE_FOLDERS})
  file(GLOB core_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.h)
  file(MAKE_DIRECTORY ${VELLOMAR_CORE_INCLUDE}/${folder})
  foreach(header ${core_headers})
    get_filename_component(header_name ${header} NAME)
    file(CREATE_LINK ${header} ${VELLOMAR_CORE_INCLUDE}/${folder}/${header_name} SYMBOLIC)
  endforeach()
endforeach()

# vellomar_core_code(TARGET): compiles TARGET's own sources as core code.
function(vellomar_core_code target)
  target_include_directories(${target} PRIVATE ${VELLOMAR_CORE_GUARD} ${VELLOMAR_CORE_INCLUDE})
endfunction()

# vellomar_library(NAME DIR [CORE] [LIBS ...] [EXCLUDE file...]): one static library from every
# .cpp directly in DIR, less the EXCLUDE'd files (built into a library of their own). A CORE
# library is compiled as core code and gives its users the core include root.
function(vellomar_library name dir)
  cmake_parse_arguments(ARG "CORE" "" "LIBS;EXCLUDE" ${ARGN})
  if(ARG_CORE)
    set(include_root ${VELLOMAR_CORE_INCLUDE})
  else()
    set(include_root ${PROJECT_SOURCE_DIR}/src)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${dir}/${excluded}.cpp)
    list(REMOVE_ITEM headers ${dir}/${excluded}.h)
  endforeach()
  if(NOT sources)
    # A folder whose components have not been written yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${include_root})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${sources} ${headers})
  if(ARG_CORE)
    vellomar_core_code(${name})
  endif()
  target_include_directories(${name} PUBLIC ${include_root})
  target_compile_options(${name} PRIVATE ${VELLOMAR_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# vellomar_tests(DIR [CORE]): one test executable per *Test.cpp in DIR. A file whose first line is
# "// test-main: gui" runs under a QApplication (offscreen unless QT_QPA_PLATFORM says otherwise);
# "// test-main: x11" under a QApplication on a private Xvfb of its own. In a CORE folder the
# other tests are core code that links only the core and its fakes, unless listed in
# VELLOMAR_SERVICE_BACKED_TESTS.
function(vellomar_tests dir)
  cmake_parse_arguments(ARG "CORE" "" "" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*Test.cpp)
  foreach(test_file ${tests})
    get_filename_component(test_name ${test_file} NAME_WE)
    file(STRINGS ${test_file} first_line LIMIT_COUNT 1)
    if(first_line MATCHES "test-main: x11")
      set(main vellomar_test_main_x11)
    elseif(first_line MATCHES "test-main: gui")
      set(main vellomar_test_main_gui)
    else()
      set(main vellomar_test_main_core)
    endif()
    add_executable(${test_name} ${test_file})
    target_compile_options(${test_name} PRIVATE ${VELLOMAR_WARNINGS})
    if(ARG_CORE AND main STREQUAL vellomar_test_main_core AND NOT test_name IN_LIST VELLOMAR_SERVICE_BACKED_TESTS)
      vellomar_core_code(${test_name})
      target_link_libraries(${test_name} PRIVATE vellomar_test_fakes ${main})
    else()
      target_link_libraries(${test_name} PRIVATE vellomar_test_support ${main})
    endif()
    # Tests that fake /sys and uevents run under the umockdev preload.
    if(test_name IN_LIST VELLOMAR_UMOCKDEV_TESTS)
      set(emulator umockdev-wrapper)
      if(VELLOMAR_SANITIZE)
        # The preload comes before the sanitizer's runtime, which otherwise refuses to start.
        set(emulator ${CMAKE_COMMAND} -E env ASAN_OPTIONS=verify_asan_link_order=0 umockdev-wrapper)
      endif()
      set_target_properties(${test_name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
    endif()
    set(timeout 120)
    if(test_name IN_LIST VELLOMAR_LONG_TESTS)
      set(timeout 300)
    endif()
    gtest_discover_tests(${test_name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
      PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "VELLOMAR_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures")
  endforeach()
endfunction()
