package com.rudevud.media.transform.codec;

import static com.rudevud.media.transform.codec.EncodedStreams.decodeWithFfmpeg;
import static com.rudevud.media.transform.codec.EncodedStreams.every;
import static com.rudevud.media.transform.codec.EncodedStreams.idrIndexes;
import static com.rudevud.media.transform.codec.EncodedStreams.nalTypes;
import static com.rudevud.media.transform.codec.EncodedStreams.probe;
import static com.rudevud.media.transform.codec.EncodedStreams.psnr;
import static com.rudevud.media.transform.codec.EncodedStreams.sourcePictures;
import static com.rudevud.media.transform.codec.EncodedStreams.startsWithStartCode;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.testsupport.NativeOutput;
import com.rudevud.testsupport.NativeOutput.Captured;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class OpenH264EncoderTest {
  private final OpenH264Encoder encoder = new OpenH264Encoder();

  private long open(int w, int h, int frameRate, int bitRate) {
    long handle = encoder.open(w, h, frameRate, bitRate, 0);
    assertTrue(handle != 0 && handle != -1, "open gives a handle");
    return handle;
  }

  /** Encodes every picture in a copy of itself; returns the packets, checking each info record. */
  private List<byte[]> encodeAll(long handle, List<byte[]> pictures) {
    List<byte[]> packets = new ArrayList<>();
    byte[] info = new byte[OpenH264Encoder.INFO_SIZE];
    for (byte[] picture : pictures) {
      byte[] data = picture.clone();
      int r = encoder.encode(data, info, handle);
      assertTrue(r == 0 || r == 1, "result " + r);
      if (r == 1) {
        int n = ((info[1] & 0xFF) << 24) | ((info[2] & 0xFF) << 16) | ((info[3] & 0xFF) << 8) | (info[4] & 0xFF);
        assertArrayEquals(new byte[] {1, info[1], info[2], info[3], info[4], 1, 0}, info);
        assertTrue(n > 0 && n <= data.length);
        // The packet overwrote the start only.
        assertArrayEquals(Arrays.copyOfRange(picture, n, picture.length), Arrays.copyOfRange(data, n, data.length));
        packets.add(Arrays.copyOf(data, n));
      }
    }
    return packets;
  }

  @Test
  void packetsDecodeIndependentlyWithPsnrFloorAndIdrEveryTwoSeconds() throws Exception {
    int w = 320;
    int h = 240;
    List<byte[]> source = sourcePictures(w, h, 15, 45);
    long handle = open(w, h, 15, 1000000);
    List<byte[]> packets = encodeAll(handle, source);
    encoder.close(handle);

    assertEquals(45, packets.size());
    assertTrue(startsWithStartCode(packets.get(0)));
    List<Integer> types = nalTypes(packets.get(0));
    assertTrue(types.contains(7) && types.contains(8) && types.contains(5), "first packet: " + types);
    // gop_size is twice the frame rate; every IDR packet carries SPS and PPS.
    assertEquals(every(30, 45), idrIndexes(packets));
    for (int i : idrIndexes(packets)) assertTrue(nalTypes(packets.get(i)).containsAll(List.of(7, 8)));

    assertEquals("320x240x45", probe(packets));
    List<byte[]> decoded = decodeWithFfmpeg(packets, w, h);
    assertEquals(45, decoded.size());
    for (int i = 0; i < decoded.size(); i++) {
      double db = psnr(source.get(i), decoded.get(i));
      assertTrue(db >= 30, "picture " + i + ": " + db + " dB");
    }
  }

  @Test
  void bitRateLandsWithinAQuarterOfTheTarget() throws Exception {
    int rate = 15;
    int seconds = 6;
    int target = 400000;
    List<byte[]> source = sourcePictures(320, 240, rate, rate * seconds);
    long handle = open(320, 240, rate, target);
    long bytes = 0;
    for (byte[] packet : encodeAll(handle, source)) bytes += packet.length;
    encoder.close(handle);
    double actual = bytes * 8.0 / seconds;
    assertTrue(Math.abs(actual - target) <= 0.25 * target, "bit rate " + actual);
  }

  @ParameterizedTest
  @CsvSource({
    "0, 100000, 15, 256000",
    "-3, 255999, 15, 256000",
    "1, 256000, 1, 256000",
    "30, 300000, 30, 300000",
    "60, 300000, 30, 300000",
  })
  void openCorrectsFrameRateAndBitRateAndPrintsItsLines(int frameRate, int bitRate, int fps, int bps)
      throws Exception {
    Captured<Long> r = NativeOutput.capture(() -> encoder.open(640, 480, frameRate, bitRate, 7));
    assertEquals("Codec init\n" + "avcodec_open2: 640  : 480 : " + fps + " : " + bps + "\n"
            + "AVC encoder codec opened\n" + "AVC encoder Y: 640  U: 320 V: 320 \n",
        r.out);
    Captured<Integer> closed = NativeOutput.capture(() -> {
      encoder.close(r.value);
      return 0;
    });
    assertEquals("AVC encoder codec closed\n", closed.out);
  }

  @Test
  void gopFollowsTheCorrectedFrameRate() throws Exception {
    List<byte[]> base = sourcePictures(32, 32, 25, 8);
    List<byte[]> source = new ArrayList<>();
    for (int i = 0; i < 62; i++) source.add(base.get(i % base.size()));
    long handle = open(32, 32, 60, 256000);
    List<byte[]> packets = encodeAll(handle, source.subList(0, 62));
    encoder.close(handle);
    assertEquals(62, packets.size());
    assertEquals(List.of(0, 60), idrIndexes(packets));
  }

  @Test
  void firstPictureOf640x480GivesPacketAndRecord() throws Exception {
    long handle = open(640, 480, 30, 500000);
    byte[] data = sourcePictures(640, 480, 30, 1).get(0);
    assertEquals(460800, data.length);
    byte[] info = new byte[7];
    assertEquals(1, encoder.encode(data, info, handle));
    int n = ((info[1] & 0xFF) << 24) | ((info[2] & 0xFF) << 16) | ((info[3] & 0xFF) << 8) | (info[4] & 0xFF);
    assertEquals(1, info[0]);
    assertEquals(1, info[5]);
    assertEquals(0, info[6]);
    assertTrue(n > 100 && startsWithStartCode(data));
    encoder.close(handle);
  }

  @Test
  void packetLargerThanTheArrayIsNeverWrittenPastItsEnd() throws Exception {
    // 16x16 noise, the densest picture OpenH264 takes: with a high bit rate
    // some packets outweigh the 384-byte picture.
    Random random = new Random(7);
    List<byte[]> pictures = new ArrayList<>();
    for (int i = 0; i < 8; i++) {
      byte[] picture = new byte[16 * 16 * 3 / 2];
      random.nextBytes(picture);
      pictures.add(picture);
    }
    long handle = open(16, 16, 15, 2000000);
    int tooLarge = 0;
    for (byte[] picture : pictures) {
      byte[] data = picture.clone();
      byte[] info = {9, 9, 9, 9, 9, 9, 9};
      int r = encoder.encode(data, info, handle);
      if (r < 0) {
        tooLarge++;
        assertTrue(-r > data.length, "minus the packet size: " + r);
        assertArrayEquals(picture, data, "nothing written");
        assertArrayEquals(new byte[] {9, 9, 9, 9, 9, 9, 9}, info);
      } else {
        assertEquals(1, r);
        int n = ((info[1] & 0xFF) << 24) | ((info[2] & 0xFF) << 16) | ((info[3] & 0xFF) << 8) | (info[4] & 0xFF);
        assertTrue(n <= data.length);
      }
    }
    encoder.close(handle);
    assertTrue(tooLarge > 0, "no packet outweighed its picture");

    // The same pictures in arrays with room deliver every packet.
    handle = open(16, 16, 15, 2000000);
    for (byte[] picture : pictures) {
      byte[] data = Arrays.copyOf(picture, 4096);
      assertEquals(1, encoder.encode(data, new byte[7], handle));
      assertTrue(startsWithStartCode(data));
    }
    encoder.close(handle);
  }

  @Test
  void shortPictureIsRefused() throws Exception {
    long handle = open(64, 48, 15, 300000);
    byte[] data = new byte[64 * 48 * 3 / 2 - 1];
    Arrays.fill(data, (byte) 0x33);
    byte[] info = new byte[7];
    Captured<Integer> r = NativeOutput.capture(() -> encoder.encode(data, info, handle));
    assertEquals(0, r.value);
    assertEquals("", r.out);
    byte[] untouched = new byte[data.length];
    Arrays.fill(untouched, (byte) 0x33);
    assertArrayEquals(untouched, data);
    assertEquals(0, encoder.encode(new byte[0], info, handle));
    assertEquals(1, encoder.encode(new byte[64 * 48 * 3 / 2], info, handle));
    encoder.close(handle);
  }

  @Test
  void handleZeroDoesNothing() throws Exception {
    Captured<Integer> r = NativeOutput.capture(() -> {
      int a = encoder.encode(new byte[64 * 48 * 3 / 2], new byte[7], 0);
      encoder.close(0);
      return a;
    });
    assertEquals(0, r.value);
    assertEquals("", r.out);
  }
}
