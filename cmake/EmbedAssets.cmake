# tavra_embed_assets(NAME <target> FUNCTION <name> BASE_DIR <dir> FILES <paths...>)
# A static library holding the files, each compressed with Brotli at build time, as a table
# returned by tavra::desktop::<name>() (declared in the generated <name>.hpp). The request path
# of a file is "/" followed by its path below BASE_DIR; its Content-Type comes from its extension.
set(TAVRA_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_assets_table.cmake)

function(tavra_embed_assets)
  cmake_parse_arguments(E "" "NAME;FUNCTION;BASE_DIR" "FILES" ${ARGN})
  find_program(TAVRA_BROTLI brotli REQUIRED)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${E_NAME}_generated)
  set(compressed)
  set(sources)
  foreach(file ${E_FILES})
    set(source ${E_BASE_DIR}/${file})
    set(packed ${out_dir}/${file}.br)
    get_filename_component(packed_dir ${packed} DIRECTORY)
    add_custom_command(
      OUTPUT ${packed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${packed_dir}
      COMMAND ${TAVRA_BROTLI} --force --quality=11 --output=${packed} ${source}
      DEPENDS ${source}
      COMMENT "Compressing ${file}"
      VERBATIM)
    list(APPEND compressed ${packed})
    list(APPEND sources ${source})
  endforeach()
  string(REPLACE ";" "|" file_list "${E_FILES}")
  add_custom_command(
    OUTPUT ${out_dir}/${E_FUNCTION}.cpp ${out_dir}/${E_FUNCTION}.hpp
    COMMAND ${CMAKE_COMMAND} -DOUT_DIR=${out_dir} -DFUNCTION=${E_FUNCTION} -DBASE_DIR=${E_BASE_DIR}
            "-DFILES=${file_list}" -P ${TAVRA_EMBED_SCRIPT}
    DEPENDS ${compressed} ${sources} ${TAVRA_EMBED_SCRIPT}
    COMMENT "Embedding ${E_NAME}"
    VERBATIM)
  add_library(${E_NAME} STATIC ${out_dir}/${E_FUNCTION}.cpp)
  target_include_directories(${E_NAME} PUBLIC ${out_dir})
  target_link_libraries(${E_NAME} PUBLIC tavra_desktop_assets)
endfunction()
