// Natives of com.rudevud.media.NativeLibraries.
#include <jni.h>

#include "jni_util.h"
#include "openh264/search.h"

extern "C" {

// com.rudevud.media.NativeLibraries.configureOpenH264(String path, boolean trySystem)
JNIEXPORT void JNICALL Java_com_rudevud_media_NativeLibraries_configureOpenH264(JNIEnv* env, jclass,
                                                                                jstring path,
                                                                                jboolean trySystem) {
  rdd::jni::GuardedVoid([&] {
    rdd::jni::Utf p(env, path);
    rdd::openh264::SetFallbacks(p.c_str(), trySystem == JNI_TRUE);
  });
}

}  // extern "C"
