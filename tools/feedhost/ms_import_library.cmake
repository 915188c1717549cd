# Writes an import library in the Microsoft format for a DLL, from the DLL's own export table, so
# that it lists exactly what the DLL exports.
#   cmake -DDLL=<dll> -DLIB=<output .lib> -DDEF=<the .def file to write> -DMACHINE=<i386:x86-64|i386> -DREADOBJ=<llvm-readobj>
#         -DDLLTOOL=<llvm-dlltool> -P ms_import_library.cmake
execute_process(COMMAND ${READOBJ} --coff-exports ${DLL} OUTPUT_VARIABLE exports
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${READOBJ} could not read the exports of ${DLL}")
endif()
string(REGEX MATCHALL "\n *Name: [A-Za-z_][A-Za-z0-9_]*" names "${exports}")
if(NOT names)
  message(FATAL_ERROR "${DLL} exports nothing")
endif()
get_filename_component(dll_name ${DLL} NAME)
set(def "LIBRARY ${dll_name}\nEXPORTS\n")
foreach(name IN LISTS names)
  string(REGEX REPLACE "\n *Name: " "" name "${name}")
  string(APPEND def "  ${name}\n")
endforeach()
# The functions are __cdecl at both widths: on x86 the Microsoft convention's symbol gets a
# leading underscore that the DLL's name lacks, which llvm-dlltool records (name type noprefix).
file(WRITE ${DEF} "${def}")
execute_process(COMMAND ${DLLTOOL} -m ${MACHINE} -d ${DEF} -l ${LIB} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${DLLTOOL} could not write ${LIB}")
endif()
