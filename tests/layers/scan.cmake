# Fails when a source of a layer below the natives includes <jni.h> or
# reaches another folder with a relative path ("../").
file(GLOB_RECURSE _sources
  ${ROOT}/common/*.h ${ROOT}/common/*.cpp ${ROOT}/codec/*.h ${ROOT}/codec/*.cpp
  ${ROOT}/processor/*.h ${ROOT}/processor/*.cpp ${ROOT}/srtp/*.h ${ROOT}/srtp/*.cpp
  ${ROOT}/include/*.h)
set(_bad "")
foreach(_f ${_sources})
  file(STRINGS ${_f} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*([<\"]jni[_a-z]*\\.h[>\"]|\"\\.\\./)")
  if(_lines)
    list(APPEND _bad "${_f}: ${_lines}")
  endif()
endforeach()
if(_bad)
  string(REPLACE ";" "\n" _bad "${_bad}")
  message(FATAL_ERROR "includes across the layers:\n${_bad}")
endif()
