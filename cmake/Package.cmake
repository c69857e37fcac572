# The Debian package of the tool: `cpack -G DEB` in the build folder writes
# asmrep_VERSION_ARCH.deb, for `apt install ./asmrep_*.deb`. It holds what
# the install puts in the component "asmrep" (the tool, its manual pages and
# bash completion, the copyright file), under /usr; the library, its
# headers and CMake files stay the install's, for projects that build
# against them. Depends comes from dpkg-shlibdeps.
if(NOT TARGET asmrep)
  return()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/asmrep COMPONENT asmrep)

set(ZEMB_PACKAGE_MAINTAINER "ZEMBAssemblyRep maintainers <asmrep@localhost>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME asmrep)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZEMB_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "inspect, split, pack and compare STEP assemblies")
# Lines of the extended description, as dpkg shows them (80 columns).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "asmrep reads the assembly structure of STEP files: it shows the tree and"
  "the bill of materials, finds the files of components that were moved,"
  "splits an assembly into one file per part and merges it again, packs an"
  "assembly with every file it references, and compares two revisions.")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};asmrep;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Folders the package makes are 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# pack opens libzip only when it writes an archive, so dpkg-shlibdeps does
# not see it: the package that holds the library the build found is
# recommended.
if(ASMREP_LIBZIP_PATH)
  get_filename_component(libzip_file ${ASMREP_LIBZIP_PATH} REALPATH)
  execute_process(COMMAND dpkg-query --search ${libzip_file} OUTPUT_VARIABLE libzip_owner ERROR_QUIET)
  if(libzip_owner MATCHES "^([^:,]+)")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ${CMAKE_MATCH_1})
  endif()
endif()

include(CPack)
