# The firmware's bitmap fonts, generated at build time from the bitmap fonts that Debian packages
# install (docs/toolkit.md records each source and its licence). Each entry:
#   <C++ name> <source .pcf.gz> <code point set> [condense] [embolden]
set(TK_FONT_TEXT "0x20-0x7E,0xA0-0xFF,0x2026,0x2022,0x221E,0x25B6,0x25B9,0x25C3,0x25C0,0x2190-0x2193")
set(TK_FONT_NUMERALS "0x20,0x2D,0x2E,0x2F,0x30-0x3A,0x68,0x6D,0x221E")
set(TK_MISC /usr/share/fonts/X11/misc)

set(TK_FONTS
  "tk_font_ark_numerals_condensed_10|${TK_MISC}/6x10.pcf.gz|${TK_FONT_NUMERALS}|condense"
  "tk_font_ark_numerals_regular_10|${TK_MISC}/6x10.pcf.gz|${TK_FONT_NUMERALS}|"
  "tk_font_ark_numerals_small_10|${TK_MISC}/5x7.pcf.gz|${TK_FONT_NUMERALS}|"
  "tk_font_ark_regular_10|${TK_MISC}/6x10.pcf.gz|${TK_FONT_TEXT}|"
  "tk_font_ark_regular_12|${TK_MISC}/6x12.pcf.gz|${TK_FONT_TEXT}|"
  "tk_font_ark_regular_20|${TK_MISC}/10x20.pcf.gz|${TK_FONT_TEXT}|"
  "tk_font_bf_4x5|${TK_MISC}/4x6.pcf.gz|${TK_FONT_TEXT}|"
  "tk_font_bf_5x7_condensed_numerals|${TK_MISC}/5x7.pcf.gz|${TK_FONT_NUMERALS}|condense"
  "tk_font_bf_5x7|${TK_MISC}/5x7.pcf.gz|${TK_FONT_TEXT}|"
  "tk_font_bf_7x10|${TK_MISC}/6x10.pcf.gz|${TK_FONT_TEXT}|embolden"
  "tk_font_cubic_12|${TK_MISC}/ter-u12n_iso-8859-1.pcf.gz|${TK_FONT_TEXT}|"
  "tk_font_somybmp_7|${TK_MISC}/5x7.pcf.gz|${TK_FONT_TEXT}|embolden"
  "tk_font_tiny_6|${TK_MISC}/4x6.pcf.gz|${TK_FONT_TEXT}|"
  "tk_font_tiny_5_8|${TK_MISC}/5x8.pcf.gz|${TK_FONT_TEXT}|"
)

find_program(PCF2BDF pcf2bdf REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# tk_generate_fonts(<out variable>): the generated sources, to add to the toolkit library.
function(tk_generate_fonts out)
  set(sources)
  set(converter ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/convert_font.py)
  set(drawn_glyphs ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/drawn_glyphs.txt)
  foreach(entry ${TK_FONTS})
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 source)
    list(GET fields 2 codes)
    list(GET fields 3 shaping)
    set(options)
    if(shaping)
      list(APPEND options --${shaping})
    endif()
    get_filename_component(source_name ${source} NAME_WE)
    set(bdf ${CMAKE_CURRENT_BINARY_DIR}/fonts/${source_name}.bdf)
    set(cpp ${CMAKE_CURRENT_BINARY_DIR}/fonts/${name}.cpp)
    if(NOT TARGET tk_bdf_${source_name})
      add_custom_command(OUTPUT ${bdf}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/fonts
        COMMAND ${PCF2BDF} -o ${bdf} ${source}
        DEPENDS ${source}
        COMMENT "Font source ${source_name}" VERBATIM)
      add_custom_target(tk_bdf_${source_name} DEPENDS ${bdf})
    endif()
    add_custom_command(OUTPUT ${cpp}
      COMMAND ${Python3_EXECUTABLE} ${converter} --bdf ${bdf} --name ${name} "--codes=${codes}"
              --source "${source} (Debian)" --glyphs ${drawn_glyphs} --out ${cpp} ${options}
      DEPENDS ${bdf} ${converter} ${drawn_glyphs}
      COMMENT "Font ${name}" VERBATIM)
    list(APPEND sources ${cpp})
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
