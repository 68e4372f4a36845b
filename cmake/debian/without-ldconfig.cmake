# Run by cpack once it has made the package (CPACK_POST_BUILD_SCRIPTS).
#
# CPack's Debian generator gives a package with a shared library anywhere in /usr/lib/<folder>
# the maintainer scripts postinst and postrm, which run ldconfig. Our libraries are private: the
# programs beside them find them through their run path $ORIGIN, and the loader's cache must not
# offer them to anything else. So the package is made again without those two scripts. Any other
# line in them stops the packaging: such a script would be ours and meant to stay.
foreach(_package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _package MATCHES "\\.deb$")
    continue()
  endif()
  set(_tree "${_package}.tree")
  file(REMOVE_RECURSE "${_tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${_package}" "${_tree}" RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not unpack ${_package}")
  endif()
  foreach(_script postinst postrm)
    set(_file "${_tree}/DEBIAN/${_script}")
    if(EXISTS "${_file}")
      file(STRINGS "${_file}" _lines)
      foreach(_line IN LISTS _lines)
        if(NOT _line MATCHES "^(#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|[ \t]*ldconfig|fi|)$")
          message(FATAL_ERROR "${_script} of ${_package} does more than run ldconfig: '${_line}'")
        endif()
      endforeach()
      file(REMOVE "${_file}")
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${_tree}" "${_package}" OUTPUT_QUIET
                  RESULT_VARIABLE _result)
  file(REMOVE_RECURSE "${_tree}")
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not pack ${_package} again")
  endif()
endforeach()
