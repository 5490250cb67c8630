// AES-128 in counter mode for the Java SRTP transform: natives of
// com.rudevud.io.rtp.transform.srtp.OpenSSLWrapper. A cipher handle names a
// slot of the table of live cipher contexts (common/slot_table.h): a
// destroyed or made-up handle finds nothing, and a call that overlaps another
// on the same context is refused. init keys the context once; each process
// call only sets its counter block (aes_ctr.h: OpenSSL's counter-mode
// implementation called directly, or the ECB fallback).
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <new>

#include "aes_ctr.h"
#include "algorithms.h"
#include "in_flight.h"
#include "jni_util.h"
#include "slot_table.h"

namespace {

jboolean Bool(int v) { return v == 1 ? JNI_TRUE : JNI_FALSE; }

rdd::SlotTable<srtp::Aes128Ctr> ciphers;

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL
Java_com_rudevud_io_rtp_transform_srtp_OpenSSLWrapper_OpenSSL_1Init(JNIEnv*, jobject) {
  try {
    // All ciphers and digests plus the error strings, without reading the
    // configuration file. The algorithms in use were fetched at load.
    return Bool(OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                                        OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                                        OPENSSL_INIT_NO_LOAD_CONFIG,
                                    nullptr));
  } catch (...) {
    puts("Exception in init");
    return JNI_FALSE;
  }
}

JNIEXPORT jlong JNICALL
Java_com_rudevud_io_rtp_transform_srtp_OpenSSLWrapper_AES128CTR_1CTX_1create(JNIEnv*, jobject) {
  auto* session = new (std::nothrow) srtp::Aes128Ctr(srtp::Aes128CtrDirect(), srtp::Aes128Ecb());
  if (session == nullptr) return 0;
  const int64_t handle = session->ok() ? ciphers.Insert(session) : 0;
  if (handle == 0) delete session;
  return handle;
}

// Waits for a call running on the context; a second destroy does nothing.
JNIEXPORT void JNICALL
Java_com_rudevud_io_rtp_transform_srtp_OpenSSLWrapper_AES128CTR_1CTX_1destroy(JNIEnv*, jobject,
                                                                              jlong ctx) {
  delete ciphers.Remove(ctx);
}

// Sets the key; encryption direction (counter mode is its own inverse). A
// short key array leaves the Java exception pending and the context as it was.
JNIEXPORT jboolean JNICALL
Java_com_rudevud_io_rtp_transform_srtp_OpenSSLWrapper_AES128CTR_1CTX_1init(JNIEnv* env, jobject,
                                                                           jlong ctx,
                                                                           jbyteArray key) {
  rdd::InFlight<srtp::Aes128Ctr> session(ciphers, ctx, "OpenSSLWrapper.AES128CTR_CTX_init");
  unsigned char k[16];
  if (!session || !rdd::jni::CopyFirst(env, key, k)) return JNI_FALSE;
  return session->SetKey(k) ? JNI_TRUE : JNI_FALSE;
}

// Transforms inOut[offset, offset + len) in place with a key stream started
// from the given counter block; nothing carries over between calls. A context
// without a key refuses.
JNIEXPORT jboolean JNICALL
Java_com_rudevud_io_rtp_transform_srtp_OpenSSLWrapper_AES128CTR_1CTX_1process(
    JNIEnv* env, jobject, jlong ctx, jbyteArray iv, jbyteArray inOut, jint offset, jint len) {
  rdd::InFlight<srtp::Aes128Ctr> session(ciphers, ctx, "OpenSSLWrapper.AES128CTR_CTX_process");
  unsigned char counter[16];
  if (!session || !session->keyed() || !rdd::jni::CopyFirst(env, iv, counter)) return JNI_FALSE;
  if (!rdd::jni::InRange(env, inOut, offset, len)) return JNI_FALSE;

  rdd::jni::PinnedArray data(env, inOut, 0);
  if (!data.ok()) return JNI_FALSE;
  return session->Apply(counter, data.bytes() + offset, static_cast<size_t>(len)) ? JNI_TRUE
                                                                                  : JNI_FALSE;
}

}  // extern "C"
