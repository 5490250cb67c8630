package com.rudevud.media;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Annex B bytes: their NAL units, and the access units they make up. */
class AnnexBTest {
  private static byte[] bytes(String hex) {
    return HexFormat.of().parseHex(hex.replace(" ", ""));
  }

  /** Each unit as start code offset / payload offset / payload length / type. */
  @ParameterizedTest(name = "{0}")
  @CsvSource(delimiter = '|', textBlock = """
      4- and 3-byte start codes            | 00000001 67aa 000001 68bb                | -1 | 0/4/2/7 6/9/2/8
      bytes before the first start code    | aabb 000001 6588                         | -1 | 2/5/2/5
      no start code                        | 6588 0001 00                             | -1 |
      empty units are passed over          | 000001 00000001 09f0 000001              | -1 | 3/7/2/9
      a start code at the very start       | 000001 41                                | -1 | 0/3/1/1
      zeros before a 3-byte start code     | 000001 0605 0000 000001 65               | -1 | 0/3/3/6 6/10/1/5
      a 00 00 03 sequence does not split   | 000001 67 000003 01 000001 68            | -1 | 0/3/5/7 8/11/1/8
      the header's upper bits are not type | 000001 e5 000001 9f                      | -1 | 0/3/1/5 4/7/1/31
      only the given length is walked      | 000001 6742 000001 68                    |  7 | 0/3/4/7
      """)
  void nalUnits(String what, String hex, int length, String expected) {
    byte[] data = bytes(hex);
    NalUnits nal = length < 0 ? new NalUnits(data) : new NalUnits(data, length);
    List<String> units = new ArrayList<>();
    while (nal.next()) {
      units.add(nal.startCode() + "/" + nal.offset() + "/" + nal.length() + "/" + nal.type());
      assertEquals(nal.offset() + nal.length(), nal.end(), what);
    }
    assertEquals(expected == null ? "" : expected, String.join(" ", units), what);
  }

  /** Each access unit in hex, separated by {@code |}; every start code comes out as 00 00 00 01. */
  @ParameterizedTest(name = "{0}")
  @CsvSource(delimiter = ';', textBlock = """
      parameter sets, then the slices of one picture ; 000001 67aa 000001 68bb 000001 6588 000001 6500 ; \
          00000001 67aa 00000001 68bb 00000001 6588 00000001 6500
      an access unit delimiter after a slice         ; 00000001 6588 00000001 09f0 00000001 4100 ; \
          00000001 6588 | 00000001 09f0 00000001 4100
      SEI, SPS and PPS after a slice                 ; \
          000001 4188 000001 0601 000001 4188 000001 67aa 000001 68bb 000001 4188 ; \
          00000001 4188 | 00000001 0601 00000001 4188 | 00000001 67aa 00000001 68bb 00000001 4188
      a slice whose first_mb_in_slice is 0           ; 000001 4188 000001 4190 000001 4110 ; \
          00000001 4188 | 00000001 4190 00000001 4110
      a slice of a single header byte                ; 000001 41 000001 4188 ; \
          00000001 41 | 00000001 4188
      no start code                                  ; 4188 ;
      """)
  void accessUnits(String what, String hex, String expected) {
    List<String> units = new ArrayList<>();
    for (byte[] unit : AnnexB.accessUnits(bytes(hex))) units.add(HexFormat.of().formatHex(unit));
    assertEquals(expected == null ? "" : expected.replace(" ", ""), String.join("|", units), what);
  }
}
