include(CMakePackageConfigHelpers)

install(TARGETS ZEMBAssemblyRep ZEMBVelkan ZEMBBase
  EXPORT ZEMBAssemblyRepTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ZEMB)

install(DIRECTORY include/ host/base/include/ host/velkan/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ZEMB
  FILES_MATCHING PATTERN "*.h")

install(EXPORT ZEMBAssemblyRepTargets
  NAMESPACE ZEMB::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZEMBAssemblyRep)

configure_package_config_file(cmake/ZEMBAssemblyRepConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ZEMBAssemblyRepConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZEMBAssemblyRep)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ZEMBAssemblyRepConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/ZEMBAssemblyRepConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/ZEMBAssemblyRepConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZEMBAssemblyRep)
