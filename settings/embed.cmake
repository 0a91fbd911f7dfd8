# Writes a C++ source that holds the bytes of one file as a char array.
# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<symbol> -P embed.cmake
# defines `const char NAME[]` (NUL-terminated) and `const size_t NAMELength`.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR byteCount "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.new"
  "// Generated from ${INPUT} at build time; do not edit.\n"
  "#include <cstddef>\n"
  "extern const char ${NAME}[];\n"
  "extern const size_t ${NAME}Length;\n"
  "const char ${NAME}[] = {\n${bytes}'\\0'};\n"
  "const size_t ${NAME}Length = ${byteCount};\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
