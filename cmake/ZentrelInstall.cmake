# What a user runs, as one target and one installed tree.
#
# zentrel_programs builds the programs and modules that run (scripts/run builds only this
# target); the tests, benchmarks and stand-in peers are built by the default target.
#
# Installed layout (FHS, prefix /usr for the Debian package):
#   lib/zentrel/            the programs with everything they load from their own folder: the
#                           request tool's programs, zentrel-pdf-worker (the process PDF
#                           documents are verified in), zentrel-xml-worker (the process XML
#                           documents are verified and decrypted in), the picture decoder zentrel-picture, the
#                           document viewer libLectorn.so, the
#                           drawing and pen-tablet provider modules, the viewer's PDF renderer
#                           pdftool, plugins/ with the print plug-in, the Citrix client's
#                           relay libMoravane.so (the client machine's virtual driver), the
#                           private xml-security-c build, and the shared
#                           libraries of process-wide state (libzentrel_platform_desktop.so,
#                           …_msgloop.so)
#   bin/                    links to the commands a user types: zentrel, zentrel-sign, padtool
#   etc/zentrel.ini         the sample configuration as the default (/etc/zentrel.ini under /usr);
#                           the programs look for it in etc folders above their own
#   share/applications/     zentrel.desktop; share/icons/hicolor/scalable/apps/zentrel.svg
#   share/man/man1/         the commands' manual pages, made from their usage texts (doc/man)
#   share/doc/zentrel/      copyright (ours and the bundled code's licences and notices) and
#                           changelog.gz (cmake/debian)
# Every program finds its modules and the private library through the run path $ORIGIN, and
# through nothing else: a folder named by an absolute run path that does not exist on the user's
# machine could be made by anyone, and what they put there would be loaded.
include(GNUInstallDirs)

set(ZENTREL_PKGDIR "lib/zentrel")

set(_zentrel_programs zentrel updater zentrel-sign zentrel-sign-headless zentrel-sign-xml zentrel-sign-desktop
  zentrel-pdf-worker zentrel-xml-worker zentrel-picture padtool)
set(_zentrel_modules Lectorn zentrel-drawing zentrel_wintab_xinput zentrel_wintab_sim Moravane)
# The shared libraries of process-wide state (zentrel_folder_library SHARED), which the program
# and the viewer library both load.
list(APPEND _zentrel_modules zentrel_platform_desktop zentrel_platform_msgloop)
add_custom_target(zentrel_programs)
add_dependencies(zentrel_programs ${_zentrel_programs} ${_zentrel_modules} Tessarin)

# The viewer's PDF renderer is a script (it runs pdftoppm). The sample configuration names it
# relative to its own folder as ../tools/pdftool, which is where it lies from etc/ in the source
# tree and, copied here, from the etc/ folder scripts/run fills in the build.
configure_file("${PROJECT_SOURCE_DIR}/tools/pdftool" "${PROJECT_BINARY_DIR}/tools/pdftool" COPYONLY)

# Installed, they find the private library and their modules in their own folder ($ORIGIN).
# Built with that run path already, followed by the build's own: CMake would otherwise end the
# build's run path with an empty entry (room for rewriting it at install), which makes the loader
# search the working folder for every library. Installing drops the build's part.
set(_zentrel_build_rpath "$ORIGIN" "${ZENTREL_SHARED_DIR}" ${CMAKE_BUILD_RPATH})
set_target_properties(${_zentrel_programs} ${_zentrel_modules} PROPERTIES
  BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${_zentrel_build_rpath}")
set_target_properties(Tessarin PROPERTIES
  BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN/..;${CMAKE_BUILD_RPATH}")

install(TARGETS ${_zentrel_programs} RUNTIME DESTINATION "${ZENTREL_PKGDIR}")
install(TARGETS ${_zentrel_modules} LIBRARY DESTINATION "${ZENTREL_PKGDIR}")
install(TARGETS Tessarin LIBRARY DESTINATION "${ZENTREL_PKGDIR}/plugins")
install(PROGRAMS "${PROJECT_SOURCE_DIR}/tools/pdftool" DESTINATION "${ZENTREL_PKGDIR}")

# xml-security-c with NSS and Xalan is our own build (scripts/setup) outside the system's
# folders: the installed tree carries its library.
foreach(_dep IN ITEMS xmlsec_c:libxml-security-c)
  string(REPLACE ":" ";" _dep "${_dep}")
  list(GET _dep 0 _var)
  list(GET _dep 1 _stem)
  if(${_var}_LIBDIR AND NOT ${_var}_LIBDIR MATCHES "^/usr/lib")
    file(GLOB _libs "${${_var}_LIBDIR}/${_stem}*.so*")
    foreach(_lib IN LISTS _libs)
      get_filename_component(_soname "${_lib}" NAME)
      # The name the programs ask for: libxml-security-c.so.<n>.
      if(_soname MATCHES "\\.so\\.[0-9]+$")
        get_filename_component(_real "${_lib}" REALPATH)
        install(FILES "${_real}" DESTINATION "${ZENTREL_PKGDIR}" RENAME "${_soname}")
        # Stripped as the programs are (cpack, cmake --install --strip): its build keeps its
        # symbols and debug information.
        install(CODE "
          if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ZENTREL_PKGDIR}/${_soname}\" RESULT_VARIABLE _stripped)
            if(NOT _stripped EQUAL 0)
              message(FATAL_ERROR \"${CMAKE_STRIP} could not strip ${_soname}\")
            endif()
          endif()")
      endif()
    endforeach()
  endif()
endforeach()

# Installed, each keeps only its $ORIGIN part, whatever else the build's run path held.
foreach(_target IN LISTS _zentrel_programs _zentrel_modules)
  install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ZENTREL_PKGDIR}/$<TARGET_FILE_NAME:${_target}>\"
                  NEW_RPATH \"\$ORIGIN\")")
endforeach()
install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ZENTREL_PKGDIR}/plugins/$<TARGET_FILE_NAME:Tessarin>\"
                NEW_RPATH \"\$ORIGIN/..\")")

foreach(_command zentrel zentrel-sign padtool)
  install(CODE "
    set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${_bin}\")
    file(CREATE_LINK \"../${ZENTREL_PKGDIR}/${_command}\" \"\${_bin}/${_command}\" SYMBOLIC)
    message(STATUS \"Installing: \${_bin}/${_command} -> ../${ZENTREL_PKGDIR}/${_command}\")")
endforeach()

# Under /usr the configuration goes to /etc, elsewhere to the prefix's own etc folder; decided
# when installing, since the prefix may be given then (cmake --install --prefix, cpack).
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(_etc \"/etc\")
  else()
    set(_etc \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}\")
  endif()
  # The installed configuration names the installed renderer, wherever the two folders are.
  file(READ \"${PROJECT_SOURCE_DIR}/etc/zentrel.ini\" _ini)
  set(_renderer \"\npdftool=\${CMAKE_INSTALL_PREFIX}/${ZENTREL_PKGDIR}/pdftool\n\")
  string(REPLACE \"\npdftool=../tools/pdftool\n\" \"\${_renderer}\" _ini \"\${_ini}\")
  string(FIND \"\${_ini}\" \"\${_renderer}\" _at)
  if(_at LESS 0)
    message(FATAL_ERROR \"etc/zentrel.ini names no pdftool=../tools/pdftool to point at the installed one\")
  endif()
  # A folder of this install's own: packages made side by side from one build (cpack runs of
  # its own each) must not write one another's copy.
  string(MD5 _own \"\$ENV{DESTDIR}|\${CMAKE_INSTALL_PREFIX}\")
  string(RANDOM LENGTH 8 _run)
  set(_copy \"${PROJECT_BINARY_DIR}/install-etc/\${_own}-\${_run}\")
  file(WRITE \"\${_copy}/zentrel.ini\" \"\${_ini}\")
  file(INSTALL \"\${_copy}/zentrel.ini\" DESTINATION \"\${_etc}\")
  file(REMOVE_RECURSE \"\${_copy}\")")
install(FILES "${PROJECT_SOURCE_DIR}/etc/zentrel.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${PROJECT_SOURCE_DIR}/src/resource/icons/zentrel.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# The commands' manual pages, made from what each prints as its usage, so that they say what the
# built program does: doc/man/NAME.1.in around the usage text, compressed as Debian wants it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_man_pages)
# zentrel_man_page(COMMAND [options of usage-to-man.py] -- [arguments that print the usage])
function(zentrel_man_page command)
  cmake_parse_arguments(PARSE_ARGV 1 _man "" "" "")
  list(FIND _man_UNPARSED_ARGUMENTS "--" _split)
  list(SUBLIST _man_UNPARSED_ARGUMENTS 0 ${_split} _options)
  list(SUBLIST _man_UNPARSED_ARGUMENTS ${_split} -1 _arguments)
  list(POP_FRONT _arguments)
  set(_out "${PROJECT_BINARY_DIR}/man/${command}.1.gz")
  set(_in "${PROJECT_SOURCE_DIR}/doc/man/${command}.1.in")
  set(_script "${PROJECT_SOURCE_DIR}/doc/man/usage-to-man.py")
  add_custom_command(OUTPUT "${_out}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/man"
    # No display needed; under the sanitizers the leak report at the end is not the usage's.
    COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:Python3::Interpreter> "${_script}"
            "${_in}" "${PROJECT_VERSION}" "${_out}" ${_options} -- $<TARGET_FILE:${command}> ${_arguments}
    DEPENDS ${command} "${_script}" "${_in}"
    COMMENT "Manual page ${command}(1) from its usage text"
    VERBATIM)
  set(_man_pages ${_man_pages} "${_out}" PARENT_SCOPE)
endfunction()
zentrel_man_page(zentrel -- --help)
zentrel_man_page(zentrel-sign -- --help)
# padtool prints its usage on standard error, with exit status 2, when given no subcommand.
zentrel_man_page(padtool --stderr --status 2 --)
add_custom_target(zentrel_man_pages DEPENDS ${_man_pages})
add_dependencies(zentrel_programs zentrel_man_pages)
install(FILES ${_man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# The package's copyright (ours and every bundled piece's licence and notice) and changelog.
# The changelog's newest entry is this version: a new version needs its entry.
set(_changelog "${CMAKE_CURRENT_LIST_DIR}/debian/changelog")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_changelog}")
file(STRINGS "${_changelog}" _newest LIMIT_COUNT 1)
if(NOT _newest MATCHES "^zentrel \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog starts with '${_newest}': it has no entry for ${PROJECT_VERSION}")
endif()
file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/debian")
execute_process(COMMAND gzip -9nc INPUT_FILE "${_changelog}" OUTPUT_FILE "${PROJECT_BINARY_DIR}/debian/changelog.gz"
                RESULT_VARIABLE _gzip)
if(NOT _gzip EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${_changelog}: ${_gzip}")
endif()
set(ZENTREL_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/zentrel")
install(FILES "${CMAKE_CURRENT_LIST_DIR}/debian/copyright" "${PROJECT_BINARY_DIR}/debian/changelog.gz"
        DESTINATION "${ZENTREL_DOCDIR}")

# The Debian package: cpack -G DEB in the build folder (scripts/package).
set(CPACK_PACKAGE_NAME "zentrel")
set(CPACK_PACKAGE_VENDOR "TORVEX d.o.o.")
set(CPACK_PACKAGE_CONTACT "TORVEX d.o.o. <support@torvex.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop service that signs documents for web applications")
# Debian's lines of the long description hold at most 80 characters, the leading space included.
set(CPACK_PACKAGE_DESCRIPTION
    "A tray program that serves a local HTTP(S) API to web pages: signature pads,\n"
    "PDF and XML signing, verification, time stamps and encryption with keys from\n"
    "certificate stores, tokens and NSS databases.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# Installed into a staging folder as DESTDIR with the prefix /usr, so that the configuration's
# absolute /etc lands in the package too.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs the service runs rather than links: certutil for the browsers' NSS databases, and
# pdfinfo and pdftoppm, without which the viewer shows no PDF, and the system-call filter the
# programs that read outside data confine themselves with; the fonts of drawn signatures
# are optional.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libnss3-tools, poppler-utils, libseccomp2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_LIST_DIR}/debian/conffiles")
# Our libraries in /usr/lib/zentrel are private: no ldconfig runs for them.
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian/without-ldconfig.cmake")
include(CPack)
