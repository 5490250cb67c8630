package com.rudevud.media.api;

import com.rudevud.media.transform.codec.AVCProcessor;
import java.nio.file.Path;
import java.util.concurrent.locks.ReadWriteLock;
import java.util.concurrent.locks.ReentrantReadWriteLock;

/**
 * A processing module: a shared library that a {@link Pipeline} hands its
 * decoded pictures to. A module stays loaded until the native library is
 * unloaded; loading the same file again gives the same module.
 *
 * <p>Example:
 * <pre>{@code
 * ProcessingModule filter = ProcessingModule.load(Path.of("build/modules/libpicture_filter.so"));
 * System.out.println("module " + Integer.toUnsignedString(filter.guid()));
 * }</pre>
 */
public final class ProcessingModule {
  /** Loading a module must not overlap any pipeline call: pipelines hold the read side. */
  static final ReadWriteLock LOADING = new ReentrantReadWriteLock();
  static final AVCProcessor NATIVE = new AVCProcessor();

  private final int guid;
  private final Path path;

  private ProcessingModule(int guid, Path path) {
    this.guid = guid;
    this.path = path;
  }

  /**
   * Loads a module library (at most 256 per process).
   *
   * @param library the shared library
   * @return the module
   * @throws CodecException when the library could not be loaded or is no
   *     module
   */
  public static ProcessingModule load(Path library) {
    Checks.notNull("library", library);
    String p = library.toAbsolutePath().toString();
    int guid;
    LOADING.writeLock().lock();
    try {
      guid = NATIVE.loadLibrary(p);
    } finally {
      LOADING.writeLock().unlock();
    }
    if (guid == 0) throw new CodecException("not loaded as a processing module: " + p);
    return new ProcessingModule(guid, library);
  }

  /**
   * The module's GUID, a nonzero 32-bit value (read it unsigned).
   *
   * @return the GUID
   */
  public int guid() {
    return guid;
  }

  /**
   * Where the module was loaded from.
   *
   * @return the library's path
   */
  public Path path() {
    return path;
  }

  @Override
  public String toString() {
    return "ProcessingModule " + Integer.toUnsignedString(guid) + " (" + path + ")";
  }
}
