# Helpers that keep every folder's CMakeLists short.
set(VELLOMAR_WARNINGS -Wall -Wextra -Werror)

# vellomar_library(NAME DIR [LIBS ...] [EXCLUDE file...]): one static library from every .cpp
# directly in DIR, less the EXCLUDE'd files (built into a library of their own).
function(vellomar_library name dir)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${dir}/${excluded}.cpp)
    list(REMOVE_ITEM headers ${dir}/${excluded}.h)
  endforeach()
  if(NOT sources)
    # A folder whose components have not been written yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${sources} ${headers})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${VELLOMAR_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# vellomar_tests(DIR): one test executable per *Test.cpp in DIR. A file whose first line is
# "// test-main: gui" runs under a QApplication (offscreen unless QT_QPA_PLATFORM says otherwise);
# "// test-main: x11" under a QApplication on a private Xvfb of its own.
function(vellomar_tests dir)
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
    target_link_libraries(${test_name} PRIVATE vellomar_test_support ${main})
    # Tests that fake /sys and uevents run under the umockdev preload.
    if(test_name IN_LIST VELLOMAR_UMOCKDEV_TESTS)
      set_target_properties(${test_name} PROPERTIES CROSSCOMPILING_EMULATOR umockdev-wrapper)
    endif()
    gtest_discover_tests(${test_name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
      PROPERTIES TIMEOUT 120 ENVIRONMENT "VELLOMAR_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures")
  endforeach()
endfunction()
