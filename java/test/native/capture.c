/* Test-only natives: redirect file descriptors 1 and 2 to temporary files so
 * that tests can read what the libraries print with printf/puts/fprintf. The
 * C streams are flushed on both edges, so buffered lines land in the capture. */
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int saved_fd[3] = {-1, -1, -1};
static FILE* capture_file[3] = {NULL, NULL, NULL};

JNIEXPORT jboolean JNICALL Java_com_rudevud_testsupport_NativeOutput_begin(JNIEnv* env, jclass cls) {
  (void)env;
  (void)cls;
  fflush(stdout);
  fflush(stderr);
  for (int fd = 1; fd <= 2; ++fd) {
    if (saved_fd[fd] >= 0) return JNI_FALSE;
    capture_file[fd] = tmpfile();
    if (capture_file[fd] == NULL) return JNI_FALSE;
    saved_fd[fd] = dup(fd);
    dup2(fileno(capture_file[fd]), fd);
  }
  return JNI_TRUE;
}

static jstring restore(JNIEnv* env, int fd) {
  if (saved_fd[fd] < 0) return (*env)->NewStringUTF(env, "");
  dup2(saved_fd[fd], fd);
  close(saved_fd[fd]);
  saved_fd[fd] = -1;
  FILE* f = capture_file[fd];
  capture_file[fd] = NULL;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  if (size < 0) size = 0;
  rewind(f);
  char* text = malloc((size_t)size + 1);
  size_t got = text ? fread(text, 1, (size_t)size, f) : 0;
  fclose(f);
  if (text == NULL) return (*env)->NewStringUTF(env, "");
  text[got] = '\0';
  jstring s = (*env)->NewStringUTF(env, text);
  free(text);
  return s;
}

/* Returns {stdout, stderr} as printed since begin(). */
JNIEXPORT jobjectArray JNICALL Java_com_rudevud_testsupport_NativeOutput_end(JNIEnv* env, jclass cls) {
  (void)cls;
  fflush(stdout);
  fflush(stderr);
  jclass string_class = (*env)->FindClass(env, "java/lang/String");
  jobjectArray result = (*env)->NewObjectArray(env, 2, string_class, NULL);
  for (int fd = 1; fd <= 2; ++fd) {
    jstring s = restore(env, fd);
    (*env)->SetObjectArrayElement(env, result, fd - 1, s);
    (*env)->DeleteLocalRef(env, s);
  }
  return result;
}
