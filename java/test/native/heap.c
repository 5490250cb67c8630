/* Test-only natives: what the C allocator holds, to tell memory the process
 * still uses from memory the allocator keeps after it was freed. */
#include <jni.h>
#include <malloc.h>

/* Bytes handed out by malloc and not yet freed (heap and mmap chunks). */
JNIEXPORT jlong JNICALL Java_com_rudevud_testsupport_NativeHeap_inUse(JNIEnv* env, jclass cls) {
  (void)env;
  (void)cls;
  struct mallinfo2 info = mallinfo2();
  return (jlong)(info.uordblks + info.hblkhd);
}
