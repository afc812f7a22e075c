# Turns one file into a C++ source holding its bytes and a header declaring
# them:
#   cmake -DINPUT=file -DSOURCE=out.cc -DHEADER=out.h -DFOLDER=folder
#         -DSYMBOL=name -P embed_file.cmake
# Both use namespace ferrova::embedded: `extern const unsigned char name[]`
# (the bytes and a NUL) and `extern const std::size_t name_size` (without
# the NUL).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
get_filename_component(input_name "${INPUT}" NAME)
string(MAKE_C_IDENTIFIER "FERROVA_${FOLDER}_EMBEDDED_${SYMBOL}_H_" guard)
string(TOUPPER "${guard}" guard)

# Written only when different, so that a rerun rebuilds nothing.
function(write_if_different path text)
  file(WRITE "${path}.tmp" "${text}")
  file(COPY_FILE "${path}.tmp" "${path}" ONLY_IF_DIFFERENT)
  file(REMOVE "${path}.tmp")
endfunction()

string(CONCAT header_text
  "// Generated from ${input_name}; do not edit.\n"
  "#ifndef ${guard}\n"
  "#define ${guard}\n"
  "\n"
  "#include <cstddef>\n"
  "\n"
  "namespace ferrova::embedded {\n"
  "\n"
  "// The bytes of ${input_name}, compiled into the program, and a NUL after\n"
  "// them that ${SYMBOL}_size does not count. Static storage.\n"
  "extern const unsigned char ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL}_size;\n"
  "\n"
  "}  // namespace ferrova::embedded\n"
  "\n"
  "#endif  // ${guard}\n")
write_if_different("${HEADER}" "${header_text}")
string(CONCAT source_text
  "// Generated from ${input_name}; do not edit.\n"
  "#include \"${FOLDER}/embedded_${SYMBOL}.h\"\n"
  "\n"
  "namespace ferrova::embedded {\n"
  "extern const unsigned char ${SYMBOL}[] = {\n${bytes}0x00};\n"
  "extern const std::size_t ${SYMBOL}_size = ${size};\n"
  "}  // namespace ferrova::embedded\n")
write_if_different("${SOURCE}" "${source_text}")
