# corvaso_library(name [LIBS ...]): a static library of every .cpp in the calling
# folder (main.cpp excepted), so adding a file never means editing this list.
function(corvaso_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  if(sources)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(${name} STATIC ${sources} ${headers})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    set_property(GLOBAL APPEND PROPERTY CORVASO_LIBRARIES ${name})
  else()
    # A subsystem whose code has not landed yet still takes part in the link.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# corvaso_test_by_function(test_name target timeout environment): once built, the program
# lists its test functions, and CTest reads that list each time it runs.
function(corvaso_test_by_function test_name target timeout environment)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_functions.txt)
  # Qt ends a program that lists its functions without destroying the test object, so
  # a temporary folder that object made would stay behind: the listing gets its own.
  set(list_temp ${CMAKE_CURRENT_BINARY_DIR}/${target}_listing)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${list_temp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${list_temp}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen TMPDIR=${list_temp} $<TARGET_FILE:${target}> -functions > ${list_file}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${list_temp}
    VERBATIM)
  set(configured ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake.in)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/test_functions.cmake.in ${configured} @ONLY)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake INPUT ${configured})
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake)
endfunction()

# corvaso_tests(LIBS ... [ONLY tst_a tst_b ...]): one Qt Test program per tst_*.cpp of the
# calling test folder, or per named one with ONLY. A program made by an earlier call is
# skipped, so a folder lists the tests that need less first and links the rest after.
# Tests run headless and never ask the update server. A program named in BY_FUNCTION is
# one test per test function, for programs whose functions each take long; TIMEOUT
# raises the limit for the programs of that call.
function(corvaso_tests)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;ENV;ONLY;BY_FUNCTION" ${ARGN})
  if(ARG_ONLY)
    list(TRANSFORM ARG_ONLY PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE tests)
    list(TRANSFORM tests APPEND .cpp)
  else()
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  endif()
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/fixture_*.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(test_source ${tests})
    get_filename_component(test_name ${test_source} NAME_WE)
    set(target ${folder}_${test_name})
    if(TARGET ${target})
      continue()
    endif()
    if(NOT EXISTS ${test_source})
      message(FATAL_ERROR "corvaso_tests: ${test_source} does not exist")
    endif()
    # Every program watches for modal dialogs its test leaves unanswered.
    add_executable(${target} ${test_source} ${helpers} ${PROJECT_SOURCE_DIR}/tests/common/unanswered_dialogs.cpp)
    target_link_libraries(${target} PRIVATE Qt6::Test ${ARG_LIBS})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests/common)
    target_compile_definitions(${target} PRIVATE
      CORVASO_BINARY_DIR="${PROJECT_BINARY_DIR}"
      CORVASO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # Only a hang should reach this: the slowest programs need over a minute on a quiet
    # machine and twice that beside four busy loops per core.
    set(timeout 300)
    if(ARG_TIMEOUT)
      set(timeout ${ARG_TIMEOUT})
    endif()
    set(environment "QT_QPA_PLATFORM=offscreen;CORVASO_NO_UPDATE_CHECK=1;${ARG_ENV}")
    if(test_name IN_LIST ARG_BY_FUNCTION)
      corvaso_test_by_function(${folder}/${test_name} ${target} ${timeout} "${environment}")
    else()
      add_test(NAME ${folder}/${test_name} COMMAND test_runner $<TARGET_FILE:${target}>)
      set_tests_properties(${folder}/${test_name} PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "${environment}")
    endif()
  endforeach()
endfunction()
