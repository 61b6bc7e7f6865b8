# vcheck from the unzipped Windows release: find_package(vcheck CONFIG), with
# CMAKE_PREFIX_PATH at the archive's top folder or vcheck_DIR at this one,
# gives vcheck::vcheck, the DLL of the consuming project's architecture.
get_filename_component(_vcheck_top "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_vcheck_arch x64)
else()
  set(_vcheck_arch x86)
endif()
if(NOT TARGET vcheck::vcheck)
  add_library(vcheck::vcheck SHARED IMPORTED)
  set_target_properties(vcheck::vcheck PROPERTIES
    IMPORTED_LOCATION "${_vcheck_top}/${_vcheck_arch}/vcheck.dll"
    IMPORTED_IMPLIB "${_vcheck_top}/${_vcheck_arch}/vcheck.lib"
    INTERFACE_INCLUDE_DIRECTORIES "${_vcheck_top}/include")
endif()
unset(_vcheck_top)
unset(_vcheck_arch)
