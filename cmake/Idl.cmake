# add_idl(<name> <file.idl> [OUTPUT_DIRECTORY <dir>] [IMPORTS <dir>...] [DEPENDS <tlb>...]):
# compiles an IDL file with widl into <name>.h, <name>_i.c and <name>.tlb in the output
# directory (the binary directory of the caller unless given). Each IMPORTS directory is
# searched for imported IDL files and for the libraries they import.
find_program(WIDL_EXECUTABLE NAMES i686-w64-mingw32-widl widl REQUIRED)
set(WINE_IDL_DIR /usr/include/wine/wine/windows)
set(WINE_TLB_DIR /usr/lib/i386-linux-gnu/wine/i386-windows)

function(add_idl name idl)
  cmake_parse_arguments(ARG "" "OUTPUT_DIRECTORY" "IMPORTS;DEPENDS" ${ARGN})
  set(import_options)
  foreach(dir ${ARG_IMPORTS})
    list(APPEND import_options -I${dir} -L${dir})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR})
  if(ARG_OUTPUT_DIRECTORY)
    set(out ${ARG_OUTPUT_DIRECTORY})
    file(MAKE_DIRECTORY ${out})
  endif()
  get_filename_component(idl_abs ${idl} ABSOLUTE)
  add_custom_command(
    OUTPUT ${out}/${name}.h ${out}/${name}_i.c ${out}/${name}.tlb
    COMMAND ${WIDL_EXECUTABLE} -m32 -I${WINE_IDL_DIR} -I${CMAKE_CURRENT_SOURCE_DIR}
            -I${out} -L${WINE_TLB_DIR} -L${out} ${import_options}
            -h -H ${out}/${name}.h -u -U ${out}/${name}_i.c -t -T ${out}/${name}.tlb
            ${idl_abs}
    DEPENDS ${idl_abs} ${ARG_DEPENDS}
    COMMENT "widl ${name}.idl"
    VERBATIM)
endfunction()
