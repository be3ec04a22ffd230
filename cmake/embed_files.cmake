# cmake -DOUTPUT=file.cpp -DNAMESPACE=ns -DFUNCTION=name -DHEADER=dir/header.hpp -P embed_files.cmake a.json b.json ...
# Writes a source file whose function returns every input file as (file name, bytes), in name
# order, so the program reads nothing from disk at run time.
set(inputs "")
math(EXPR last "${CMAKE_ARGC} - 1")
set(take OFF)
foreach(i RANGE ${last})
  if(take)
    list(APPEND inputs "${CMAKE_ARGV${i}}")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(take ON)
  endif()
endforeach()
list(SORT inputs)

set(arrays "")
set(entries "")
set(n 0)
foreach(input ${inputs})
  get_filename_component(name "${input}" NAME)
  file(READ "${input}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
  # A final 0 keeps empty files a valid array; it is not part of the bytes.
  string(APPEND arrays "constexpr unsigned char file${n}[] = {\n    ${bytes}0};\n")
  string(APPEND entries "      {\"${name}\", {reinterpret_cast<const char*>(file${n}), sizeof file${n} - 1}},\n")
  math(EXPR n "${n} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated from the files it names; do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {
${arrays}}  // namespace

std::vector<platform::TranslationFile> ${FUNCTION}() {
  return {
${entries}  };
}

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
