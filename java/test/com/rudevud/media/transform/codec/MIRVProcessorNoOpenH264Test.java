package com.rudevud.media.transform.codec;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.rudevud.media.AnnexB;
import com.rudevud.testsupport.Fixtures;
import com.rudevud.testsupport.NativeOutput;
import com.rudevud.testsupport.NativeOutput.Captured;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/** Runs where OpenH264 is missing: the renditions yield nothing, the rest works. */
class MIRVProcessorNoOpenH264Test {
  @Test
  void everyCallbackCarriesNullWithoutTheEncoderLibrary() throws Exception {
    MIRVProcessor mirv = new MIRVProcessor();
    long handle = mirv.open(2);
    List<String> calls = new ArrayList<>();
    MIRVProcessor.Receiver rec =
        (int index, int timestamp, ByteBuffer data) -> calls.add(index + "/" + timestamp + "/" + data);
    try {
      mirv.apply(1, "videoWidth", "64", handle);
      mirv.apply(1, "videoHeight", "48", handle);
      mirv.apply(1, "videoBR", "50000", handle);
      mirv.apply(1, "debug", "1", handle);
      Captured<Integer> started = NativeOutput.capture(() -> mirv.start(handle));
      assertTrue(started.out.contains("could not load pointers\n"), started.out);
      List<byte[]> units = AnnexB.accessUnits(Fixtures.read("avc_320x240_baseline.h264"));
      Captured<Integer> r = NativeOutput.capture(() -> mirv.write(rec, 9, units.get(0), handle));
      assertEquals(1, r.value);
      assertTrue(r.out.contains("fail2context 1 \n"), r.out);
    } finally {
      mirv.close(handle);
    }
    assertEquals(List.of("1/9/null", "0/9/null"), calls);
  }
}
