// The interface of a processing module: a shared library that the
// AVCProcessor pipeline opens at run time (AVCProcessor.loadLibrary) to
// inspect or change each decoded picture before it is encoded again.
//
// A module exports three C functions under exactly these names:
//
//   unsigned int GetGuid(void);                 the module's GUID (not 0)
//   ModuleProcessor* CreateVideoProcessor(void); a new processor object
//   void DestroyVideoProcessor(ModuleProcessor*); destroys such an object
//
// and implements ModuleProcessor below. The host calls the virtual functions
// through the object's table, so the order of the declarations is part of the
// binary interface: never reorder them or add virtual functions in between.
// A processor object is destroyed either by DestroyVideoProcessor (when the
// pipeline is closed) or by the host calling `delete` through the virtual
// destructor (when another processor replaces it): both must work, so
// DestroyVideoProcessor should simply `delete` the object.
//
// All calls for one object come from one thread at a time. Pictures arrive as
// I420: `height` rows of `width` luma bytes, then two chroma planes of
// (width / 2) x (height / 2) bytes each, without row padding;
// size = width * height * 3 / 2.
#pragma once

#if defined(_WIN32)
#define RDD_MODULE_EXPORT __declspec(dllexport)
#else
#define RDD_MODULE_EXPORT __attribute__((visibility("default")))
#endif

class ModuleProcessor {
 public:
  virtual ~ModuleProcessor() {}

  // The GUID of the module that made this object (the value of GetGuid).
  virtual unsigned int getGuid() = 0;

  // Called once, before the first picture, with the picture size and the four
  // option bytes the pipeline was opened with. The result is ignored. Not
  // called in pass-through mode (option 0 equal to 1) or when the processor
  // is attached after the first picture.
  virtual int open(unsigned short width, unsigned short height, unsigned char* option0,
                   unsigned char* option1, unsigned char* option2, unsigned char* option3) = 0;

  // The picture size changed; later pictures have the new size. The result
  // is ignored.
  virtual int reinit(unsigned short width, unsigned short height) = 0;

  // A setting from the Java side (AVCProcessor.apply); the result is handed
  // back to Java unchanged.
  virtual int apply(const char* key, const char* value) = 0;

  // One unit of work, changed in place: a decoded I420 picture of `size`
  // bytes, or in pass-through mode the compressed access unit itself.
  // `*timestamp` (milliseconds) may be changed. For a picture, 0 drops it and
  // any other value has it encoded; in pass-through mode the result is
  // ignored.
  virtual int process(unsigned char* data, int size, unsigned int* timestamp) = 0;

  // The object is about to be destroyed or detached; release what open made.
  virtual void close() = 0;
};

// The three entry points, as the host resolves and calls them.
typedef unsigned int (*GetGuidFunction)(void);
typedef ModuleProcessor* (*CreateVideoProcessorFunction)(void);
typedef void (*DestroyVideoProcessorFunction)(ModuleProcessor* processor);

extern "C" {
RDD_MODULE_EXPORT unsigned int GetGuid(void);
RDD_MODULE_EXPORT ModuleProcessor* CreateVideoProcessor(void);
RDD_MODULE_EXPORT void DestroyVideoProcessor(ModuleProcessor* processor);
}
