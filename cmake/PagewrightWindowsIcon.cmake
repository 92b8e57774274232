# The program's icon in its Windows executable: the SVG rendered at the sizes Windows shows (by
# rsvg-convert, whose gradients are right), joined into one .ico by ImageMagick, and given to the
# executable as its first icon resource, which Explorer, the taskbar and the Start menu entry show.
# Without the two converters the program is built without an icon.
find_program(PW_RSVG_CONVERT rsvg-convert)
find_program(PW_MAGICK_CONVERT NAMES convert)
function(pw_windows_icon target)
  if(NOT PW_RSVG_CONVERT OR NOT PW_MAGICK_CONVERT)
    message(STATUS "No rsvg-convert or ImageMagick: ${target}.exe is built without its icon")
    return()
  endif()
  set(svg ${PROJECT_SOURCE_DIR}/packaging/pagewright.svg)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/windows-icon)
  set(pngs)
  foreach(size 16 24 32 48 64 256)
    list(APPEND pngs ${dir}/${size}.png)
    add_custom_command(OUTPUT ${dir}/${size}.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${PW_RSVG_CONVERT} -w ${size} -h ${size} -o ${dir}/${size}.png ${svg}
      DEPENDS ${svg} VERBATIM)
  endforeach()
  add_custom_command(OUTPUT ${dir}/pagewright.ico
    COMMAND ${PW_MAGICK_CONVERT} ${pngs} ${dir}/pagewright.ico
    DEPENDS ${pngs} VERBATIM)
  file(WRITE ${dir}/pagewright.rc "1 ICON \"${dir}/pagewright.ico\"\n")
  set_source_files_properties(${dir}/pagewright.rc PROPERTIES OBJECT_DEPENDS ${dir}/pagewright.ico)
  target_sources(${target} PRIVATE ${dir}/pagewright.rc)
endfunction()
