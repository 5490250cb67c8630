package com.rudevud.media.api;

/**
 * A media file or stream could not be opened, read or written. The message
 * says what and FFmpeg's reason; {@link #code()} is FFmpeg's error code, and
 * {@link #reason()} tells a live input's timeouts, a close from another
 * thread and a lost connection from other failures.
 *
 * <p>Example:
 * <pre>{@code
 * try (MediaReader reader = MediaReader.open(Path.of("absent.mp4"))) {
 *   reader.streams();
 * } catch (MediaException e) {
 *   System.err.println(e.getMessage() + " (" + e.code() + ", " + e.reason() + ")");
 * }
 * }</pre>
 */
public class MediaException extends RuntimeException {
  private static final long serialVersionUID = 1L;

  /** What kind of failure it is, for a caller that acts on it. */
  public enum Reason {
    /** The input or output failed: the message and {@link #code()} say how. */
    FAILED,
    /**
     * Nothing came in time: no sender within a {@link MediaReader}'s open
     * timeout (the reader is not opened), or no packet within its read
     * timeout (the reader stays usable: read again, nothing is lost).
     */
    TIMED_OUT,
    /** {@code close()} from another thread ended the call. */
    CLOSED,
    /**
     * A live input's connection was lost (it ended after a silence of a
     * second or more, or was reset): the reader gives nothing more; open a
     * new one to listen again.
     */
    DISCONNECTED
  }

  /** FFmpeg's (negative) error code, or 0. */
  private final int code;
  /** What kind of failure. */
  private final Reason reason;

  /**
   * Makes an exception of {@link Reason#FAILED}.
   *
   * @param message what went wrong
   * @param code FFmpeg's (negative) error code, or 0
   */
  public MediaException(String message, int code) {
    this(message, code, Reason.FAILED);
  }

  /**
   * Makes an exception.
   *
   * @param message what went wrong
   * @param code FFmpeg's (negative) error code, or 0
   * @param reason what kind of failure
   */
  public MediaException(String message, int code, Reason reason) {
    super(message);
    this.code = code;
    this.reason = reason == null ? Reason.FAILED : reason;
  }

  /**
   * What kind of failure.
   *
   * @return {@link Reason#FAILED} unless the failure is one a live input's
   *     caller acts on
   */
  public Reason reason() {
    return reason;
  }

  /**
   * FFmpeg's error code.
   *
   * @return a negative FFmpeg error code, or 0 when the error did not come
   *     from FFmpeg
   */
  public int code() {
    return code;
  }
}
