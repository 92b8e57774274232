# add_unit_test(<name> SOURCES <files...> LIBS <libs...> [MAIN <file>] [ENV <VAR=value...>]
#               [LABELS <labels...>] [TIMEOUT <s>] [WHOLE])
# One GoogleTest executable, registered case by case with CTest. MAIN replaces GoogleTest's own main
# (the window tests run theirs inside a QApplication). WHOLE registers the program as one test, for a
# program whose cases share what is costly to start (a browser). Every test of the tree is registered here.
function(add_unit_test name)
  cmake_parse_arguments(ARG "WHOLE" "TIMEOUT;MAIN" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_MAIN})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} pw_test_support GTest::gtest GTest::gmock)
  if(NOT ARG_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  pw_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENV)
    list(APPEND props ENVIRONMENT "${ARG_ENV}")
  endif()
  if(WIN32 OR ARG_WHOLE)
    # Under Wine each start of a program costs a second or more (as a browser's start does anywhere): one
    # test per program, all its cases in one run, with GoogleTest's own report of what passed and was
    # skipped.
    add_test(NAME ${name} COMMAND ${name} --gtest_output=xml:${name}.xml)
    # Set one by one: a list of labels or variables would be taken for more properties.
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    if(ARG_ENV)
      set_property(TEST ${name} PROPERTY ENVIRONMENT ${ARG_ENV})
    endif()
    if(ARG_LABELS)
      set_property(TEST ${name} PROPERTY LABELS ${ARG_LABELS})
    endif()
    return()
  endif()
  # NO_PRETTY_VALUES: a parameterised case is named by its case name alone, not followed by a dump of
  # its parameter's bytes (which would change from run to run).
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${props})
  # The labels are set on the discovered cases by a file read after the list of them: given among the
  # properties above, a list of labels reaches each case as its first label alone.
  if(ARG_LABELS)
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${labels_file}"
         "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endif()
endfunction()
