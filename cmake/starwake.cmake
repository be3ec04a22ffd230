# One library per source folder: every .cpp in it, headers included as "folder/name.hpp".
function(starwake_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    set(sources "${CMAKE_CURRENT_BINARY_DIR}/empty.cpp")
    file(WRITE "${sources}" "")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# One test program per test folder, each case registered with CTest and started through
# STARWAKE_TEST_LAUNCHER (tests/CMakeLists.txt). GUI: the program opens windows, so each case runs
# on an X display of its own (tests/support/with-display). PROCESS_LIST: cases start processes
# named like the game or run patches, which refuse while one lives; without a launcher that gives
# each case a process list of its own, such cases take turns.
function(starwake_tests name)
  cmake_parse_arguments(ARG "GUI;PROCESS_LIST" "DIR" "LIBS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_support test_build_settings GTest::gmock GTest::gtest_main)
  add_dependencies(${name} patch-server)
  target_compile_definitions(${name} PRIVATE
    STARWAKE_TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    STARWAKE_BINARY_DIR="${PROJECT_BINARY_DIR}"
    STARWAKE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  set(launcher ${STARWAKE_TEST_LAUNCHER})
  if(STARWAKE_TEST_LAUNCHER)
    add_dependencies(${name} test-init)
  elseif(ARG_PROCESS_LIST)
    list(APPEND ARG_PROPERTIES RESOURCE_LOCK process-list)
  endif()
  if(ARG_GUI)
    list(APPEND launcher "${PROJECT_SOURCE_DIR}/tests/support/with-display")
    list(APPEND ARG_PROPERTIES RESOURCE_GROUPS x_display:1)
  endif()
  if(launcher)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR "${launcher}")
  endif()
  if(STARWAKE_SANITIZE AND NOT ARG_GUI)
    # Sanitizer builds run a program's cases one process per suite (cmake/gtest_suites.cmake);
    # GUI cases keep a process, and a display, each.
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:${name}>" "-DLAUNCHER=${launcher}"
              "-DOUT=${out}" "-DPROPERTIES=${ARG_PROPERTIES}" -P "${PROJECT_SOURCE_DIR}/cmake/gtest_suites.cmake"
      VERBATIM)
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake"
      "if(EXISTS \"${out}\")\n  include(\"${out}\")\nelse()\n  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
  endif()
endfunction()

# The build settings of one executable, as an object library to link into it. Every value
# defaults to the cache variable of the same name (STARWAKE_<NAME>).
function(starwake_build_settings name)
  set(keys OFFICIAL_BASE_URL PATCH_NOTES_BASE_URL STEAM_APP_ID VERSION APP_ID UPDATE_PUBLIC_KEY_FILE)
  cmake_parse_arguments(ARG "" "${keys}" "" ${ARGN})
  foreach(key ${keys})
    # An empty value given on purpose ("VERSION \"\"") counts too.
    if(DEFINED ARG_${key} OR key IN_LIST ARG_KEYWORDS_MISSING_VALUES)
      set(BS_${key} "${ARG_${key}}")
    else()
      set(BS_${key} "${STARWAKE_${key}}")
    endif()
  endforeach()
  file(READ "${BS_UPDATE_PUBLIC_KEY_FILE}" BS_PUBLIC_KEY)
  set(out "${PROJECT_BINARY_DIR}/generated/build_settings_${name}.cpp")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/build_settings.cpp.in" "${out}" @ONLY)
  add_library(${name} OBJECT "${out}")
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${BS_UPDATE_PUBLIC_KEY_FILE}")
endfunction()
