// What the SRTP natives share: AES-128 (OpenSSL's counter-mode implementation
// for the direct path of aes_ctr.h, ECB for its fallback) and SHA-1, fetched
// from OpenSSL once when the JVM loads the library.
#pragma once

#include <openssl/evp.h>

namespace srtp {

struct CtrFunctions;  // aes_ctr.h

// Initialises OpenSSL and fetches the algorithms; false when AES-128-ECB or
// SHA-1 cannot be had. Once, before anything below is used.
bool LoadAlgorithms();

// Non-null once LoadAlgorithms() succeeded.
const EVP_CIPHER* Aes128Ecb();
const EVP_MD* Sha1();

// The counter-mode functions for Aes128Ctr's direct path; null when the load
// did not find them all or they failed the known-answer check (the natives
// then use the ECB fallback).
const CtrFunctions* Aes128CtrDirect();

}  // namespace srtp
