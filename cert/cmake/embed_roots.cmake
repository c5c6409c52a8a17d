# Writes the C++ source of the two built-in roots of tamrix-cert.
#   cmake -DROOT1=<root 1, PEM> -DROOT2=<root 2, DER> -DOUT=<file.cc> -P embed_roots.cmake
foreach(var ROOT1 ROOT2 OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_roots.cmake needs -D${var}=...")
  endif()
endforeach()

file(READ "${ROOT1}" root1_text)
if(NOT root1_text MATCHES "^-----BEGIN CERTIFICATE-----")
  message(FATAL_ERROR "${ROOT1}: root 1 must be one PEM certificate")
endif()
file(READ "${ROOT2}" root2_head LIMIT 1 HEX)
if(NOT root2_head STREQUAL "30")
  message(FATAL_ERROR "${ROOT2}: root 2 must be one DER certificate")
endif()

function(bytes_of file out_bytes out_count)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR count "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # 16 bytes to a line.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
  set(${out_bytes} "${bytes}" PARENT_SCOPE)
  set(${out_count} ${count} PARENT_SCOPE)
endfunction()

bytes_of("${ROOT1}" root1_bytes root1_count)
bytes_of("${ROOT2}" root2_bytes root2_count)

set(text "// Generated from ${ROOT1} and ${ROOT2}; do not edit.
#include \"builtin_roots.h\"

const uint8_t CERT_ROOT1_PEM[] = {
    ${root1_bytes}
};
const uint32_t CERT_ROOT1_PEM_LEN = ${root1_count};

const uint8_t CERT_ROOT2_DER[] = {
    ${root2_bytes}
};
const uint32_t CERT_ROOT2_DER_LEN = ${root2_count};
")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
