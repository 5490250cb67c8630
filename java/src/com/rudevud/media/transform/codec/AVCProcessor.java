package com.rudevud.media.transform.codec;

import com.rudevud.media.NativeLibraries;

/**
 * H.264 through a processing module: each access unit is decoded, handed to
 * the module's processor as an I420 picture, encoded again and kept until
 * {@link #read}. With option 0 equal to 1 (pass-through) the access unit itself
 * goes to the module and comes back unchanged in size.
 *
 * <p>Order of use: {@link #loadLibrary} once per module and process (keep the
 * GUID), {@link #open}, {@link #brew} with that GUID, any number of {@link
 * #apply}, then {@link #write} / {@link #read} per access unit, and {@link
 * #close}. Lengths and time stamps travel as 4 big-endian bytes. An instance is
 * used by one thread at a time; {@code loadLibrary} must not run while any
 * other method of this class runs.
 */
public class AVCProcessor {
  static {
    NativeLibraries.loadMain();
  }

  /**
   * Loads the module library at {@code path}.
   *
   * @return the module's GUID as a signed int (a GUID of 2^31 or more is
   *     negative), or 0 when nothing was loaded
   *
   * @param path the module library's path
   */
  public native int loadLibrary(String path);

  /**
   * @return a handle, or 0 when no instance could be made
   *
   * @param frameRate pictures per second
   * @param bitRate bits per second
   * @param option0 option byte 0 (1: pass-through)
   * @param option1 option byte 1
   * @param option2 option byte 2
   * @param option3 option byte 3
   */
  public native long open(int frameRate, int bitRate, int option0, int option1, int option2, int option3);

  /**
   * One access unit in; the length of a new pending output goes into {@code
   * lengthOut} (4 bytes, big-endian). Results: 0 nothing decoded yet; 1 output
   * pending, pass-through, or a picture not encoded; -1 corrupt input.
   *
   * <p>{@code input} must hold one access unit (or part of one: a picture may
   * arrive over consecutive calls); a call holding the slices of more than one
   * picture decodes badly and prints a line. An access unit cut short (packet
   * loss) is finished, its missing part concealed, by the next one: that
   * {@code write} then leaves both encoded access units pending, one after the
   * other, as one output.
   *
   * @param timestamp the time stamp in milliseconds
   * @param input the input bytes
   * @param lengthOut 4 bytes that receive the pending length, big-endian
   * @param handle the handle that {@code open} returned
   * @return the result described above
   */
  public native int write(long timestamp, byte[] input, byte[] lengthOut, long handle);

  /**
   * End of the input stream: takes the next picture the decoder still holds
   * back (reordered for B frames, or a last access unit cut short), processes
   * and encodes it as {@link #write} does, with the time stamp of the access
   * unit it came from. Call it, each time followed by {@link #read}, until it
   * returns 0: then N access units written gave N pictures. The next {@code
   * write} starts a new stream, which must begin with an IDR access unit.
   *
   * @param lengthOut 4 bytes that receive the pending length, big-endian
   * @param handle the handle that {@code open} returned
   * @return 1 a picture was taken (its output pending as after {@code write});
   *     0 none is left, pass-through mode, or handle 0
   */
  public native int flush(byte[] lengthOut, long handle);

  /**
   * Moves the pending access unit into {@code dataOut} and its time stamp into
   * {@code timestampOut} (4 bytes, big-endian). Returns 0; with nothing
   * pending nothing is touched. When the arrays are too small nothing is
   * touched, the unit stays pending and the result is minus its length.
   *
   * @param timestampOut 4 bytes that receive the time stamp, big-endian
   * @param dataOut the array that receives the access unit
   * @param handle the handle that {@code open} returned
   * @return the result described above
   */
  public native int read(byte[] timestampOut, byte[] dataOut, long handle);

  /**
   * @return 1 when an instance was released, 0 for handle 0
   *
   * @param handle the handle that {@code open} returned
   */
  public native int close(long handle);

  /**
   * Attaches a new processor of the module with {@code guid} (as {@link
   * #loadLibrary} returned it), replacing any earlier one.
   *
   * @return 1, or 0 for handle 0
   * @param guid the module's GUID
   * @param handle the handle that {@code open} returned
   */
  public native int brew(int guid, long handle);

  /**
   * Hands a setting to the attached processor when its module's GUID, as an
   * unsigned value, equals {@code guid} ({@code guid & 0xFFFFFFFFL}).
   *
   * @return the module's answer, or -1
   * @param guid the module's GUID
   * @param key the setting's name
   * @param value the setting's value
   * @param handle the handle that {@code open} returned
   */
  public native int apply(long guid, String key, String value, long handle);
}
