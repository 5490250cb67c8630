// HMAC for the Java SRTP transform: natives of
// com.rudevud.io.rtp.transform.srtp.OpenSSLHMAC. An HMAC handle names a slot
// of the table of live HMAC contexts (bridge/slot_table.h): a destroyed or
// made-up handle finds nothing, and a call that overlaps another on the same
// context is refused. The digest handle is the address of OpenSSL's static
// SHA-1 EVP_MD, as EVP_sha1 returns it; HMAC_Init_ex takes that value (or 0)
// and uses the SHA-1 fetched at load in its place.
//
// HMAC_* is deprecated in OpenSSL 3 but still complete; it gives exactly the
// behaviour Java relies on (HMAC_Init_ex with a null key starts the next
// message with the key already held). The build allows deprecated
// declarations for this file only (OPENSSL_SUPPRESS_DEPRECATED).
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <new>

#include "algorithms.h"
#include "bridge/in_flight.h"
#include "bridge/slot_table.h"
#include "srtp_jni.h"

namespace {

rdd::SlotTable<srtp::HmacSession> hmacs;

jlong Sha1Handle() { return rdd::ToHandle(EVP_sha1()); }

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_rudevud_io_rtp_transform_srtp_OpenSSLHMAC_EVP_1sha1(JNIEnv*,
                                                                                      jobject) {
  return Sha1Handle();
}

// 20 for the SHA-1 handle; -1 for any other value.
JNIEXPORT jint JNICALL
Java_com_rudevud_io_rtp_transform_srtp_OpenSSLHMAC_EVP_1MD_1size(JNIEnv*, jobject, jlong md) {
  return md != 0 && md == Sha1Handle() ? EVP_MD_get_size(srtp::Sha1()) : -1;
}

JNIEXPORT jlong JNICALL
Java_com_rudevud_io_rtp_transform_srtp_OpenSSLHMAC_HMAC_1CTX_1create(JNIEnv*, jobject) {
  auto* session = new (std::nothrow) srtp::HmacSession;
  if (session == nullptr) return 0;
  session->ctx = HMAC_CTX_new();
  const int64_t handle = session->ctx != nullptr ? hmacs.Insert(session) : 0;
  if (handle == 0) {
    HMAC_CTX_free(session->ctx);
    delete session;
  }
  return handle;
}

// Waits for a call running on the context; a second destroy does nothing.
JNIEXPORT void JNICALL
Java_com_rudevud_io_rtp_transform_srtp_OpenSSLHMAC_HMAC_1CTX_1destroy(JNIEnv*, jobject,
                                                                      jlong ctx) {
  srtp::HmacSession* session = hmacs.Remove(ctx);
  if (session == nullptr) return;
  HMAC_CTX_free(session->ctx);
  delete session;
}

// A null key (keyLen ignored) re-initialises for a new message with the key
// and digest already held. With a key, keyLen bytes of it must exist. `md`
// is the SHA-1 handle or 0 (the digest already held); `impl` must be 0.
JNIEXPORT jboolean JNICALL Java_com_rudevud_io_rtp_transform_srtp_OpenSSLHMAC_HMAC_1Init_1ex(
    JNIEnv* env, jobject, jlong ctx, jbyteArray key, jint keyLen, jlong md, jlong impl) {
  rdd::InFlight<srtp::HmacSession> session(hmacs, ctx, "OpenSSLHMAC.HMAC_Init_ex");
  if (!session || impl != 0 || (md != 0 && md != Sha1Handle())) return JNI_FALSE;
  if (key != nullptr && !srtp::InRange(env, key, 0, keyLen)) return JNI_FALSE;
  // Re-initialising needs a key already held.
  if (key == nullptr && !session->keyed) return JNI_FALSE;

  rdd::jni::PinnedArray k(env, key, JNI_ABORT);
  if (key != nullptr && !k.ok()) return JNI_FALSE;
  session->ready = HMAC_Init_ex(session->ctx, k.bytes(), keyLen,
                                md != 0 ? srtp::Sha1() : nullptr, nullptr) == 1;
  if (key != nullptr) session->keyed = session->ready;
  return session->ready ? JNI_TRUE : JNI_FALSE;
}

// Refused, without calling OpenSSL, until an HMAC_Init_ex succeeded.
JNIEXPORT jboolean JNICALL Java_com_rudevud_io_rtp_transform_srtp_OpenSSLHMAC_HMAC_1Update(
    JNIEnv* env, jobject, jlong ctx, jbyteArray data, jint offset, jint len) {
  rdd::InFlight<srtp::HmacSession> session(hmacs, ctx, "OpenSSLHMAC.HMAC_Update");
  if (!session || !session->ready || !srtp::InRange(env, data, offset, len)) return JNI_FALSE;

  rdd::jni::PinnedArray bytes(env, data, JNI_ABORT);
  if (!bytes.ok()) return JNI_FALSE;
  session->ready = HMAC_Update(session->ctx, bytes.bytes() + offset, static_cast<size_t>(len)) == 1;
  return session->ready ? JNI_TRUE : JNI_FALSE;
}

// Writes the whole digest at md[offset]; `len` does not limit it, but the
// digest must fit in the array from `offset`. Returns the digest length or
// -1 (also, without calling OpenSSL, until an HMAC_Init_ex succeeded).
JNIEXPORT jint JNICALL Java_com_rudevud_io_rtp_transform_srtp_OpenSSLHMAC_HMAC_1Final(
    JNIEnv* env, jobject, jlong ctx, jbyteArray md, jint offset, jint len) {
  rdd::InFlight<srtp::HmacSession> session(hmacs, ctx, "OpenSSLHMAC.HMAC_Final");
  if (!session || !session->ready || !srtp::InRange(env, md, offset, len)) return -1;
  HMAC_CTX* hmac = session->ctx;
  const size_t digest = HMAC_size(hmac);
  if (digest == 0 || !srtp::InRange(env, md, offset, static_cast<jint>(digest))) return -1;

  rdd::jni::PinnedArray out(env, md, 0);
  if (!out.ok()) return -1;
  unsigned int length = static_cast<unsigned int>(len);
  if (HMAC_Final(hmac, out.bytes() + offset, &length) != 1) {
    session->ready = false;
    return -1;
  }
  return static_cast<jint>(length);
}

}  // extern "C"
