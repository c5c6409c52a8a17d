// The two trust anchors built into tamrix-cert. Root 1 (PEM) anchors the
// first local CRL file, root 2 (DER) the second; both anchor verification.
// The bytes are embedded at build time from the files the CMake settings
// TAMRIX_CERT_ROOT1_PEM and TAMRIX_CERT_ROOT2_DER name.
#pragma once

#include <cstdint>

extern const uint8_t CERT_ROOT1_PEM[];
extern const uint32_t CERT_ROOT1_PEM_LEN;
extern const uint8_t CERT_ROOT2_DER[];
extern const uint32_t CERT_ROOT2_DER_LEN;
