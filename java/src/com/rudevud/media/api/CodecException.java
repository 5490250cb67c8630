package com.rudevud.media.api;

/**
 * A codec could not be opened or refused its input. The message says which
 * codec and what the native layer answered.
 *
 * <p>Example:
 * <pre>{@code
 * try (AacDecoder decoder = AacDecoder.open(new byte[] {0x12, 0x10})) {
 *   decoder.decode(new byte[] {1, 2, 3});
 * } catch (CodecException e) {
 *   System.err.println("cannot decode: " + e.getMessage());
 * }
 * }</pre>
 */
public class CodecException extends RuntimeException {
  private static final long serialVersionUID = 1L;

  /**
   * Makes an exception with a message.
   *
   * @param message what went wrong
   */
  public CodecException(String message) {
    super(message);
  }
}
