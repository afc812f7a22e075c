# ferrova_embed(TARGET SYMBOL FILE): compiles FILE's bytes into TARGET as
# ferrova::embedded::SYMBOL (a NUL follows the bytes; SYMBOL_size excludes
# it), declared in the generated header "FOLDER/embedded_SYMBOL.h", FOLDER
# being the calling folder's path below src/. TARGET's users find the header
# like any other of that folder.
function(ferrova_embed target symbol input)
  get_filename_component(input_abs "${input}" ABSOLUTE)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/src"
       "${CMAKE_CURRENT_SOURCE_DIR}")
  # One include root per folder, so that its headers reach only the users
  # of its library.
  set(generated "${PROJECT_BINARY_DIR}/generated/${folder}")
  set(source "${generated}/${folder}/embedded_${symbol}.cc")
  set(header "${generated}/${folder}/embedded_${symbol}.h")
  add_custom_command(
    OUTPUT "${source}" "${header}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input_abs} -DSOURCE=${source}
            -DHEADER=${header} -DFOLDER=${folder} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS "${input_abs}" ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    COMMENT "Embedding ${input}"
    VERBATIM)
  # The rule above belongs to this directory; a target made in another one
  # needs a target here to drive it.
  add_custom_target(${target}_embed_${symbol} DEPENDS "${source}" "${header}")
  add_dependencies(${target} ${target}_embed_${symbol})
  target_sources(${target} PRIVATE "${source}")
  target_include_directories(${target} PUBLIC "${generated}")
endfunction()
