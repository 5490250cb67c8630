package com.rudevud.bench;

import com.rudevud.io.rtp.transform.srtp.OpenSSLHMAC;
import com.rudevud.media.transform.codec.AACEncoder;
import com.rudevud.media.transform.codec.AVCEncoder;
import com.rudevud.media.transform.codec.NOpusEncoder;
import java.util.List;

/**
 * The cost of crossing into the library: a work native called on a live
 * instance with an input that gives it nothing to do, in nanoseconds per
 * call. "call-accessunit-0" makes the same call with handle 0, which no table
 * lookup serves: the difference to "call-accessunit" is the cost of finding
 * the live instance.
 */
final class CallOverhead {
  private CallOverhead() {}

  interface Call {
    void run();
  }

  static double nsPerCall(double minSeconds, Call call) {
    long calls = 0;
    long start = Cases.cpuNanos();
    long elapsed;
    do {
      for (int i = 0; i < 100_000; i++) call.run();
      calls += 100_000;
      elapsed = Cases.cpuNanos() - start;
    } while (elapsed < minSeconds * 1e9);
    return (double) elapsed / calls;
  }

  static Bench.Case row(String name, Bench.LibrarySide side) {
    return new Bench.Case(name, "ns/call", side, List.of(), "", false, false);
  }

  static List<Bench.Case> cases() {
    AVCEncoder avc = new AVCEncoder();
    long avcHandle = avc.open(160, 96, 30, 60, 200000);
    byte[] au = new byte[1024];
    AACEncoder aac = new AACEncoder();
    long aacHandle = aac.open(2, 44100);
    byte[] empty = new byte[0];
    byte[] info = new byte[AACEncoder.INFO_SIZE];
    NOpusEncoder opus = new NOpusEncoder();
    long opusHandle = opus.open(2, 64000, 20);
    OpenSSLHMAC mac = new OpenSSLHMAC();
    long macCtx = mac.HMAC_CTX_create();
    mac.HMAC_Init_ex(macCtx, new byte[20], 20, mac.EVP_sha1(), 0);
    return List.of(
        // AVCEncoder.accessUnit before any encode: the instance has no unit.
        row("call-accessunit", s -> nsPerCall(s, () -> avc.accessUnit(au, avcHandle))),
        row("call-accessunit-0", s -> nsPerCall(s, () -> avc.accessUnit(au, 0))),
        // Inputs shorter than one frame: refused before any codec call.
        row("call-aac-enc", s -> nsPerCall(s, () -> aac.encode(empty, info, au, aacHandle))),
        row("call-opus-enc", s -> nsPerCall(s, () -> opus.encode(empty, au, opusHandle))),
        // An update of nothing: the slot-table lookup, the range check and the pin.
        row("call-hmac-update", s -> nsPerCall(s, () -> mac.HMAC_Update(macCtx, au, 0, 0))));
  }
}
