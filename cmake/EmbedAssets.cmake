# Turns text files into C++ string constants: tideloom_embed_assets(target name file [name file ...])
# gives a header generated/embedded/<name>.h declaring `inline constexpr std::string_view <name>`.
function(tideloom_embed_assets target)
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name file)
    set(input ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded/${name}.h)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAME=${name}
              -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/EmbedFile.cmake
      DEPENDS ${input} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/EmbedFile.cmake
      COMMENT "Embedding ${file}")
    target_sources(${target} PRIVATE ${output})
  endwhile()
endfunction()
