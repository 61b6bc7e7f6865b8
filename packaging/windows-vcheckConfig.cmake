# vcheck from the unzipped Windows release: find_package(vcheck CONFIG), with
# CMAKE_PREFIX_PATH at the archive's top folder or vcheck_DIR at this one,
# gives vcheck::vcheck and vcheck::vcheckw (v_check_w, on UTF-16 folder
# names), the DLLs of the consuming project's architecture.
get_filename_component(_vcheck_top "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_vcheck_arch x64)
else()
  set(_vcheck_arch x86)
endif()
foreach(_vcheck_dll vcheck vcheckw)
  if(NOT TARGET vcheck::${_vcheck_dll})
    add_library(vcheck::${_vcheck_dll} SHARED IMPORTED)
    set_target_properties(vcheck::${_vcheck_dll} PROPERTIES
      IMPORTED_LOCATION "${_vcheck_top}/${_vcheck_arch}/${_vcheck_dll}.dll"
      IMPORTED_IMPLIB "${_vcheck_top}/${_vcheck_arch}/${_vcheck_dll}.lib"
      INTERFACE_INCLUDE_DIRECTORIES "${_vcheck_top}/include")
  endif()
endforeach()
unset(_vcheck_dll)
unset(_vcheck_top)
unset(_vcheck_arch)
