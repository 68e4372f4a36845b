# One static library per source folder: every .cpp of the folder (not of its sub-folders)
# goes into zentrel_<name>. Headers are included relative to src/, e.g. "host/Settings.h".
# EXCLUDE names files of the folder that another target of the folder builds instead.
# SHARED: a shared library instead, for a folder that holds state the whole process must see
# once, the program and the modules it loads alike (a module linking the static library would
# carry a second copy). It is built beside zentrel (ZENTREL_SHARED_DIR), whose folder the
# programs' run path names, and installed with them.
set(ZENTREL_SHARED_DIR "${PROJECT_BINARY_DIR}/src/host")
function(zentrel_folder_library name)
  cmake_parse_arguments(ARG "SHARED" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h"
       "${CMAKE_CURRENT_SOURCE_DIR}/*.qrc" "${CMAKE_CURRENT_SOURCE_DIR}/*.ui")
  foreach(_excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM _sources "${CMAKE_CURRENT_SOURCE_DIR}/${_excluded}")
  endforeach()
  if(ARG_SHARED)
    add_library(zentrel_${name} SHARED ${_sources})
    set_target_properties(zentrel_${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${ZENTREL_SHARED_DIR}")
    target_link_options(zentrel_${name} PRIVATE ${ZENTREL_NO_UNDEFINED})
  else()
    add_library(zentrel_${name} STATIC ${_sources})
  endif()
  target_include_directories(zentrel_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(zentrel_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# One GoogleTest program per test folder, each test run by ctest as its own process
# (so each gets its own private HOME and XDG folders from the test main).
# XVFB: every test (and the test listing) runs on an X server of its own with Qt on xcb;
# UMOCKDEV: also with umockdev's preload library (tests/support/xvfb-test).
# RESOURCE_LOCK: tests holding the same lock name never run at the same time.
include(GoogleTest)
function(zentrel_add_gtest folder)
  cmake_parse_arguments(ARG "XVFB;UMOCKDEV" "TIMEOUT;RESOURCE_LOCK" "LIBS;ENVIRONMENT;SOURCES" ${ARGN})
  string(REPLACE "/" "_" _tname "${folder}")
  if(ARG_SOURCES)
    set(_sources ${ARG_SOURCES})
  else()
    file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(test_${_tname} ${_sources})
  target_link_libraries(test_${_tname} PRIVATE zentrel_testsupport ${ARG_LIBS})
  target_compile_definitions(test_${_tname} PRIVATE
    ZENTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZENTREL_BINARY_DIR="${PROJECT_BINARY_DIR}"
    TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARG_XVFB)
    set(_emulator "${PROJECT_SOURCE_DIR}/tests/support/xvfb-test")
    if(ARG_UMOCKDEV)
      list(APPEND _emulator "--umockdev")
    endif()
    set_target_properties(test_${_tname} PROPERTIES CROSSCOMPILING_EMULATOR "${_emulator}")
  endif()
  # Properties with an empty value would swallow the name after them when the list is flattened.
  set(_properties LABELS "${folder}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_RESOURCE_LOCK)
    list(APPEND _properties RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(test_${_tname}
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${_properties} ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()

# Icons drawn as SVG files, rendered at build time (zentrel_iconmaker, src/resource) into PNG
# or ICO files and embedded into target as the resource <qrc_name> (Q_INIT_RESOURCE(<qrc_name>)).
# Each spec is SVG_NAME:PIXELS:RESOURCE_PATH[:DEGREES]; SVG_NAME.svg lies in svg_dir. After the
# keyword ALIASES, RESOURCE_PATH=OTHER_PATH entries give a rendered picture a second resource
# path as well.
function(zentrel_icon_resource target qrc_name svg_dir)
  cmake_parse_arguments(PARSE_ARGV 3 _arg "" "" "ALIASES")
  set(_specs ${_arg_UNPARSED_ARGUMENTS})
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${qrc_name}")
  set(_outputs "")
  set(_svgs "")
  set(_qrc "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/\">\n")
  foreach(_spec IN LISTS _specs)
    string(REPLACE ":" ";" _parts "${_spec}")
    list(GET _parts 0 _svg)
    list(GET _parts 2 _file)
    list(APPEND _outputs "${_out}/${_file}")
    list(APPEND _svgs "${svg_dir}/${_svg}.svg")
    string(APPEND _qrc "    <file>${_file}</file>\n")
  endforeach()
  foreach(_alias IN LISTS _arg_ALIASES)
    string(REPLACE "=" ";" _pair "${_alias}")
    list(GET _pair 0 _file)
    list(GET _pair 1 _name)
    if(NOT "${_out}/${_file}" IN_LIST _outputs)
      message(FATAL_ERROR "zentrel_icon_resource: ${_file} is not rendered here")
    endif()
    string(APPEND _qrc "    <file alias=\"${_name}\">${_file}</file>\n")
  endforeach()
  string(APPEND _qrc "  </qresource>\n</RCC>\n")
  file(CONFIGURE OUTPUT "${_out}/${qrc_name}.qrc" CONTENT "${_qrc}")
  list(REMOVE_DUPLICATES _svgs)
  add_custom_command(OUTPUT ${_outputs}
    COMMAND zentrel_iconmaker "${svg_dir}" "${_out}" ${_specs}
    DEPENDS zentrel_iconmaker ${_svgs}
    COMMENT "Rendering the icons of ${qrc_name}")
  qt5_add_resources(_rcc "${_out}/${qrc_name}.qrc")
  target_sources(${target} PRIVATE ${_rcc})
endfunction()

# zentrel_worker_beside(target worker): a link to the helper program worker (zentrel-pdf-worker,
# zentrel-xml-worker) beside the program of target, for programs and tests built outside the
# service's folder that verify documents: each finds the helper in its own folder
# (src/signing/PdfVerifierWorker.h, src/signing/XmlDocumentWorker.h).
function(zentrel_worker_beside target worker)
  add_dependencies(${target} ${worker})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E create_symlink "$<TARGET_FILE:${worker}>"
            "$<TARGET_FILE_DIR:${target}>/${worker}"
    VERBATIM)
endfunction()
