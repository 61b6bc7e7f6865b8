# Fails unless LIBRARY defines and exports EXPECTED alone (names in order,
# split by commas); for a DLL (KIND pe), also unless it imports from system
# DLLs only. Run with cmake -P, giving -DLIBRARY=... -DEXPECTED=<names>
# -DKIND=elf|pe -DTOOL=<nm or objdump>.
string(REPLACE "," ";" EXPECTED "${EXPECTED}")
if(KIND STREQUAL "pe")
  execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)*" table "${dump}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" exports "${table}")
  list(TRANSFORM exports REPLACE "^\\[ *[0-9]+\\] " "")
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" import "${import}")
    string(TOLOWER "${import}" import)
    if(NOT import MATCHES "^(kernel32|advapi32|msvcrt|ntdll)\\.dll$")
      message(FATAL_ERROR "imports a DLL that Windows does not ship: ${import}")
    endif()
  endforeach()
  message(STATUS "imports: ${imports}")
else()
  execute_process(COMMAND ${TOOL} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE dump
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL " [A-Za-z] [^\n]+" exports "${dump}")
  list(TRANSFORM exports REPLACE "^ [A-Za-z] " "")
endif()
if(NOT "${exports}" STREQUAL "${EXPECTED}")
  message(FATAL_ERROR "expected ${EXPECTED} alone, found: ${exports}")
endif()
message(STATUS "exports: ${exports}")
