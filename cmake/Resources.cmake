# Fonts, icons and the logo, compiled into the library as Qt resources.
#
# Nothing third-party sits in the source tree: the Roboto faces come from Debian's
# fonts-roboto-unhinted and the Phosphor icons from the npm package that scripts/
# unpacks into a cache folder. resources/icons.txt names the icons the program uses.

set(_res_dir ${CMAKE_BINARY_DIR}/generated-resources)
file(MAKE_DIRECTORY ${_res_dir}/fonts ${_res_dir}/phosphor)

# The sixteen faces the program registers, by weight. Debian ships Thin (100),
# Light (300), Regular (400) and Bold (700); the other weights take the nearest face.
set(_font_map
    "100=Thin" "200=Thin" "300=Light" "325=Light" "350=Regular" "375=Regular" "400=Regular" "700=Bold")
set(_font_files)
foreach(_entry IN LISTS _font_map)
    string(REPLACE "=" ";" _pair "${_entry}")
    list(GET _pair 0 _weight)
    list(GET _pair 1 _face)
    foreach(_italic IN ITEMS "" "Italic")
        if(_italic STREQUAL "")
            set(_src "${CORVANA_ROBOTO_DIR}/Roboto-${_face}.ttf")
            set(_dst "${_res_dir}/fonts/Roboto-${_weight}.ttf")
        else()
            if(_face STREQUAL "Regular")
                set(_src "${CORVANA_ROBOTO_DIR}/Roboto-Italic.ttf")
            else()
                set(_src "${CORVANA_ROBOTO_DIR}/Roboto-${_face}Italic.ttf")
            endif()
            set(_dst "${_res_dir}/fonts/Roboto-Italic-${_weight}.ttf")
        endif()
        if(NOT EXISTS "${_src}")
            message(FATAL_ERROR "Roboto face ${_src} is missing: install fonts-roboto-unhinted (scripts/test does)")
        endif()
        configure_file("${_src}" "${_dst}" COPYONLY)
        list(APPEND _font_files "${_dst}")
    endforeach()
endforeach()
# The faces are megabytes: rcc writes them straight into an object file rather than into
# a C++ array that every cold build would spend tens of seconds compiling. Such an object
# is kept in a static library only when referenced, so registerEmbeddedFonts() names it.
set(_fonts_qrc "<RCC>\n  <qresource prefix=\"/fonts\">\n")
foreach(_file IN LISTS _font_files)
    get_filename_component(_alias "${_file}" NAME)
    string(APPEND _fonts_qrc "    <file alias=\"${_alias}\">${_file}</file>\n")
endforeach()
string(APPEND _fonts_qrc "  </qresource>\n</RCC>\n")
file(CONFIGURE OUTPUT ${_res_dir}/corvana_fonts.qrc CONTENT "${_fonts_qrc}")
qt_add_big_resources(_font_objects ${_res_dir}/corvana_fonts.qrc)
set_target_properties(rcc_object_corvana_fonts PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_sources(corvana_core PRIVATE ${_font_objects})

# Phosphor line icons named in resources/icons.txt (one name per line; a name ending
# in "-fill" comes from the fill weight, every other from the regular weight).
if(NOT CORVANA_PHOSPHOR_DIR OR NOT EXISTS "${CORVANA_PHOSPHOR_DIR}/assets/regular")
    message(FATAL_ERROR "Phosphor icons not found (CORVANA_PHOSPHOR_DIR='${CORVANA_PHOSPHOR_DIR}'): run scripts/test or scripts/run, which fetch them")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/icons.txt)
file(STRINGS ${CMAKE_SOURCE_DIR}/resources/icons.txt _icon_names)
set(_icon_files)
foreach(_name IN LISTS _icon_names)
    string(STRIP "${_name}" _name)
    if(_name STREQUAL "" OR _name MATCHES "^#")
        continue()
    endif()
    if(_name MATCHES "-fill$")
        set(_src "${CORVANA_PHOSPHOR_DIR}/assets/fill/${_name}.svg")
    else()
        set(_src "${CORVANA_PHOSPHOR_DIR}/assets/regular/${_name}.svg")
    endif()
    if(NOT EXISTS "${_src}")
        message(FATAL_ERROR "Phosphor icon '${_name}' not found at ${_src}")
    endif()
    configure_file("${_src}" "${_res_dir}/phosphor/${_name}.svg" COPYONLY)
    list(APPEND _icon_files "${_res_dir}/phosphor/${_name}.svg")
endforeach()
qt_add_resources(corvana_core "corvana_phosphor" PREFIX "/icons/phosphor" BASE "${_res_dir}/phosphor" FILES ${_icon_files})

# Our own artwork (the logo).
file(GLOB _own_icons CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/icons/*)
if(_own_icons)
    qt_add_resources(corvana_core "corvana_icons" PREFIX "/icons" BASE "${CMAKE_SOURCE_DIR}/resources/icons" FILES ${_own_icons})
endif()
