// Library load of srtp-crypto: the algorithms are fetched here, once. If
// AES-128-ECB or SHA-1 cannot be had, the load fails and Java gets
// UnsatisfiedLinkError from System.loadLibrary.
#include <jni.h>

#include <cstdio>

#include "algorithms.h"

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) {
  if (!srtp::LoadAlgorithms()) {
    puts("srtp-crypto: OpenSSL could not provide AES-128 and SHA-1; library not loaded");
    fflush(stdout);
    return JNI_ERR;
  }
  return JNI_VERSION_1_8;
}
