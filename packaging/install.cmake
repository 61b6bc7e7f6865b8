# cmake --install: the header and its version, the library, a CMake package
# and vcheck.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VCHECK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vcheck)
set(VCHECK_LIBRARIES vcheck)
if(WIN32)
  # vcheckw.dll, v_check_w on UTF-16 names, comes as vcheck::vcheckw.
  list(APPEND VCHECK_LIBRARIES vcheckw)
endif()
install(TARGETS ${VCHECK_LIBRARIES} EXPORT vcheckTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/vcheck.h ${VCHECK_GENERATED_INCLUDE}/vcheck_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  list(TRANSFORM VCHECK_LIBRARIES PREPEND ${PROJECT_BINARY_DIR}/ OUTPUT_VARIABLE VCHECK_DEFS)
  list(TRANSFORM VCHECK_DEFS APPEND .def)
  install(FILES ${VCHECK_DEFS} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(EXPORT vcheckTargets NAMESPACE vcheck:: DESTINATION ${VCHECK_CMAKE_DIR})

configure_package_config_file(packaging/vcheckConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vcheckConfig.cmake INSTALL_DESTINATION ${VCHECK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vcheckConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vcheckConfig.cmake ${PROJECT_BINARY_DIR}/vcheckConfigVersion.cmake
  DESTINATION ${VCHECK_CMAKE_DIR})

# Found relative to the .pc file itself, so the installed tree can be moved.
file(RELATIVE_PATH VCHECK_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
  ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VCHECK_PC_TO_PREFIX "${VCHECK_PC_TO_PREFIX}")
configure_file(packaging/vcheck.pc.in ${PROJECT_BINARY_DIR}/vcheck.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vcheck.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
