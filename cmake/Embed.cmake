# ferrova_embed(TARGET SYMBOL FILE): compiles FILE's bytes into TARGET as
# ferrova::embedded::SYMBOL (a NUL follows the bytes; SYMBOL_size excludes it).
function(ferrova_embed target symbol input)
  get_filename_component(input_abs "${input}" ABSOLUTE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cc")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input_abs} -DOUTPUT=${output}
            -DSYMBOL=${symbol} -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS "${input_abs}" ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    COMMENT "Embedding ${input}"
    VERBATIM)
  # The rule above belongs to this directory; a target made in another one
  # needs a target here to drive it.
  add_custom_target(${target}_embed_${symbol} DEPENDS "${output}")
  add_dependencies(${target} ${target}_embed_${symbol})
  target_sources(${target} PRIVATE "${output}")
endfunction()
