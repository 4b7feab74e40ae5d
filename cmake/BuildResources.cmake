# Builds the resources folder (run with cmake -P):
#   SRC   the res/ folder of the source tree
#   OUT   the folder to fill (the client's [Application] Resources)
#   WORK  scratch folder
#   RSVG  rsvg-convert, SOX  sox
#
# Pictures are drawn once as SVG in "currentColor" and rendered per theme in the theme's
# window text colour, so every icon keeps the contrast of the text on that theme.
# Everything produced is byte-for-byte reproducible (no dither, no time stamps): the
# installer refreshes a user's copy only when a shipped file really changed.
cmake_minimum_required(VERSION 3.25)

foreach(var SRC OUT WORK RSVG SOX)
  if(NOT ${var})
    message(FATAL_ERROR "BuildResources: ${var} is not set")
  endif()
endforeach()

# Built whole each time, so a picture or sound dropped from the sources leaves nothing behind.
file(REMOVE_RECURSE ${OUT} ${WORK})
file(MAKE_DIRECTORY ${OUT} ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "BuildResources: '${ARGN}' failed (${rc}): ${err}")
  endif()
endfunction()

# Locales: shipped as written.
foreach(locale en ru kk)
  configure_file(${SRC}/${locale}_locale.json ${OUT}/${locale}_locale.json COPYONLY)
endforeach()

# Pictures.
file(STRINGS ${SRC}/images/images.txt image_lines REGEX "^[^#]")
foreach(theme dark light)
  file(READ ${SRC}/${theme}.json theme_text)
  string(JSON controls GET "${theme_text}" controls)
  string(JSON count LENGTH "${controls}")
  math(EXPR last "${count} - 1")
  set(ink "")
  foreach(i RANGE ${last})
    string(JSON type GET "${controls}" ${i} type)
    if(type STREQUAL "window")
      string(JSON ink GET "${controls}" ${i} text)
    endif()
  endforeach()
  if(NOT ink MATCHES "^#[0-9a-fA-F]+$")
    message(FATAL_ERROR "BuildResources: ${theme}.json has no window text colour")
  endif()

  set(embedded "")
  foreach(line ${image_lines})
    separate_arguments(fields UNIX_COMMAND "${line}")
    list(GET fields 0 name)
    list(GET fields 1 width)
    list(GET fields 2 height)
    file(READ ${SRC}/images/${name}.svg svg)
    string(REPLACE "currentColor" "${ink}" svg "${svg}")
    file(WRITE ${WORK}/${theme}/${name}.svg "${svg}")
    if(name MATCHES "^theme/(.*)$")
      set(image_name ${CMAKE_MATCH_1})
      set(png ${WORK}/${theme}/${name}.png)
    else()
      set(png ${OUT}/images/${theme}/${name}.png)
    endif()
    get_filename_component(png_dir ${png} DIRECTORY)
    file(MAKE_DIRECTORY ${png_dir})
    run(${RSVG} -f png -w ${width} -h ${height} -o ${png} ${WORK}/${theme}/${name}.svg)
    if(name MATCHES "^theme/")
      # The theme keeps its pictures as "0x.." bytes separated by commas.
      file(READ ${png} hex HEX)
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${hex}")
      string(REGEX REPLACE ", $" "" bytes "${bytes}")
      list(APPEND embedded "    {\"${image_name}\": \"${bytes}\"}")
    endif()
  endforeach()

  list(JOIN embedded ",\n" images)
  string(REGEX REPLACE "\"images\"[ \t\r\n]*:[ \t\r\n]*\\[[ \t\r\n]*\\]" "\"images\": [\n${images}\n  ]"
         built "${theme_text}")
  if(built STREQUAL theme_text)
    message(FATAL_ERROR "BuildResources: ${theme}.json must end its source with an empty \"images\" array")
  endif()
  file(WRITE ${OUT}/${theme}.json "${built}")
endforeach()

# Sounds: the ringer plays raw 48 kHz 16-bit stereo PCM from byte 48 on.
file(STRINGS ${SRC}/sounds/sounds.txt sound_lines REGEX "^[^#]")
file(MAKE_DIRECTORY ${OUT}/sounds)
set(format -r 48000 -b 16 -c 2 -e signed-integer -D)
foreach(line ${sound_lines})
  string(REGEX MATCH "^([A-Za-z]+) (.*)$" _ "${line}")
  set(name ${CMAKE_MATCH_1})
  string(REPLACE "," ";" pieces "${CMAKE_MATCH_2}")
  set(parts "")
  set(n 0)
  foreach(piece ${pieces})
    string(STRIP "${piece}" piece)
    separate_arguments(args UNIX_COMMAND "${piece}")
    list(GET args 0 kind)
    list(GET args 1 seconds)
    set(part ${WORK}/sounds/${name}_${n}.wav)
    file(MAKE_DIRECTORY ${WORK}/sounds)
    if(kind STREQUAL "tone")
      list(GET args 2 hertz)
      run(${SOX} -n ${format} ${part} synth ${seconds} sine ${hertz} fade h 0.01 -0 0.03 vol 0.35)
    elseif(kind STREQUAL "rest")
      run(${SOX} -n ${format} ${part} trim 0 ${seconds})
    else()
      message(FATAL_ERROR "BuildResources: unknown sound piece '${piece}' in ${name}")
    endif()
    list(APPEND parts ${part})
    math(EXPR n "${n} + 1")
  endforeach()
  run(${SOX} -D ${parts} ${format} ${OUT}/sounds/${name}.wav)
endforeach()
