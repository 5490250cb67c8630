// HMAC for the Java SRTP transform: natives of
// com.rudevud.io.rtp.transform.srtp.OpenSSLHMAC. An HMAC handle names a slot
// of the table of live HMAC contexts (common/slot_table.h): a destroyed or
// made-up handle finds nothing, and a call that overlaps another on the same
// context is refused. The digest handle is the address of OpenSSL's static
// SHA-1 EVP_MD, as EVP_sha1 returns it; HMAC_Init_ex takes that value (or 0).
//
// The natives keep the contract of OpenSSL's HMAC_Init_ex / HMAC_Update /
// HMAC_Final on SHA-1 (HMAC_Init_ex with a null key starts the next message
// with the key already held) and give its bytes, but hold the key as the
// precomputed inner and outer SHA-1 states of hmac_sha1.h, which saves
// OpenSSL's two digest-context copies per message. SHA1_* is deprecated in
// OpenSSL 3; the build allows deprecated declarations for this file only
// (OPENSSL_SUPPRESS_DEPRECATED).
#include <openssl/evp.h>

#include <cstdint>
#include <new>

#include "address.h"
#include "algorithms.h"
#include "hmac_sha1.h"
#include "in_flight.h"
#include "jni_util.h"
#include "slot_table.h"

namespace {

// An HMAC context: the key's states, whether a key was set (a null-key
// HMAC_Init_ex needs one) and whether a message is under way (update and
// final need one).
struct HmacSession {
  srtp::HmacSha1 hmac;
  bool keyed = false;
  bool ready = false;
};

rdd::SlotTable<HmacSession> hmacs;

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
  auto* session = new (std::nothrow) HmacSession;
  if (session == nullptr) return 0;
  const int64_t handle = hmacs.Insert(session);
  if (handle == 0) delete session;
  return handle;
}

// Waits for a call running on the context; a second destroy does nothing.
JNIEXPORT void JNICALL
Java_com_rudevud_io_rtp_transform_srtp_OpenSSLHMAC_HMAC_1CTX_1destroy(JNIEnv*, jobject,
                                                                      jlong ctx) {
  HmacSession* session = hmacs.Remove(ctx);
  if (session == nullptr) return;
  session->hmac.Clear();
  delete session;
}

// A null key (keyLen ignored) re-initialises for a new message with the key
// and digest already held. With a key, keyLen bytes of it must exist. `md`
// is the SHA-1 handle or 0 (the digest already held); `impl` must be 0.
JNIEXPORT jboolean JNICALL Java_com_rudevud_io_rtp_transform_srtp_OpenSSLHMAC_HMAC_1Init_1ex(
    JNIEnv* env, jobject, jlong ctx, jbyteArray key, jint keyLen, jlong md, jlong impl) {
  rdd::InFlight<HmacSession> session(hmacs, ctx, "OpenSSLHMAC.HMAC_Init_ex");
  if (!session || impl != 0 || (md != 0 && md != Sha1Handle())) return JNI_FALSE;
  // Re-initialising, or keying without naming the digest, needs a key
  // already held.
  if ((key == nullptr || md == 0) && !session->keyed) return JNI_FALSE;
  if (key == nullptr) {
    session->hmac.Start();
    session->ready = true;
    return JNI_TRUE;
  }
  if (!rdd::jni::InRange(env, key, 0, keyLen)) return JNI_FALSE;
  rdd::jni::PinnedArray k(env, key, JNI_ABORT);
  if (!k.ok()) return JNI_FALSE;
  session->hmac.SetKey(k.bytes(), static_cast<size_t>(keyLen));
  session->keyed = true;
  session->ready = true;
  return JNI_TRUE;
}

// Refused until an HMAC_Init_ex succeeded.
JNIEXPORT jboolean JNICALL Java_com_rudevud_io_rtp_transform_srtp_OpenSSLHMAC_HMAC_1Update(
    JNIEnv* env, jobject, jlong ctx, jbyteArray data, jint offset, jint len) {
  rdd::InFlight<HmacSession> session(hmacs, ctx, "OpenSSLHMAC.HMAC_Update");
  if (!session || !session->ready || !rdd::jni::InRange(env, data, offset, len)) return JNI_FALSE;

  rdd::jni::PinnedArray bytes(env, data, JNI_ABORT);
  if (!bytes.ok()) return JNI_FALSE;
  session->hmac.Update(bytes.bytes() + offset, static_cast<size_t>(len));
  return JNI_TRUE;
}

// Writes the whole digest at md[offset]; `len` does not limit it, but the
// digest must fit in the array from `offset`. Returns the digest length or
// -1 (also until an HMAC_Init_ex succeeded).
JNIEXPORT jint JNICALL Java_com_rudevud_io_rtp_transform_srtp_OpenSSLHMAC_HMAC_1Final(
    JNIEnv* env, jobject, jlong ctx, jbyteArray md, jint offset, jint len) {
  rdd::InFlight<HmacSession> session(hmacs, ctx, "OpenSSLHMAC.HMAC_Final");
  if (!session || !session->ready || md == nullptr || offset < 0 || len < 0) return -1;
  const int64_t size = env->GetArrayLength(md);
  constexpr int kDigest = srtp::HmacSha1::kDigestSize;
  if (int64_t{offset} + len > size || int64_t{offset} + kDigest > size) return -1;
  unsigned char digest[kDigest];
  session->hmac.Final(digest);
  env->SetByteArrayRegion(md, offset, kDigest, reinterpret_cast<const jbyte*>(digest));
  return kDigest;
}

}  // extern "C"
