# Packs the 32-bit and 64-bit Windows builds into one ZIP for installer
# authors, then checks what the archive holds. Run with cmake -P, giving
# -DWIN32_BUILD=<dir> -DWIN64_BUILD=<dir> -DOUTPUT_DIR=<dir>.
get_filename_component(source ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
file(STRINGS ${WIN32_BUILD}/CMakeCache.txt version REGEX "^CMAKE_PROJECT_VERSION:")
string(REGEX REPLACE ".*=" "" version "${version}")
set(name vcheck-${version}-windows)
set(stage ${OUTPUT_DIR}/${name})
file(REMOVE_RECURSE ${stage})
foreach(arch x86 x64)
  set(build ${WIN32_BUILD})
  if(arch STREQUAL "x64")
    set(build ${WIN64_BUILD})
  endif()
  file(COPY ${build}/vcheck.dll ${build}/vcheck.lib ${build}/vcheck.def DESTINATION ${stage}/${arch})
endforeach()
file(COPY ${source}/include/vcheck.h DESTINATION ${stage}/include)
configure_file(${source}/packaging/windows-readme.txt ${stage}/README.txt COPYONLY)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${name}.zip --format=zip ${name}
                WORKING_DIRECTORY ${OUTPUT_DIR} COMMAND_ERROR_IS_FATAL ANY)

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${name}.zip WORKING_DIRECTORY ${OUTPUT_DIR}
                OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
foreach(file README.txt include/vcheck.h x86/vcheck.dll x86/vcheck.lib x86/vcheck.def
             x64/vcheck.dll x64/vcheck.lib x64/vcheck.def)
  if(NOT listing MATCHES "${name}/${file}\n")
    message(FATAL_ERROR "${name}.zip lacks ${file}")
  endif()
endforeach()
message(STATUS "${OUTPUT_DIR}/${name}.zip holds the DLLs, import libraries, .def files, header and README")
