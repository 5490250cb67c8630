package com.rudevud.media.transform.codec;

import com.rudevud.media.NativeLibraries;
import java.nio.ByteBuffer;

/**
 * Multi-rendition transcoder: one H.264 input (Annex B access units) decoded
 * once, each picture scaled to and encoded at every rendition's size and bit
 * rate with OpenH264, each rendition's access unit handed back through
 * {@link Receiver#receiveVideo}.
 *
 * <p>Order of calls: {@link #open} with the number of renditions, {@link
 * #apply} for each rendition and key, {@link #start} once, {@link #write} per
 * input access unit, {@link #close}. Keys (values are decimal integers):
 * {@code videoWidth}, {@code videoHeight} (0 or unset: the source size),
 * {@code videoBR} (bits per second), {@code videoFPS}, {@code videoKey} (IDR
 * interval in pictures), {@code videoEncMode} (0 bit rate, else quality rate
 * control), {@code videoBRMax}, {@code videoQPMax}, {@code videoQPMin},
 * {@code videoEncProfile} (0 CAVLC, 1 CABAC), {@code debug}. Index 0 names no
 * rendition: it writes into the first free slot without claiming it.
 *
 * <p>A rendition may encode with an encoder of libavcodec instead of
 * OpenH264: {@code videoEncoder} names it ({@code libx264} for H.264, {@code
 * libsvtav1} for AV1; {@code openh264}, the default, keeps OpenH264), with
 * {@code videoEncoderPreset}, {@code videoEncoderTune} and {@code
 * videoEncoderOption} ({@code name=value}, one option of the encoder or of
 * libavcodec's codec context per call, for example {@code
 * x264-params=aq-mode=2}). Such a rendition holds its bit rate with a VBV
 * buffer of one second, takes no B pictures, and makes its key pictures at
 * the same input pictures as every other rendition (every {@code videoKey}
 * pictures from the first); its encoder may hold pictures back (lookahead):
 * their access units come in later writes, each with its own picture's time
 * stamp, and the last ones in {@link #flush}. AV1 renditions hand over
 * temporal units (low-overhead OBUs, a sequence header in front of each key
 * frame). {@link #renditionStatus} says whether the encoder opened.
 *
 * <p>An instance is used by one thread at a time; callbacks run on that
 * thread, inside {@code write}. With {@link #setThreads} the renditions of
 * each input are scaled and encoded on several threads at once (decoding and
 * the callbacks stay on the calling thread, in slot order, inside {@code
 * write}); the access units are the same as on one thread.
 */
public class MIRVProcessor {
  static {
    NativeLibraries.loadMain();
  }

  /**
   * The callback shape {@code write} looks for on its receiver (any object
   * with this method will do).
   */
  public interface Receiver {
    /**
     * One rendition's result for one input, in slot order.
     *
     * @param index the rendition's index as given to {@code apply}; 0 for a
     *     slot never configured
     * @param timestamp the low 32 bits of the time stamp the picture's own
     *     access unit was written with (with B pictures, an earlier write's);
     *     for a write that gave no picture, that write's
     * @param data a direct buffer over the encoded access unit, valid only
     *     during this call (copy what you keep); null when this rendition
     *     produced nothing for this input, and in every slot when the write
     *     gave no picture (the decoder holds pictures back for reordering)
     */
    void receiveVideo(int index, int timestamp, ByteBuffer data);
  }

  /**
   * @return a handle; 0 when {@code outputs} slots cannot be allocated
   *
   * @param outputs the number of rendition slots
   */
  public native long open(int outputs);

  /**
   * Opens the renditions that have both a width and a height; always 1.
   *
   * @param handle the handle that {@code open} returned
   * @return always 1
   */
  public native int start(long handle);

  /**
   * Sets {@code key} of rendition {@code index}; always 0.
   *
   * @param index the rendition's index
   * @param key the setting's name
   * @param value the setting's value
   * @param handle the handle that {@code open} returned
   * @return the result described above
   */
  public native int apply(int index, String key, String value, long handle);

  /**
   * Decodes one access unit and calls {@code receiver.receiveVideo} once per
   * rendition (no calls when {@code receiver} is null or lacks the method). An
   * exception thrown by the callback ends the call and propagates.
   *
   * <p>{@code data} must hold one access unit (or part of one: a picture may
   * arrive over consecutive calls); a call holding the slices of more than one
   * picture decodes badly and prints a line. An access unit cut short (packet
   * loss) is finished, its missing part concealed, by the next access unit:
   * that {@code write} then calls back once per rendition for each of the two
   * pictures, each with the time stamp of the write it came from.
   *
   * @return 1 picture decoded, 0 none (also for an empty array or handle 0),
   *     -1 input not led by 00 00 00 01
   *
   * @param receiver the object whose {@code receiveVideo} is called
   * @param timestamp the time stamp in milliseconds
   * @param data the input bytes
   * @param handle the handle that {@code open} returned
   */
  public native int write(Object receiver, long timestamp, byte[] data, long handle);

  /**
   * End of the input stream: hands every picture the decoder still holds back
   * (pictures reordered for B frames, a last access unit cut short) to the
   * renditions and calls {@code receiver.receiveVideo} once per rendition and
   * picture, with the time stamp given to the {@code write} the picture came
   * from. After it, N access units written give N pictures per rendition. The
   * next {@code write} starts a new stream, which must begin with an IDR
   * access unit.
   *
   * @param receiver the object whose {@code receiveVideo} is called, as for {@code write}
   * @param handle the handle that {@code open} returned
   * @return the number of pictures handed over; 0 for handle 0
   */
  public native int flush(Object receiver, long handle);

  /**
   * Whether a rendition's encoder opened, after {@link #start}.
   *
   * @param index the rendition's index as given to {@code apply}
   * @param handle the handle that {@code open} returned
   * @return 0 opened; 1 not opened yet (no size before its first picture, no
   *     such rendition, handle 0); -1 OpenH264 could not be opened; another
   *     negative value: the FFmpeg error code libavcodec's encoder refused
   *     with (-1129203192 no such encoder, -1414549496 an option it does not
   *     have, -38 an encoder of another codec than H.264 or AV1, -22 settings
   *     it refuses, such as a preset it does not know)
   */
  public native int renditionStatus(int index, long handle);

  /**
   * Scales and encodes the renditions of each input on {@code threads}
   * threads: the calling thread and {@code threads - 1} worker threads that
   * the processor owns until the next call or {@link #close}. 1 (the default)
   * works on the calling thread only. Worth it for a few high-resolution
   * streams per machine; with many streams, one thread each already keeps
   * every core busy. Call between writes, not during one.
   *
   * @param threads the number of threads to scale and encode on
   * @param handle the handle that {@code open} returned
   * @return the number of threads now used: {@code threads} clamped to 1 ..
   *     min(16, renditions), fewer if the system refuses a thread; 0 for
   *     handle 0
   */
  public native int setThreads(int threads, long handle);

  /**
   * Turns every decoded picture clockwise before the renditions scale it, as
   * a display matrix asks (a phone held upright records its pictures
   * sideways). The renditions' sizes are those of the turned picture's
   * renditions. Call between writes.
   *
   * @param degrees 0, 90, 180 or 270; another angle leaves the rotation as it was
   * @param handle the handle that {@code open} returned
   * @return the rotation now used; 0 for handle 0
   */
  public native int setRotation(int degrees, long handle);

  /**
   * Deinterlaces (libavfilter's bwdif, one picture out per picture in) from
   * the first picture the stream marks as interlaced on. The filter looks one
   * picture ahead: from then on a {@code write} hands over the picture before
   * its own (the first such write gives none, with the callbacks of a write
   * without a picture, and returns 0), and {@code flush} the last. Progressive
   * streams are not delayed. Call between writes.
   *
   * @param mode 1 to deinterlace interlaced pictures, 0 (the default) not to
   * @param handle the handle that {@code open} returned
   * @return the mode now used; 0 for handle 0
   */
  public native int setDeinterlace(int mode, long handle);

  /**
   * Releases the processor, its decoder and its renditions; always 0.
   *
   * @param handle the handle that {@code open} returned
   * @return the result described above
   */
  public native int close(long handle);
}
